#!/usr/bin/env bash
# Private MariaDB server for the database tests.
#   mariadb.sh start   mariadb-install-db in a temporary folder, serve on a Unix socket
#                      there and on 127.0.0.1 at a free port, create the test database and
#                      user, and write the connection details to <state>/mariadb.env
#   mariadb.sh stop    stop the server and remove its folder and the details file
#   mariadb.sh kill    kill the server at once (SIGKILL); folder and details stay
#   mariadb.sh up      start the server of a folder whose server was killed, on its port
# The details file holds shell assignments (NAME='value'); it can be sourced.
# <state> is $VELMORA_TEST_SERVICES_DIR, by default build/test-services of the repository.
# As root the server runs as the "mysql" system user when there is one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
state=${VELMORA_TEST_SERVICES_DIR:-$repo/build/test-services}
envfile=$state/mariadb.env

log() { echo "mariadb.sh: $*"; }

. "$here/lib/ports.sh"

# The OS account the server runs as, and the MariaDB account that it may log in as
# through the socket (unix_socket authentication).
if [ "$(id -u)" -eq 0 ]; then
  if id mysql >/dev/null 2>&1; then run_user=mysql; else run_user=root; fi
  admin_user=root
else
  run_user=$(id -un)
  admin_user=$run_user
fi

stop() {
  [ -f "$envfile" ] || { log "not running"; return 0; }
  local dir pid i
  dir=$(sed -n "s/^VELMORA_MARIADB_DIR='\\(.*\\)'\$/\\1/p" "$envfile")
  if [ -n "$dir" ] && [ -f "$dir/mariadbd.pid" ]; then
    pid=$(cat "$dir/mariadbd.pid")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for i in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  case "$dir" in
    */velmora-mariadb.*) rm -rf -- "$dir" ;;
  esac
  rm -f -- "$envfile"
  log "stopped"
}

# Starts the server of the folder on the port; true once it answers, else it is stopped.
run_server() {
  local dir=$1 port=$2 sock=$1/mysqld.sock pid i
  local mariadbd=/usr/sbin/mariadbd
  command -v mariadbd >/dev/null && mariadbd=$(command -v mariadbd)
  local userarg=()
  [ "$(id -u)" -eq 0 ] && userarg=(--user="$run_user")
  rm -f "$dir/mariadbd.pid"
  setsid "$mariadbd" --no-defaults --datadir="$dir/data" "${userarg[@]}" \
    --socket="$sock" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --lower-case-table-names=1 \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/server.log" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 --skip-log-bin \
    --max-connections=200 </dev/null >/dev/null 2>&1 &
  pid=$!
  for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    mariadb-admin --no-defaults -S "$sock" -u "$admin_user" ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  if mariadb-admin --no-defaults -S "$sock" -u "$admin_user" ping >/dev/null 2>&1; then
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 1
}

recorded() {
  sed -n "s/^$1='\\(.*\\)'\$/\\1/p" "$envfile"
}

kill_server() {
  [ -f "$envfile" ] || { log "not running"; return 1; }
  local dir pid i
  dir=$(recorded VELMORA_MARIADB_DIR)
  pid=$(cat "$dir/mariadbd.pid")
  kill -KILL "$pid"
  for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  log "killed"
}

up() {
  [ -f "$envfile" ] || { log "not running"; return 1; }
  local dir
  dir=$(recorded VELMORA_MARIADB_DIR)
  run_server "$dir" "$(recorded VELMORA_MARIADB_PORT)" || { cat "$dir/server.log" >&2; return 1; }
  log "up"
}

start() {
  command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] || { log "mariadb-server is not installed"; return 1; }
  if [ -f "$envfile" ]; then
    log "a server from an earlier run is recorded; stopping it first"
    stop
  fi
  mkdir -p "$state"

  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-mariadb.XXXXXX")
  chmod 0755 "$dir"
  mkdir -m 0700 "$dir/data"
  [ "$run_user" != "$(id -un)" ] && chown "$run_user": "$dir" "$dir/data"
  # Record the folder at once, so that stop finds it even if the rest fails.
  # The details hold a password: readable by the owner only.
  (umask 077; echo "VELMORA_MARIADB_DIR='$dir'" >"$envfile")

  local userarg=()
  [ "$(id -u)" -eq 0 ] && userarg=(--user="$run_user")
  # The set-up wizard writes table names in lower case and the server in mixed case: the
  # names must be stored in lower case and compared without case, as on Windows. The setting
  # is fixed when the data folder is made, and the server must start with the same value.
  mariadb-install-db --no-defaults --datadir="$dir/data" "${userarg[@]}" --lower-case-table-names=1 \
    --auth-root-authentication-method=socket --auth-root-socket-user="$admin_user" \
    --skip-test-db --skip-name-resolve >"$dir/install.log" 2>&1 || {
      cat "$dir/install.log" >&2; stop; return 1; }

  local sock=$dir/mysqld.sock port="" attempt
  for attempt in $(seq 1 20); do
    port=$(random_service_port)
    port_in_use "$port" && { port=""; continue; }
    run_server "$dir" "$port" && break
    port=""
  done
  if [ -z "$port" ]; then
    cat "$dir/server.log" >&2 || true
    log "could not start the server"
    stop
    return 1
  fi

  local password
  password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # Through stdin, so the password is not on a command line.
  mariadb --no-defaults -S "$sock" -u "$admin_user" <<SQL
CREATE DATABASE velmora_test CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'velmora_test'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER 'velmora_test'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'velmora_test'@'127.0.0.1';
GRANT ALL PRIVILEGES ON *.* TO 'velmora_test'@'localhost';
SQL

  (umask 077; cat >"$envfile" <<EOF
VELMORA_MARIADB_DIR='$dir'
VELMORA_MARIADB_HOST='127.0.0.1'
VELMORA_MARIADB_PORT='$port'
VELMORA_MARIADB_SOCKET='$sock'
VELMORA_MARIADB_DATABASE='velmora_test'
VELMORA_MARIADB_USER='velmora_test'
VELMORA_MARIADB_PASSWORD='$password'
VELMORA_MARIADB_ODBC='Driver={MariaDB Unicode};Server=127.0.0.1;Port=$port;Database=velmora_test;UID=velmora_test;PWD=$password;CHARSET=utf8mb4'
ODBCSYSINI='$here/odbc'
ODBCINSTINI='odbcinst.ini'
EOF
  )
  log "running on 127.0.0.1:$port (socket $sock)"
}

case "${1:-}" in
  start)
    # A start that fails half-way leaves nothing running behind.
    trap 'rc=$?; [ $rc -eq 0 ] || stop >/dev/null 2>&1; exit $rc' EXIT
    start ;;
  stop) stop ;;
  kill) kill_server ;;
  up) up ;;
  *) echo "usage: $0 start|stop|kill|up" >&2; exit 2 ;;
esac
