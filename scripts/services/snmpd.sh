#!/usr/bin/env bash
# Private SNMP agent (Debian snmpd) for the printer monitoring tests.
#   snmpd.sh start   an snmpd on 127.0.0.1 at a free UDP port, SNMPv1/v2c community "public"
#                    (reads only), with the printer below; details in <state>/snmpd.env
#   snmpd.sh stop    stop the agent and remove its folder and the details file
# The agent answers as one printer: fixed objects through "override", the rest through the
# "pass" program snmp/pass.sh, which reads one file per object from <dir>/values. Every
# system module of snmpd that would answer for the Host Resources or Printer MIB is left out.
#   sysName                  "Lab <P&1>"
#   hrDeviceStatus.1         3 (warning)           hrPrinterStatus.1   3 (idle)
#   hrPrinterDetectedErrorState.1   octets 04 81 (0x0481: Low Paper, Service Requested,
#                            Marker Supply Missing)
#   prtGeneral device 1      present (a printer)   prtMarkerLifeCount.1.1   Counter32 123456
#   enterprise 18334 printed black-and-white   Counter32 3000000000 (above 2^31)
#   enterprise 18334 printed colour 4321, copied black-and-white 0, copied colour unanswered
#   supplies: 1 toner "Black Toner <K>" black 30 of 120; 2 tonerCartridge "Cyan" cyan 0 of 100;
#             3 missing; 4 toner "Yellow" yellow 50 of 100 (never listed: 3 ends the list)
# Tests that need agents whose values change start agents of their own with snmp/pass.sh.
# The details file holds shell assignments (NAME='value'); it can be sourced.
# <state> is $VELMORA_TEST_SERVICES_DIR, by default build/test-services of the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/ports.sh"
repo=$(cd "$here/../.." && pwd)
state=${VELMORA_TEST_SERVICES_DIR:-$repo/build/test-services}
envfile=$state/snmpd.env
snmpd=${VELMORA_SNMPD_BIN:-/usr/sbin/snmpd}
snmpget=${VELMORA_SNMPGET_BIN:-/usr/bin/snmpget}
# The system modules that would register the printer's objects themselves.
no_modules="-host,hr_print,hr_device,hr_system,hr_storage,hr_disk,hr_network,hr_proc,hr_swinst,hr_swrun,hr_filesys,hr_other"

log() { echo "snmpd.sh: $*"; }

stop() {
  [ -f "$envfile" ] || { log "not running"; return 0; }
  local dir pid
  dir=$(sed -n "s/^VELMORA_SNMPD_DIR='\\(.*\\)'\$/\\1/p" "$envfile")
  if [ -n "$dir" ] && [ -f "$dir/snmpd.pid" ]; then
    pid=$(cat "$dir/snmpd.pid")
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  case "$dir" in
    */velmora-snmpd.*) rm -rf -- "$dir" ;;
  esac
  rm -f -- "$envfile"
  log "stopped"
}

value() {  # value <oid> <type> <value>
  printf '%s\n%s\n' "$2" "$3" >"$dir/values/$1"
}

start() {
  [ -x "$snmpd" ] || { log "snmpd is not installed ($snmpd)"; return 1; }
  if [ -f "$envfile" ]; then
    log "an agent from an earlier run is recorded; stopping it first"
    stop
  fi
  mkdir -p "$state"
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-snmpd.XXXXXX")
  (umask 077; echo "VELMORA_SNMPD_DIR='$dir'" >"$envfile")
  chmod 0755 "$dir"
  mkdir -m 0755 "$dir/values" "$dir/persist"
  install -m 0755 "$here/snmp/pass.sh" "$dir/pass.sh"

  value 1.3.6.1.2.1.25.3.5.1.2.1 octet "04 81"
  value 1.3.6.1.4.1.18334.1.1.1.5.7.2.2.1.5.1.2 counter 3000000000
  value 1.3.6.1.4.1.18334.1.1.1.5.7.2.2.1.5.2.2 counter 4321
  value 1.3.6.1.4.1.18334.1.1.1.5.7.2.2.1.5.1.1 counter 0
  local i
  for i in 1 2 4; do value "1.3.6.1.2.1.43.11.1.1.3.1.$i" integer "$i"; done
  value 1.3.6.1.2.1.43.11.1.1.5.1.1 integer 3
  value 1.3.6.1.2.1.43.11.1.1.6.1.1 string "Black Toner <K>"
  value 1.3.6.1.2.1.43.12.1.1.4.1.1 string black
  value 1.3.6.1.2.1.43.11.1.1.9.1.1 integer 30
  value 1.3.6.1.2.1.43.11.1.1.8.1.1 integer 120
  value 1.3.6.1.2.1.43.11.1.1.5.1.2 integer 21
  value 1.3.6.1.2.1.43.11.1.1.6.1.2 string Cyan
  value 1.3.6.1.2.1.43.12.1.1.4.1.2 string cyan
  value 1.3.6.1.2.1.43.11.1.1.9.1.2 integer 0
  value 1.3.6.1.2.1.43.11.1.1.8.1.2 integer 100
  value 1.3.6.1.2.1.43.11.1.1.5.1.4 integer 3
  value 1.3.6.1.2.1.43.11.1.1.6.1.4 string Yellow
  value 1.3.6.1.2.1.43.12.1.1.4.1.4 string yellow
  value 1.3.6.1.2.1.43.11.1.1.9.1.4 integer 50
  value 1.3.6.1.2.1.43.11.1.1.8.1.4 integer 100

  cat >"$dir/snmpd.conf" <<CONF
rocommunity public 127.0.0.1
override .1.3.6.1.2.1.1.5.0 octet_str "Lab <P&1>"
override .1.3.6.1.2.1.25.3.2.1.5.1 integer 3
override .1.3.6.1.2.1.25.3.5.1.1.1 integer 3
override .1.3.6.1.2.1.43.5.1.1.1.1 integer 1
override .1.3.6.1.2.1.43.10.2.1.4.1.1 counter 123456
pass .1.3.6.1.2.1.25.3.5.1.2 /bin/sh $dir/pass.sh $dir/values
pass .1.3.6.1.2.1.43.11 /bin/sh $dir/pass.sh $dir/values
pass .1.3.6.1.2.1.43.12 /bin/sh $dir/pass.sh $dir/values
pass .1.3.6.1.4.1.18334 /bin/sh $dir/pass.sh $dir/values
CONF

  local port="" attempt rc=1 pid
  for attempt in $(seq 1 20); do
    port=$(random_service_port)
    # In the foreground of a session of its own: the pid is the agent's.
    SNMP_PERSISTENT_DIR="$dir/persist" setsid "$snmpd" -f -C -c "$dir/snmpd.conf" -Lf "$dir/snmpd.log" -m "" \
      -I "$no_modules" "udp:127.0.0.1:$port" </dev/null >"$dir/start.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/snmpd.pid"
    rc=1
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      if SNMP_PERSISTENT_DIR="$dir/persist" "$snmpget" -v1 -c public -m "" -t 0.2 -r 0 "127.0.0.1:$port" \
           .1.3.6.1.2.1.1.5.0 >/dev/null 2>&1; then rc=0; break; fi
      sleep 0.1
    done
    [ $rc -eq 0 ] && break
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    port=""
    # Only a port taken in the meantime is worth another try.
    grep -qi "endpoint\|address already in use" "$dir/snmpd.log" "$dir/start.log" 2>/dev/null || break
  done
  if [ -z "$port" ]; then
    cat "$dir/start.log" "$dir/snmpd.log" >&2 2>/dev/null || true
    log "could not start the agent"
    return 1
  fi

  (umask 077; cat >"$envfile" <<EOF
VELMORA_SNMPD_DIR='$dir'
VELMORA_SNMPD_HOST='127.0.0.1'
VELMORA_SNMPD_PORT='$port'
VELMORA_SNMPD_COMMUNITY='public'
VELMORA_SNMPD_BIN='$snmpd'
VELMORA_SNMPD_PASS='$here/snmp/pass.sh'
EOF
  )
  log "running on 127.0.0.1:$port"
}

case "${1:-}" in
  start)
    # A start that fails half-way leaves nothing running behind.
    trap 'rc=$?; [ $rc -eq 0 ] || stop >/dev/null 2>&1; exit $rc' EXIT
    start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
