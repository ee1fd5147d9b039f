#!/usr/bin/env bash
# Private PostgreSQL 15 cluster for the database tests.
#   postgres.sh start   initdb in a temporary folder, listen on its Unix socket and on
#                       127.0.0.1 at a free port, create the test database and user, and
#                       write the connection details to <state>/postgres.env
#   postgres.sh stop    stop the cluster and remove its folder and the details file
#   postgres.sh down    stop the server only (fast shutdown); folder and details stay
#   postgres.sh up      start the server of a cluster that is down again, on its port
# The details file holds shell assignments (NAME='value'); it can be sourced.
# <state> is $VELMORA_TEST_SERVICES_DIR, by default build/test-services of the repository.
# As root the server runs as the "postgres" system user (PostgreSQL refuses to run as root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
state=${VELMORA_TEST_SERVICES_DIR:-$repo/build/test-services}
envfile=$state/postgres.env
pgbin=${VELMORA_PG_BIN:-/usr/lib/postgresql/15/bin}

log() { echo "postgres.sh: $*"; }

# Runs a command as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

. "$here/lib/ports.sh"

stop() {
  [ -f "$envfile" ] || { log "not running"; return 0; }
  local dir
  dir=$(sed -n "s/^VELMORA_PG_DIR='\\(.*\\)'\$/\\1/p" "$envfile")
  if [ -n "$dir" ] && [ -d "$dir/data" ]; then
    as_owner "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  case "$dir" in
    */velmora-pg.*) rm -rf -- "$dir" ;;
  esac
  rm -f -- "$envfile"
  log "stopped"
}

# Starts the server of the cluster in the folder on the port; waits until it takes connections.
run_server() {
  as_owner "$pgbin/pg_ctl" -D "$1/data" -w -t 60 -l "$1/server.log" \
    -o "-c listen_addresses=127.0.0.1 -p $2 -c unix_socket_directories=$1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
    start >/dev/null 2>&1
}

recorded() {
  sed -n "s/^$1='\\(.*\\)'\$/\\1/p" "$envfile"
}

down() {
  [ -f "$envfile" ] || { log "not running"; return 1; }
  as_owner "$pgbin/pg_ctl" -D "$(recorded VELMORA_PG_DIR)/data" -m fast -w stop >/dev/null
  log "down"
}

up() {
  [ -f "$envfile" ] || { log "not running"; return 1; }
  run_server "$(recorded VELMORA_PG_DIR)" "$(recorded VELMORA_PG_PORT)" || {
    cat "$(recorded VELMORA_PG_DIR)/server.log" >&2; return 1; }
  log "up"
}

start() {
  [ -x "$pgbin/initdb" ] || { log "PostgreSQL 15 is not installed ($pgbin)"; return 1; }
  if [ -f "$envfile" ]; then
    log "a cluster from an earlier run is recorded; stopping it first"
    stop
  fi
  mkdir -p "$state"

  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pg.XXXXXX")
  chmod 0755 "$dir"
  mkdir -m 0700 "$dir/data"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$dir" "$dir/data"
  fi

  local password
  password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  local pwfile=$dir/pwfile
  # initdb reads the superuser password from a file; it goes away right after.
  (umask 077; printf '%s\n' "$password" >"$pwfile")
  [ "$(id -u)" -eq 0 ] && chown postgres: "$pwfile"

  as_owner "$pgbin/initdb" -D "$dir/data" -U velmora_admin --pwfile="$pwfile" \
    -A scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2; rm -rf -- "$dir"; return 1; }
  rm -f -- "$pwfile"

  local port attempt
  for attempt in $(seq 1 20); do
    port=$(random_service_port)
    port_in_use "$port" && continue
    if run_server "$dir" "$port"; then
      break
    fi
    port=""
  done
  if [ -z "$port" ]; then
    cat "$dir/server.log" >&2 || true
    rm -rf -- "$dir"
    log "could not start the cluster"
    return 1
  fi

  # Record the folder at once, so that stop finds it even if the rest fails.
  # The details hold a password: readable by the owner only.
  (umask 077; echo "VELMORA_PG_DIR='$dir'" >"$envfile")

  export PGPASSWORD=$password
  local psql=("$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U velmora_admin -d postgres)
  # Through stdin, so the password is not on a command line.
  "${psql[@]}" <<SQL
CREATE ROLE velmora_test LOGIN CREATEDB PASSWORD '$password';
CREATE DATABASE velmora_test OWNER velmora_test ENCODING 'UTF8' TEMPLATE template0;
SQL
  unset PGPASSWORD

  (umask 077; cat >"$envfile" <<EOF
VELMORA_PG_DIR='$dir'
VELMORA_PG_HOST='127.0.0.1'
VELMORA_PG_PORT='$port'
VELMORA_PG_SOCKET_DIR='$dir'
VELMORA_PG_DATABASE='velmora_test'
VELMORA_PG_USER='velmora_test'
VELMORA_PG_PASSWORD='$password'
VELMORA_PG_ODBC='Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$port;Database=velmora_test;UID=velmora_test;PWD=$password;BoolsAsChar=0'
ODBCSYSINI='$here/odbc'
ODBCINSTINI='odbcinst.ini'
EOF
  )
  log "running on 127.0.0.1:$port (socket in $dir)"
}

case "${1:-}" in
  start)
    # A start that fails half-way leaves nothing running behind.
    trap 'rc=$?; [ $rc -eq 0 ] || stop >/dev/null 2>&1; exit $rc' EXIT
    start ;;
  stop) stop ;;
  down) down ;;
  up) up ;;
  *) echo "usage: $0 start|stop|down|up" >&2; exit 2 ;;
esac
