#!/usr/bin/env bash
# Private SMTP servers for the mail tests: Debian's python3-aiosmtpd on 127.0.0.1 with a
# throw-away CA.
#   smtp.sh start   make the CA and the server certificates (127.0.0.1 and localhost) in a
#                   temporary folder, start smtp-server.py there on free ports and write the
#                   details to <state>/smtp.env
#   smtp.sh stop    stop the servers and remove their folder and the details file
# The details file holds shell assignments (NAME='value'); it can be sourced.
# <state> is $VELMORA_TEST_SERVICES_DIR, by default build/test-services of the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
state=${VELMORA_TEST_SERVICES_DIR:-$repo/build/test-services}
envfile=$state/smtp.env

log() { echo "smtp.sh: $*"; }

stop() {
  [ -f "$envfile" ] || { log "not running"; return 0; }
  local dir pid
  dir=$(sed -n "s/^VELMORA_SMTP_DIR='\\(.*\\)'\$/\\1/p" "$envfile")
  pid=$(sed -n "s/^VELMORA_SMTP_PID='\\(.*\\)'\$/\\1/p" "$envfile")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  case "$dir" in
    */velmora-smtp.*) rm -rf -- "$dir" ;;
  esac
  rm -f -- "$envfile"
  log "stopped"
}

# A certificate for the names $2 signed by key $3 / certificate $4 (or self-signed).
make_cert() {
  local name=$1 san=$2 cakey=${3:-} cacert=${4:-}
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/$name.key" \
    -subj "/CN=localhost" -out "$dir/$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$dir/$name.ext"
  if [ -n "$cakey" ]; then
    openssl x509 -req -in "$dir/$name.csr" -CA "$cacert" -CAkey "$cakey" -CAcreateserial -days 2 \
      -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
  else
    openssl x509 -req -in "$dir/$name.csr" -signkey "$dir/$name.key" -days 2 \
      -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
  fi
}

start() {
  /usr/bin/python3 -c "import aiosmtpd" 2>/dev/null || { log "python3-aiosmtpd is not installed"; return 1; }
  if [ -f "$envfile" ]; then
    log "servers from an earlier run are recorded; stopping them first"
    stop
  fi
  mkdir -p "$state"
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-smtp.XXXXXX")
  chmod 0755 "$dir"
  (umask 077; echo "VELMORA_SMTP_DIR='$dir'" >"$envfile")

  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/ca.key" \
    -subj "/CN=Velmora test mail CA" -days 2 -out "$dir/ca.pem" 2>/dev/null
  make_cert server IP:127.0.0.1,DNS:localhost "$dir/ca.key" "$dir/ca.pem"
  make_cert other DNS:other.example "$dir/ca.key" "$dir/ca.pem"
  make_cert wrong IP:127.0.0.1,DNS:localhost
  rm -f -- "$dir/ca.key"  # nothing more is signed with it

  local user password
  user="mailer$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # The password goes through the environment of the server only, not its command line.
  VELMORA_SMTP_SECRET=$password setsid /usr/bin/python3 "$here/smtp-server.py" "$dir" "$user" \
    >"$dir/server.log" 2>&1 </dev/null &
  local pid=$!
  for _ in $(seq 1 100); do
    [ -f "$dir/ports" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -f "$dir/ports" ]; then
    cat "$dir/server.log" >&2 || true
    kill -TERM "$pid" 2>/dev/null || true
    log "could not start the servers"
    return 1
  fi
  (umask 077; {
    echo "VELMORA_SMTP_DIR='$dir'"
    echo "VELMORA_SMTP_PID='$pid'"
    echo "VELMORA_SMTP_HOST='127.0.0.1'"
    sed "s/^\\([A-Z_]*\\)=\\(.*\\)\$/\\1='\\2'/" "$dir/ports"
    echo "VELMORA_SMTP_CA='$dir/ca.pem'"
    echo "VELMORA_SMTP_SPOOL='$dir/spool'"
    echo "VELMORA_SMTP_USER='$user'"
    echo "VELMORA_SMTP_PASSWORD='$password'"
  } >"$envfile")
  log "running on 127.0.0.1 ($(tr '\n' ' ' <"$dir/ports"))"
}

case "${1:-}" in
  start)
    trap 'rc=$?; [ $rc -eq 0 ] || stop >/dev/null 2>&1; exit $rc' EXIT
    start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
