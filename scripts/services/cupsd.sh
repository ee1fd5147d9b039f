#!/usr/bin/env bash
# Private CUPS scheduler for the spooler tests.
#   cupsd.sh start   a cupsd with its ServerRoot, RequestRoot, logs and Unix socket in a
#                    temporary folder, listening on that socket and on 127.0.0.1 at a free
#                    port, with the tests' "capture" backend, the connector's "velmora"
#                    backend (from $VELMORA_PRINT_GATE_BACKEND, by default the test build's)
#                    and its "velmora" notifier (from $VELMORA_QUEUE_NOTIFIER, the same);
#                    details in <state>/cupsd.env
#                    ($VELMORA_CUPSD_PORT_BASE, when set, is the first port tried;
#                    $VELMORA_CUPSD_LOG_LEVEL and $VELMORA_CUPSD_ACCESS_LOG_LEVEL set the logs'
#                    levels, a log level with times to the microsecond)
#   cupsd.sh restart [SECONDS]
#                    stop the scheduler's process, wait that long (default 0) and start it again
#                    on its folder, port and socket: its queues and held jobs come back
#   cupsd.sh restart-unit [SECONDS]
#                    the same, stopped as systemd stops Debian's cups.service: the scheduler and
#                    every process under it are sent SIGTERM at once, and the scheduler starts
#                    again only once all of them have ended (SIGKILL after 20 s)
#   cupsd.sh reload  what systemctl reload cups, cupsctl and a changed configuration do: the
#                    scheduler is sent SIGHUP and reloads inside the same process once its
#                    printing jobs have ended or its ReloadTimeout (30 s) has passed, freeing and
#                    loading every job again; returns at once, as systemctl reload does
#   cupsd.sh stop    stop the scheduler and remove its folder and the details file
# The details file holds shell assignments (NAME='value'); it can be sourced. Clients reach the
# scheduler with CUPS_SERVER=$VELMORA_CUPSD_SOCKET (or lpadmin/lp -h $VELMORA_CUPSD_SOCKET).
# The scheduler starts with no queues: each test makes queues of its own, named uniquely, with
# the device URI "capture:<folder>", whose backend writes every job's bytes to
# <folder>/job-<id>.prn. The policies are those of a real print server: Debian's stock "default"
# policy for every queue, and the connector's "velmora" policy (packaging/cups/velmora-policy.conf)
# for the queues a test sets it on (lpadmin -o printer-op-policy=velmora). Users are authenticated
# as in real life: peer credentials on the Unix socket, a password over TCP.
# <state> is $VELMORA_TEST_SERVICES_DIR, by default build/test-services of the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
state=${VELMORA_TEST_SERVICES_DIR:-$repo/build/test-services}
envfile=$state/cupsd.env
cupsd=${VELMORA_CUPSD_BIN:-/usr/sbin/cupsd}
cupslib=/usr/lib/cups

log() { echo "cupsd.sh: $*"; }

. "$here/lib/ports.sh"

# Waits for the process to end: SIGTERM, then SIGKILL after ten seconds.
end_process() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

stop() {
  [ -f "$envfile" ] || { log "not running"; return 0; }
  local dir pid
  dir=$(sed -n "s/^VELMORA_CUPSD_DIR='\\(.*\\)'\$/\\1/p" "$envfile")
  if [ -n "$dir" ] && [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    [ -z "$pid" ] || end_process "$pid"
  fi
  case "$dir" in
    */velmora-cupsd.*) rm -rf -- "$dir" ;;
  esac
  rm -f -- "$envfile"
  log "stopped"
}

# The process and all of its descendants, the process first.
process_tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1" 2>/dev/null); do process_tree "$child"; done
}

# As systemd's default KillMode (control-group) ends a unit: SIGTERM to every process at once,
# then a wait until none is left.
end_tree() {
  local pids left
  pids=$(process_tree "$1")
  # shellcheck disable=SC2086
  kill $pids 2>/dev/null || true
  for _ in $(seq 1 200); do
    left=""
    for p in $pids; do
      # A zombie has ended: whoever adopted it may never reap it.
      kill -0 "$p" 2>/dev/null && [ "$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -c1)" != Z ] && left="$left $p"
    done
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -9 $left 2>/dev/null || true
}

restart() {
  [ -f "$envfile" ] || { log "not running"; return 1; }
  local pause=${1:-0} how=${2:-process} dir port socket pid
  dir=$(sed -n "s/^VELMORA_CUPSD_DIR='\\(.*\\)'\$/\\1/p" "$envfile")
  port=$(sed -n "s/^VELMORA_CUPSD_PORT='\\(.*\\)'\$/\\1/p" "$envfile")
  socket=$(sed -n "s/^VELMORA_CUPSD_SOCKET='\\(.*\\)'\$/\\1/p" "$envfile")
  [ -n "$dir" ] && [ -f "$dir/cupsd.pid" ] || { log "no scheduler recorded"; return 1; }
  if [ "$how" = unit ]; then end_tree "$(cat "$dir/cupsd.pid")"; else end_process "$(cat "$dir/cupsd.pid")"; fi
  sleep "$pause"
  setsid "$cupsd" -f -c "$dir/root/cupsd.conf" -s "$dir/root/cups-files.conf" </dev/null >>"$dir/log/start.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/cupsd.pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    if [ -S "$socket" ] && port_in_use "$port"; then log "restarted"; return 0; fi
    sleep 0.1
  done
  log "could not restart the scheduler"
  return 1
}

start() {
  [ -x "$cupsd" ] || { log "cups-daemon is not installed ($cupsd)"; return 1; }
  if [ -f "$envfile" ]; then
    log "a scheduler from an earlier run is recorded; stopping it first"
    stop
  fi
  mkdir -p "$state"
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-cupsd.XXXXXX")
  (umask 077; echo "VELMORA_CUPSD_DIR='$dir'" >"$envfile")
  # The scheduler's helpers (backends run as the "lp" user unless they are private to root)
  # must be able to reach the folder; what it keeps inside stays private.
  chmod 0755 "$dir"
  mkdir -m 0755 "$dir/root" "$dir/serverbin" "$dir/serverbin/backend"
  mkdir -m 0710 "$dir/spool"
  mkdir -m 0755 "$dir/cache" "$dir/state" "$dir/log"
  mkdir -m 1777 "$dir/tmp"
  # ServerBin: the system's helper programs, plus the capture backend. As root the scheduler runs
  # a backend as root only when it is private to root (mode 0700), and refuses one that others
  # may change.
  local sub
  for sub in daemon filter monitor cgi-bin driver; do
    [ -e "$cupslib/$sub" ] && ln -s "$cupslib/$sub" "$dir/serverbin/$sub"
  done
  mkdir -m 0755 "$dir/serverbin/notifier"
  local b
  for sub in backend notifier; do
    for b in "$cupslib/$sub"/*; do
      [ -e "$b" ] && ln -s "$b" "$dir/serverbin/$sub/$(basename "$b")"
    done
  done
  install -m 0700 "$here/cups/capture" "$dir/serverbin/backend/capture"
  # The connector's wrapper backend, from the test build: a watched queue sends its jobs to the
  # device through it ("velmora:<original URI>?pipe=<connector's gate>").
  local gate=${VELMORA_PRINT_GATE_BACKEND:-$repo/build/test/Grisholt/backend/velmora}
  if [ -x "$gate" ]; then
    install -m 0700 "$gate" "$dir/serverbin/backend/velmora"
  else
    log "no print gate backend at $gate (build the target velmora_backend): queues cannot be gated"
  fi
  # The connector's notifier, from the test build: it wakes the connector's queue watches
  # ("velmora:<connector's socket>"); the scheduler runs it as its own user.
  local notifier=${VELMORA_QUEUE_NOTIFIER:-$repo/build/test/Grisholt/notifier/velmora}
  if [ -x "$notifier" ]; then
    install -m 0755 "$notifier" "$dir/serverbin/notifier/velmora"
  else
    log "no queue notifier at $notifier (build the target velmora_queue_notifier): watches poll"
  fi

  # As root the scheduler drops to "lp" for its helpers; otherwise everything runs as the caller.
  # Its administrators are Debian's: root and the "lpadmin" group, where the connector's account
  # belongs and which lets it hold and release jobs and gate the devices of the queues it watches.
  local accounts
  if [ "$(id -u)" -eq 0 ]; then
    local system_groups=root
    getent group lpadmin >/dev/null && system_groups="root lpadmin"
    accounts=$'User lp\nGroup lp\nSystemGroup '"$system_groups"
    chgrp lp "$dir/spool"
  else
    accounts="SystemGroup $(id -gn)"
  fi

  local socket=$dir/cups.sock
  cat >"$dir/root/cups-files.conf" <<EOF
ServerRoot $dir/root
ServerBin $dir/serverbin
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
$accounts
FileDevice No
Sandboxing Relaxed
EOF

  local port="" attempt rc=1
  for attempt in $(seq 1 20); do
    # VELMORA_CUPSD_PORT_BASE: the first port to try, then the ones above it.
    if [ -n "${VELMORA_CUPSD_PORT_BASE:-}" ]; then port=$(( VELMORA_CUPSD_PORT_BASE + attempt - 1 ))
    else port=$(random_service_port); fi
    port_in_use "$port" && { port=""; continue; }
    cat >"$dir/root/cupsd.conf" <<EOF
Listen 127.0.0.1:$port
Listen $socket
ServerName localhost
ServerAlias *
LogLevel ${VELMORA_CUPSD_LOG_LEVEL:-warn}
${VELMORA_CUPSD_LOG_LEVEL:+LogTimeFormat usecs}
${VELMORA_CUPSD_ACCESS_LOG_LEVEL:+AccessLogLevel $VELMORA_CUPSD_ACCESS_LOG_LEVEL}
MaxLogSize 0
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType Basic
DefaultEncryption Never
MaxClients 1000
MaxClientsPerHost 1000
MaxJobs 0
MaxJobsPerPrinter 0
MaxJobsPerUser 0
MaxSubscriptions 0
MaxEvents 1000
MaxHoldTime 0
PreserveJobHistory No
PreserveJobFiles No
JobRetryInterval 1
Timeout 60
<Location />
  Order allow,deny
</Location>
<Location /admin>
  Order allow,deny
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
$(cat "$repo/packaging/cups/velmora-policy.conf")
DefaultPolicy default
EOF
    # In the foreground of a session of its own: the pid is the scheduler's, and it outlives
    # this script without a terminal.
    setsid "$cupsd" -f -c "$dir/root/cupsd.conf" -s "$dir/root/cups-files.conf" </dev/null >"$dir/log/start.log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/cupsd.pid"
    rc=1
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      if [ -S "$socket" ] && port_in_use "$port"; then rc=0; break; fi
      sleep 0.1
    done
    [ $rc -eq 0 ] && break
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    port=""
    # Only a port taken in the meantime is worth another try.
    grep -qi "bind\|address already in use" "$dir/log/start.log" "$dir/log/error_log" 2>/dev/null || break
  done
  if [ -z "$port" ]; then
    cat "$dir/log/start.log" "$dir/log/error_log" >&2 2>/dev/null || true
    log "could not start the scheduler"
    return 1
  fi

  (umask 077; cat >"$envfile" <<EOF
VELMORA_CUPSD_DIR='$dir'
VELMORA_CUPSD_HOST='127.0.0.1'
VELMORA_CUPSD_PORT='$port'
VELMORA_CUPSD_SOCKET='$socket'
VELMORA_CUPSD_SPOOL='$dir/spool'
VELMORA_CUPSD_CAPTURE_SCHEME='capture'
EOF
  )
  log "running on 127.0.0.1:$port (socket $socket)"
}

reload() {
  [ -f "$envfile" ] || { log "not running"; return 1; }
  local dir
  dir=$(sed -n "s/^VELMORA_CUPSD_DIR='\\(.*\\)'\$/\\1/p" "$envfile")
  [ -n "$dir" ] && [ -f "$dir/cupsd.pid" ] || { log "no scheduler recorded"; return 1; }
  kill -HUP "$(cat "$dir/cupsd.pid")" && log "reload requested"
}

case "${1:-}" in
  start)
    # A start that fails half-way leaves nothing running behind.
    trap 'rc=$?; [ $rc -eq 0 ] || stop >/dev/null 2>&1; exit $rc' EXIT
    start ;;
  stop) stop ;;
  restart) restart "${2:-0}" ;;
  restart-unit) restart "${2:-0}" unit ;;
  reload) reload ;;
  *) echo "usage: $0 start|restart [seconds]|restart-unit [seconds]|reload|stop" >&2; exit 2 ;;
esac
