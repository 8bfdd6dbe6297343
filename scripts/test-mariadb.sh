#!/usr/bin/env bash
# A private MariaDB server for the advertisement tests and the screenshots: its data in a
# directory of its own, listening on a free port of 127.0.0.1 only, never a system service.
#
#   scripts/test-mariadb.sh start DIR [SQL...]  starts the server (stopping one left in DIR),
#       creates the user "lapora" (password "lapora-test", all privileges) and, when SQL files
#       are given, the database "lapora_ads" loaded with them; prints the port and keeps it
#       in DIR/port. The server's socket (DIR/sock, or a short path named in DIR/socket when
#       DIR is too long for one) lets the invoking system user in as the superuser.
#   scripts/test-mariadb.sh stop DIR            stops the server and removes DIR.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR [SQL...] | stop DIR" >&2
  exit 2
}
[ $# -ge 2 ] || usage
command=$1
dir=$2
shift 2

stop_server() {
  local pid
  [ -f "$dir/pid" ] || return 0
  pid=$(cat "$dir/pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  fi
  rm -f "$dir/pid"
}

case "$command" in
  stop)
    stop_server
    if [ -f "$dir/socket" ] && [[ "$(cat "$dir/socket")" == /tmp/lapora-mariadb-* ]]; then
      rm -rf "$(dirname "$(cat "$dir/socket")")"
    fi
    rm -rf "$dir"
    ;;
  start)
    for tool in mariadb-install-db mariadbd mariadb-admin mariadb; do
      if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
        echo "test-mariadb: $tool not found; scripts/install-deps.sh installs mariadb-server" >&2
        exit 1
      fi
    done
    export PATH="$PATH:/usr/sbin"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    stop_server
    rm -rf "$dir/data" "$dir/sock" "$dir/port"
    # A socket path has room for about 100 bytes.
    socket="$dir/sock"
    if [ ${#socket} -gt 90 ]; then
      socket="$(mktemp -d /tmp/lapora-mariadb-XXXXXX)/sock"
    fi
    echo "$socket" >"$dir/socket"
    me=$(id -un)
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$me" \
      --auth-root-authentication-method=socket --auth-root-socket-user="$me" \
      --skip-test-db >"$dir/install.log" 2>&1 ||
      { cat "$dir/install.log" >&2; exit 1; }
    client=(mariadb --no-defaults --socket="$socket" -u"$me")
    # A port that nothing answers on; a port taken in the meantime makes the start fail,
    # and the next candidate is tried.
    started=0
    for _ in $(seq 20); do
      port=$((20000 + RANDOM % 40000))
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
      mariadbd --no-defaults --datadir="$dir/data" --socket="$socket" --port="$port" \
        --bind-address=127.0.0.1 --user="$me" --pid-file="$dir/pid" --skip-log-bin \
        --skip-name-resolve --max-connect-errors=1000000 --innodb-buffer-pool-size=16M \
        >"$dir/server.log" 2>&1 &
      server=$!
      for _ in $(seq 400); do
        if mariadb-admin --no-defaults --socket="$socket" -u"$me" ping >/dev/null 2>&1; then
          started=1
          break
        fi
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
      done
      [ "$started" -eq 1 ] && break
      kill -TERM "$server" 2>/dev/null || true
      wait "$server" 2>/dev/null || true
    done
    if [ "$started" -ne 1 ]; then
      echo "test-mariadb: the server did not start; its log:" >&2
      cat "$dir/server.log" >&2
      exit 1
    fi
    "${client[@]}" -e "CREATE USER 'lapora'@'%' IDENTIFIED BY 'lapora-test';
                       GRANT ALL PRIVILEGES ON *.* TO 'lapora'@'%';"
    if [ $# -gt 0 ]; then
      "${client[@]}" -e "CREATE DATABASE lapora_ads CHARACTER SET utf8mb4"
      for file in "$@"; do
        "${client[@]}" lapora_ads <"$file"
      done
    fi
    echo "$port" >"$dir/port"
    echo "$port"
    ;;
  *)
    usage
    ;;
esac
