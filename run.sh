#!/usr/bin/env bash
# Installs what is missing, builds, and starts the lexicon program Lapora.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -x build/app/Lapora ]; then
  exec build/app/Lapora "$@"
fi
echo "Built the engine and its tools; the lexicon program Lapora is not part of this build yet."
