#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite, ending with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release -j "$(nproc)" --no-label-summary "$@"
