#!/usr/bin/env bash
# Throw-away Kerberos realm VELMORA.TEST for the Negotiate tests.
#   kdc.sh start   kdb5_util create in a temporary folder, a KDC on 127.0.0.1 at a free port
#                  (TCP and UDP), the service principal HTTP/localhost and the user alice with
#                  a keytab each, and the details in <state>/kdc.env
#   kdc.sh stop    stop the KDC and remove its folder and the details file
# Everything Kerberos reads comes from the folder's krb5.conf and kdc.conf (KRB5_CONFIG,
# KRB5_KDC_PROFILE): the system's /etc/krb5.conf is neither read nor touched.
# The details file holds shell assignments (NAME='value'); it can be sourced.
# <state> is $VELMORA_TEST_SERVICES_DIR, by default build/test-services of the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
state=${VELMORA_TEST_SERVICES_DIR:-$repo/build/test-services}
envfile=$state/kdc.env
realm=VELMORA.TEST
sbin=/usr/sbin

log() { echo "kdc.sh: $*"; }

. "$here/lib/ports.sh"

stop() {
  [ -f "$envfile" ] || { log "not running"; return 0; }
  local dir pid
  dir=$(sed -n "s/^VELMORA_KDC_DIR='\\(.*\\)'\$/\\1/p" "$envfile")
  if [ -n "$dir" ] && [ -f "$dir/kdc.pid" ]; then
    pid=$(cat "$dir/kdc.pid")
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
  case "$dir" in
    */velmora-kdc.*) rm -rf -- "$dir" ;;
  esac
  rm -f -- "$envfile"
  log "stopped"
}

start() {
  [ -x "$sbin/krb5kdc" ] && [ -x "$sbin/kdb5_util" ] || { log "krb5-kdc is not installed"; return 1; }
  if [ -f "$envfile" ]; then
    log "a realm from an earlier run is recorded; stopping it first"
    stop
  fi
  mkdir -p "$state"
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-kdc.XXXXXX")
  (umask 077; echo "VELMORA_KDC_DIR='$dir'" >"$envfile")

  local port="" attempt
  for attempt in $(seq 1 20); do
    port=$(random_service_port)
    port_in_use "$port" || break
    port=""
  done
  [ -n "$port" ] || { log "no free port"; return 1; }

  cat >"$dir/krb5.conf" <<EOF
[libdefaults]
  default_realm = $realm
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
  default_ccache_name = MEMORY:velmora
[realms]
  $realm = {
    kdc = 127.0.0.1:$port
  }
[domain_realm]
  localhost = $realm
EOF
  cat >"$dir/kdc.conf" <<EOF
[kdcdefaults]
  kdc_listen = 127.0.0.1:$port
  kdc_tcp_listen = 127.0.0.1:$port
[realms]
  $realm = {
    database_name = $dir/principal
    key_stash_file = $dir/stash
    acl_file = $dir/kadm5.acl
    supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal
  }
[logging]
  kdc = FILE:$dir/kdc.log
  admin_server = FILE:$dir/kadmin.log
  default = FILE:$dir/krb5lib.log
EOF
  : >"$dir/kadm5.acl"
  export KRB5_CONFIG=$dir/krb5.conf KRB5_KDC_PROFILE=$dir/kdc.conf

  local master
  master=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  "$sbin/kdb5_util" create -s -r "$realm" -P "$master" >"$dir/kdb5_util.log" 2>&1 || {
    cat "$dir/kdb5_util.log" >&2; return 1; }
  local kadmin=("$sbin/kadmin.local" -r "$realm")
  {
    "${kadmin[@]}" -q "addprinc -randkey HTTP/localhost"
    "${kadmin[@]}" -q "ktadd -k $dir/http.keytab HTTP/localhost"
    "${kadmin[@]}" -q "addprinc -randkey alice"
    "${kadmin[@]}" -q "ktadd -k $dir/alice.keytab -norandkey alice"
  } >"$dir/kadmin.out" 2>&1 || { cat "$dir/kadmin.out" >&2; return 1; }

  "$sbin/krb5kdc" -r "$realm" -P "$dir/kdc.pid" || { cat "$dir/kdc.log" >&2 || true; return 1; }
  local up=0
  for _ in $(seq 1 100); do
    if [ -s "$dir/kdc.pid" ] && port_in_use "$port"; then up=1; break; fi
    sleep 0.1
  done
  [ $up -eq 1 ] || { cat "$dir/kdc.log" >&2 || true; log "the KDC did not come up"; return 1; }

  (umask 077; cat >"$envfile" <<EOF
VELMORA_KDC_DIR='$dir'
VELMORA_KDC_REALM='$realm'
VELMORA_KDC_PORT='$port'
VELMORA_KDC_KRB5_CONFIG='$dir/krb5.conf'
VELMORA_KDC_SERVICE='HTTP@localhost'
VELMORA_KDC_SERVICE_KEYTAB='$dir/http.keytab'
VELMORA_KDC_CLIENT='alice'
VELMORA_KDC_CLIENT_KEYTAB='$dir/alice.keytab'
EOF
  )
  log "realm $realm on 127.0.0.1:$port ($dir)"
}

case "${1:-}" in
  start)
    # A start that fails half-way leaves nothing running behind.
    trap 'rc=$?; [ $rc -eq 0 ] || stop >/dev/null 2>&1; exit $rc' EXIT
    start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
