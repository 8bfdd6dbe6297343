#!/usr/bin/env bash
# Builds Lapora and saves a PNG of each page and window, as a user sees them under X,
# into build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target lapora-screenshots
mkdir -p build/screenshots
xvfb-run -a -s "-screen 0 1024x768x24" build/app/lapora-screenshots "$PWD/build/screenshots"
