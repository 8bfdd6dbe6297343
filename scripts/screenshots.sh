#!/usr/bin/env bash
# Builds Lapora and saves a PNG of each page and window, as a user sees them under X,
# into build/screenshots/: first offline (built-in advertisements), then against a private
# MariaDB with the sample advertisements (a server advertisement in the box, the pop-up).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target lapora-screenshots ad_sample_pictures
mkdir -p build/screenshots
xvfb-run -a -s "-screen 0 1024x768x24" build/app/lapora-screenshots "$PWD/build/screenshots"

server=$(mktemp -d)
trap 'scripts/test-mariadb.sh stop "$server/db" >/dev/null; rm -rf "$server"' EXIT
port=$(scripts/test-mariadb.sh start "$server/db" data/ads/schema.sql data/ads/sample.sql \
  build/data/ads/pictures.sql)
cat >"$server/Lapora.ini" <<INI
[AdServer]
Host=127.0.0.1
Port=$port
Database=lapora_ads
User=lapora
Password=lapora-test
INI
xvfb-run -a -s "-screen 0 1024x768x24" build/app/lapora-screenshots "$PWD/build/screenshots" \
  "$server/Lapora.ini"
