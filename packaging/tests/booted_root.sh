#!/usr/bin/env bash
# The five Debian packages built from the tree, installed with apt-get into a Debian 12 root and
# booted with systemd-nspawn: the services as systemd runs them, with their units' system-call
# filters, namespaces and cgroups. Inside: a member of velmora-admins and the server's account
# reach the helper service's pipe, each with what it may send; the helper's registry commands
# write their values and the keys keep their owners; the CUPS notifier (run by the root's own
# cupsd as lp) reaches the connector's queue-event socket; a job sent with lp by a local user is
# kept at the gate, decided, charged once and printed byte for byte; that user is refused the pipe, the
# sockets, the keys and the database; no unit rates above its goal in `systemd-analyze
# security`, and no sanitizer spoke in the journal. Then the rest of the suite's life: a process
# watcher run by an ordinary user during the README's set-up sees no password; the console
# reports the installed version; after a reboot the services run and print; a text job on a PPD
# queue whose count the connector's restart cuts short prints once, with no word of a failed
# count; packages of a higher
# version installed while jobs flow lose and double none and report the new version; removing
# the print server gives the watched queue its own device back (a job prints there); purge keeps
# the database and removes the configuration.
#
# The root is debootstrap's minbase of the Debian archive apt uses here, with systemd, CUPS and
# every dependency of the packages, kept as a tarball in a cache folder of this test's own
# ($VELMORA_TEST_CACHE_DIR, else /var/cache/velmora-tests) and made anew when those dependencies
# change. The packages come from the build under test: its sanitizer runtimes are dependencies
# like any other library, and LeakSanitizer is off in the services (it needs ptrace, which the
# units deny). Needs root, debootstrap and systemd-nspawn; the machine runs with a private
# network, the archive is reached only to make the cache.
. "$(dirname "$0")/lib.sh"
src=$(cd "$2" && pwd)
tests=$(cd "$(dirname "$0")" && pwd)
started_at=$SECONDS

[ "$(id -u)" -eq 0 ] || skip "needs root: it makes and boots a Debian root"
for tool in debootstrap systemd-nspawn nsenter cpack dpkg-deb flock tar python3 sha256sum; do
  command -v $tool >/dev/null || skip "$tool is not installed (scripts/packages/packaging.list)"
done
phase() { echo "[$((SECONDS - started_at))s] $*"; }
# A step that fails ends the test: said aloud, with its line.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

logs=$work/logs
mkdir -p "$logs"

# ---- the five packages, from this build (uncompressed: they are unpacked once, right away),
# and the same one version higher (its last number plus one), made beside the boot
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
next_version=${version%.*}.$((${version##*.} + 1))
make_packages() {
  local folder=$1; shift
  (cd "$work" && mkdir -p "$folder.cpack" && cd "$folder.cpack" &&
   cpack --config "$build/CPackConfig.cmake" -G DEB -B "$folder" -D CPACK_DEBIAN_COMPRESSION_TYPE=none "$@" \
     >"$logs/cpack-$(basename "$folder").log" 2>&1) || { cat "$logs/cpack-$(basename "$folder").log" >&2; return 1; }
}
make_packages "$work/packages"
debs=()
for name in velmora-common velmora-server velmora-print-server velmora-desktop velmora-helper; do
  deb=$(ls "$work/packages/${name}"_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "cpack made no package $name" >&2; exit 1; }
  debs+=("$deb")
done
make_packages "$work/packages-next" -D CPACK_PACKAGE_VERSION="$next_version" &
next_packages=$!
phase "packages $version built"

# ---- the Debian archive apt uses here: its bookworm suites, as "URI SUITE" lines
archive=$(python3 - <<'PY'
import glob, re
entries = []
def add(uri, suites, components):
    uri = uri.rstrip("/")
    if "main" not in components:
        return
    for suite in suites:
        if re.fullmatch(r"bookworm(-updates|-security)?", suite) and (uri, suite) not in entries:
            entries.append((uri, suite))
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = re.sub(r"\[[^]]*\]", "", line.split("#")[0]).split()
        if len(line) >= 4 and line[0] == "deb":
            add(line[1], [line[2]], line[3:])
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in open(path).read().split("\n\n"):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1].isspace() and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes") == "no":
            continue
        for uri in fields.get("uris", "").split():
            add(uri, fields.get("suites", "").split(), fields.get("components", "").split())
for uri, suite in entries:
    print(uri, suite)
PY
)
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$archive")
[ -n "$mirror" ] || skip "apt here uses no Debian bookworm archive (/etc/apt/sources.list*)"

# ---- the cached root: minbase, systemd, the root's own CUPS, the probes' python3 and sqlite3,
# and whatever the packages depend on
base_packages="cups sqlite3 python3-minimal"
depends=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends | tr ',' '\n'; done |
          sed -e 's/^ *//' -e 's/ *$//' | grep -v '^velmora-' | grep -v '^$' | sort -u | paste -sd, - | sed 's/,/, /g')
cache=${VELMORA_TEST_CACHE_DIR:-/var/cache/velmora-tests}/booted-root
mkdir -p "$cache"
key=$(printf 'root 1\n%s\n%s\n%s\n' "$archive" "$base_packages" "$depends" | sha256sum | cut -c1-16)
tarball=$cache/bookworm-$key.tar
make_root() {
  local stage=$cache/stage-$key
  rm -rf -- "$stage"
  mkdir -p "$stage"
  phase "making the cached root (debootstrap from $mirror)"
  if ! debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$stage/root" "$mirror" \
       >"$logs/debootstrap.log" 2>&1; then
    tail -n 30 "$logs/debootstrap.log" >&2
    rm -rf -- "$stage"
    skip "debootstrap cannot make a root here (log above)"
  fi
  awk '{ print "deb " $1 " " $2 " main" }' <<<"$archive" >"$stage/root/etc/apt/sources.list"
  # The archive is reached through the machine's network; nothing is booted yet.
  if ! systemd-nspawn -q --register=no --keep-unit --resolv-conf=copy-host -D "$stage/root" -M "velmora-stage-$$" \
       -E DEBIAN_FRONTEND=noninteractive -E DEPENDS="$depends" -- /bin/sh -ec '
         apt-get update
         apt-get install -y --no-install-recommends '"$base_packages"'
         apt-get satisfy -y --no-install-recommends "$DEPENDS"
         apt-get clean' >"$logs/root-packages.log" 2>&1; then
    tail -n 30 "$logs/root-packages.log" >&2
    rm -rf -- "$stage"
    echo "the root's packages could not be installed (log above)" >&2
    exit 1
  fi
  rmdir "/run/systemd/nspawn/propagate/velmora-stage-$$" 2>/dev/null || true
  tar -C "$stage/root" --numeric-owner -cf "$stage/root.tar" .
  mv "$stage/root.tar" "$tarball"
  rm -rf -- "$stage"
}
exec 8>"$cache/.lock"
flock -w 1800 8 || { echo "the cache $cache stays locked" >&2; exit 1; }
[ -s "$tarball" ] || make_root
# Roots of other dependencies (other branches, older builds) go when unused for a week.
touch "$tarball"
find "$cache" -maxdepth 1 -name 'bookworm-*.tar' -mtime +7 -delete
root=$work/root
mkdir -m 0755 "$root"
tar -C "$root" --numeric-owner -xpf "$tarball"
flock -u 8
phase "root unpacked"

# ---- what the test brings into the root before it boots
install -d -m 0755 "$root/var/lib/velmora-test" "$root/var/spool/velmora-capture"
cp "${debs[@]}" "$root/var/lib/velmora-test/"
install -m 0755 "$tests/root_probe.py" "$root/usr/local/bin/velmora-probe"
# CUPS runs a backend private to root as root: the connector's gate then hands it the job.
install -m 0700 "$src/scripts/services/cups/capture" "$root/usr/lib/cups/backend/capture"
cat >"$root/var/lib/velmora-test/three-pages.ps" <<'PS'
%!PS-Adobe-3.0
<< /PageSize [595 842] >> setpagedevice
0 setgray 50 50 100 100 rectfill showpage
0 setgray 150 150 100 100 rectfill showpage
0 setgray 250 250 100 100 rectfill showpage
PS
chmod 0644 "$root/var/lib/velmora-test/three-pages.ps"
# The sanitizers' options reach the services through the manager, not through their units.
install -d -m 0755 "$root/etc/systemd/system.conf.d"
printf '[Manager]\nDefaultEnvironment="ASAN_OPTIONS=%s" "UBSAN_OPTIONS=%s"\n' \
  "${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "${UBSAN_OPTIONS:-print_stacktrace=1}" \
  >"$root/etc/systemd/system.conf.d/velmora-test-sanitizers.conf"

# ---- boot it
machine=velmora-test-$$
nspawn=""
leader=""
cleanup_steps+=("stop_machine")
stop_machine() {
  # A powered-off machine ends its nspawn; one that hangs is killed.
  kill -TERM "$nspawn" 2>/dev/null || return 0
  for _ in $(seq 600); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$nspawn" 2>/dev/null || true
  [ -z "$leader" ] || kill -KILL "$leader" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
  rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
}
boot_machine() {
  systemd-nspawn -q --register=no --keep-unit -D "$root" -M "$machine" --private-network -b \
    --console=passive >>"$logs/boot.log" 2>&1 </dev/null &
  nspawn=$!
  leader=""
  for _ in $(seq 300); do
    leader=$(pgrep -P "$nspawn" -x systemd | head -1 || true)
    [ -n "$leader" ] && break
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$leader" ] || { tail -n 30 "$logs/boot.log" >&2; skip "systemd-nspawn cannot boot a root here (log above)"; }
}
boot_machine

# A command inside the machine, as root, with a plain environment (and the sanitizers' options,
# for the installed programs run by hand).
inside() {
  nsenter -t "$leader" -a -- /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
    ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} "$@"
}
as_user() { local user=$1; shift; inside runuser -u "$user" -- "$@"; }
# Its manager answers once its socket is there.
wait_for_boot() {
  for _ in $(seq 300); do inside test -S /run/systemd/private && break; sleep 0.1; done
  state=$(inside timeout 120 systemctl is-system-running --wait 2>"$logs/system-running.log" || true)
  case $state in
    running) ;;
    degraded) echo "the machine runs degraded:"; inside systemctl --failed --no-pager --plain ;;
    *) tail -n 30 "$logs/boot.log" "$logs/system-running.log" >&2; fail "the machine did not come up: $state"; finish ;;
  esac
  phase "booted ($state)"
}
wait_for_boot

# ---- install, as an administrator would
if ! inside sh -c 'apt-get install -y --no-install-recommends /var/lib/velmora-test/*.deb' \
     >"$logs/apt.log" 2>&1; then
  tail -n 40 "$logs/apt.log" >&2
  fail "apt-get install of the packages"
  finish
fi
phase "packages installed"

# The local users: an administrator of Velmora and one who prints.
inside useradd --no-create-home --shell /bin/sh vadmin
inside usermod -a -G velmora-admins vadmin
inside useradd --no-create-home --shell /bin/sh alice

# The database and this print server's account, by the set-up command of the README; a server
# started by a test never scans its networks, and charges 0.10 a page.
print_server=PS-01
data=/var/lib/velmora/server
# An ordinary user watches every process's command line and environment during the set-up.
inside install -d -m 0777 /var/lib/velmora-test/watch
as_user alice velmora-probe watch /var/lib/velmora-test/watch/stop /var/lib/velmora-test/watch/seen \
  >"$logs/watch.log" 2>&1 &
watcher=$!
if ! setup=$(inside /opt/velmora/bin/velmora-server-setup admin "$print_server" 2>&1); then
  printf '%s\n' "$setup" >&2; fail "velmora-server-setup"; finish
fi
connector_pass=$(sed -n 's/^  Its password: *\([^ ]*\).*/\1/p' <<<"$setup")
admin_pass=$(sed -n 's/^  Password: *\([^ ]*\).*/\1/p' <<<"$setup")
check "the set-up shows the print server's password once" [ -n "$connector_pass" ]
check "the set-up shows the administrator's password once" [ -n "$admin_pass" ]
sql() { as_user velmora-server sqlite3 -batch -cmd ".timeout 10000" "$data/velmora4.s3db" "$1"; }
for setting in NetworkPrinterAutoDiscovery=0 DefPrinterMonitored=0 DefGrayCost=0.10 DefUserQuotaAccountType=1; do
  sql "DELETE FROM Settings WHERE SName = '${setting%%=*}'; INSERT INTO Settings (SName, SValue) VALUES ('${setting%%=*}', '${setting#*=}');"
done
# First as the README had it: without the server's certificate the connector cannot trust the
# server, and its journal says so, once.
printf '%s\n' "$connector_pass" | inside /opt/velmora/bin/velmora-connector-setup 127.0.0.1 1562 "" "$print_server" >/dev/null
said=""
for _ in $(seq 300); do
  said=$(inside journalctl -b -u grisholt --no-pager -o cat | grep '^Query to 127.0.0.1:1562: does not trust it' || true)
  [ -n "$said" ] && break
  sleep 0.1
done
# Its later tries are not said again: looked at once more after it had time for some.
if [ -n "$said" ]; then
  sleep 5
  said=$(inside journalctl -b -u grisholt --no-pager -o cat | grep '^Query to 127.0.0.1:1562: does not trust it' || true)
fi
echo "the connector, without the server's certificate: ${said:-nothing}"
check "the connector says why it cannot use its server" grep -q 'self-signed certificate' <<<"$said"
check "once" [ "$(wc -l <<<"$said")" = 1 ]
# Then as the README says: the server's certificate copied to the print server, here into root's
# home, where the connector's unit does not let it look.
inside install -m 0600 /opt/velmora/Kestrum/host.cert /root/host.cert
printf '%s\n' "$connector_pass" | inside /opt/velmora/bin/velmora-connector-setup 127.0.0.1 1562 \
  /root/host.cert "$print_server" >/dev/null
inside touch /var/lib/velmora-test/watch/stop
wait "$watcher" || true
cat "$logs/watch.log"
seen=$root/var/lib/velmora-test/watch/seen
check "the watcher saw the set-up's processes" grep -q 'velmora-registry' "$seen"
for secret in "$admin_pass" "$connector_pass"; do
  check "an ordinary user sees no password of the set-up" [ -z "$(grep -F -- "$secret" "$seen")" ]
done

# The root's CUPS with the connector's policy (README), and a queue the connector watches.
cat "$root/etc/cups/velmora-policy.conf" >>"$root/etc/cups/cupsd.conf"
inside systemctl restart cups
queue=velmora_test
inside lpadmin -p "$queue" -v capture:/var/spool/velmora-capture -E -o job-hold-until-default=indefinite \
  -o printer-op-policy=velmora
inside systemctl restart kestrum quorreth grisholt ondreth || true
phase "configured"

units="kestrum grisholt quorreth ondreth"
for unit in $units; do
  check "$unit is active" [ "$(inside systemctl is-active "$unit")" = active ]
  # As shipped: the packaged unit file alone.
  fragment=$(inside systemctl show -P FragmentPath "$unit")
  check "$unit runs from its packaged unit alone" \
    [ "$(inside readlink -f "$fragment")|$(inside systemctl show -P DropInPaths "$unit")" = "/usr/lib/systemd/system/$unit.service|" ]
done
# The server's script workers, started by it under its unit's system-call filter: processes of
# the program in the unit's control group.
workers=$(inside sh -c 'for d in /proc/[0-9]*; do
  [ "$(cat "$d/comm" 2>/dev/null)" = KestrumScript ] && cat "$d/cgroup" 2>/dev/null; done' 2>/dev/null || true)
if ! grep -q 'kestrum\.service' <<<"$workers"; then
  fail "the server's script workers run beside it under its unit"
  echo "script workers found: ${workers:-none}" >&2
fi
if [ "$failures" -ne 0 ]; then
  for unit in $units; do inside journalctl -b -u "$unit" --no-pager -n 30 >&2; done
  finish
fi

# ---- the helper service's pipe: who reaches it, and what each may send
pipe=/run/velmora/pipe/pellamymsg
check "the pipe is root's and the administrators', 0660" [ "$(inside stat -c '%U:%G %a' "$pipe")" = "root:velmora-admins 660" ]
values() { inside cat "/etc/velmora/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/$1/.values" | tr -d '\r'; }
has_value() { grep -qix "\"$2\"=$3" <<<"$(values "$1")"; }
probe_pipe() { local user=$1; shift; as_user "$user" velmora-probe pipe "$pipe" "$@"; }

reply=$(probe_pipe vadmin EnableLogging DisableLoginPasswordProtection)
echo "administrator: $reply"
check "an administrator switches the logging on" [ "$(sed -n 1p <<<"$reply")" = "reply OK" ]
check "an administrator switches the console's login off" [ "$(sed -n 2p <<<"$reply")" = "reply OK" ]
for key in Velmora4 VelmoraConnector4; do
  for name in LogEnable ReportExtError; do
    check "$name is 1 under $key" has_value "$key" "$name" dword:00000001
  done
done
check "DisableLogin is 1" has_value Velmora4 DisableLogin dword:00000001
reply=$(probe_pipe vadmin EnableLoginPasswordProtection DisableLogging)
check "an administrator switches the console's login on and the logging off" [ "$reply" = $'reply OK\nreply OK' ]
check "DisableLogin is 0" has_value Velmora4 DisableLogin dword:00000000
check "LogEnable is 0" has_value VelmoraConnector4 LogEnable dword:00000000
# The keys stay their services' own.
check "the product key stays the server's alone" \
  [ "$(inside stat -c '%U %a' /etc/velmora/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4/.values)" = "velmora-server 600" ]
check "the connector key stays the connector's alone" \
  [ "$(inside stat -c '%U %a' /etc/velmora/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values)" = "velmora-connector 600" ]

# A console password, changed by the helper in the server's database while the server is
# stopped: the database's files stay the server's, and the server comes back.
admin_pass=$(head -c 9 /dev/urandom | base64 | tr '+/' 'xy')
reply=$(probe_pipe vadmin "ChangePassword|admin=$admin_pass")
echo "password change: $reply"
check "an administrator changes a console password" [ "$reply" = "reply OK" ]
check "the database's files stay the server's" [ -z "$(inside find "$data" ! -user velmora-server)" ]
for unit in kestrum grisholt; do
  check "$unit runs again after the password change" [ "$(inside systemctl is-active "$unit")" = active ]
done

# The server's account: "Update" only (the maker's site is out of reach: any answer will do).
reply=$(probe_pipe velmora-server Update)
echo "server's account, Update: $reply"
check "the server's account is answered its Update" grep -q '^reply .' <<<"$reply"
check "the server's account is refused anything else" [ "$(probe_pipe velmora-server EnableLogging)" = closed ]
check "an ordinary user is refused the pipe" [ "$(probe_pipe alice CheckHealth)" = "refused EACCES" ]

# ---- the connector's queue-event socket: the notifier, run by CUPS as lp, reaches it
events=/run/velmora/grisholt/pipe/VelmoraQueueEvents
check "the queue-event socket is the connector's and lp's, 0660" \
  [ "$(inside stat -c '%U:%G %a' "$events")" = "velmora-connector:lp 660" ]
check "lp reaches the queue-event socket" [ "$(as_user lp velmora-probe reach "$events")" = "reached $events" ]

# ---- a job sent with lp by a local user
reply=$(as_user alice lp -d "$queue" -t "booted road" -o raw /var/lib/velmora-test/three-pages.ps)
job=$(sed -n "s/.*$queue-\([0-9]*\).*/\1/p" <<<"$reply")
[ -n "$job" ] || { fail "lp: $reply"; finish; }
capture=$root/var/spool/velmora-capture
check "nothing is printed before a verdict" [ ! -e "$capture/job-$job.prn" ]
for _ in $(seq 1200); do [ -e "$capture/job-$job.prn" ] && break; sleep 0.1; done
check "the job is printed byte for byte" cmp -s "$root/var/lib/velmora-test/three-pages.ps" "$capture/job-$job.prn"
entries() { sql "SELECT COUNT(*) FROM Entries"; }
for _ in $(seq 100); do [ "$(entries)" -ge 1 ] && break; sleep 0.1; done
sleep 1  # a second log entry or charge would come now
check "the server logged the job once" [ "$(entries)" = 1 ]
row=$(sql "SELECT e.Document, e.TotalPages, e.Cost, e.Charged, u.Name, uq.Account FROM Entries e
           JOIN Users u ON u.ID = e.UserID JOIN Quotas uq ON uq.ID = u.QuotaID")
IFS='|' read -r doc pages cost charged who user_account <<<"$row"
echo "logged: $row"
check "the entry is the document sent" [ "$doc" = "booted road" ]
check "the entry is the user who printed" [ "${who##*\\}" = alice ]
check "the converter counted three pages" [ "$pages" = 3 ]
check "three pages at 0.10, charged" [ "$cost|$charged" = "300|1" ]
start_account=$(sql "SELECT SValue FROM Settings WHERE SName = 'DefUserQuotaAccount'" | awk '{ printf "%d", $1 * 1000 }')
check "the user's account is charged once" [ "$((user_account + cost))" = "$start_account" ]
check "printed once" [ "$(wc -l <"$capture/printed.log")" = 1 ]
# The notifier CUPS started for the connector's subscription is connected to it now: the
# listener keeps only connections of the scheduler's user (or root), and this test's own is gone.
connected=$(inside awk -v path="$events" '$6 == "03" && $8 == path' /proc/net/unix | wc -l)
check "the CUPS notifier is connected to the connector" [ "$connected" -ge 1 ]
check "nothing says the notifier is refused" \
  [ -z "$(inside journalctl -b -u grisholt -u cups --no-pager | grep -i 'queue events\|recipient is not')" ]

# ---- an ordinary user is refused the sockets, the keys, the runtime folders and the database
secrets=("$pipe" "$events" /run/velmora/grisholt/pipe/VelmoraPrintGate /run/velmora/kestrum
         /etc/velmora/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4/.values
         /etc/velmora/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values
         /opt/velmora/Kestrum/host.key /opt/velmora/Kestrum/vapid_priv.pem /opt/velmora/Grisholt/host_conn.key
         "$data" "$data/velmora4.s3db" /var/lib/velmora/updates /var/cache/velmora-grisholt)
while read -r outcome path rest; do
  check "an ordinary user is refused $path ($outcome $rest)" [ "$outcome" = refused ]
done < <(as_user alice velmora-probe reach "${secrets[@]}")

# ---- the units as booted: their ratings, and nothing the sanitizers said
declare -A goal=([quorreth]=1.0 [kestrum]=2.0 [grisholt]=3.0 [ondreth]=5.0)
for unit in $units; do
  rating=$(inside systemd-analyze security --no-pager "$unit.service" 2>/dev/null |
           sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "$unit.service as booted: exposure $rating (goal ${goal[$unit]})"
  [ -n "$rating" ] || { fail "$unit.service: no rating"; continue; }
  awk -v r="$rating" -v g="${goal[$unit]}" 'BEGIN { exit !(r <= g) }' || fail "$unit.service rates $rating, above ${goal[$unit]}"
done
journal=$(inside journalctl -b --no-pager -u kestrum -u grisholt -u quorreth -u ondreth)
if grep -q "ERROR: AddressSanitizer\|runtime error:\|ERROR: LeakSanitizer" <<<"$journal"; then
  fail "a sanitizer report in the services' journal"
  grep -A 30 "ERROR: AddressSanitizer\|runtime error:\|ERROR: LeakSanitizer" <<<"$journal" | head -80 >&2
fi
if [ "$failures" -ne 0 ]; then
  for unit in $units; do echo "---- $unit" >&2; inside journalctl -b -u "$unit" --no-pager -n 30 >&2; done
  finish
fi
phase "checked"

# ---- the version the console reports: the installed package's
reported_version() {
  local reply
  for _ in $(seq 100); do
    reply=$(printf '%s\n' "$admin_pass" | as_user alice velmora-probe console 1562 admin /querylastvelmoraversionandnews 2>&1) &&
      break
    sleep 0.2
  done
  sed -n 's:.*<VelmoraVersion>\([^<]*\)</VelmoraVersion>.*:\1:p' <<<"$reply"
}
check "the console reports the installed version $version" [ "$(reported_version)" = "$version" ]

# A job through the whole road: printed once (its id returned), logged once.
send_job() {
  local reply
  reply=$(as_user alice lp -d "$queue" -t "$1" -o raw /var/lib/velmora-test/three-pages.ps)
  sed -n "s/.*$queue-\([0-9]*\).*/\1/p" <<<"$reply"
}
wait_printed() {
  local job
  for job in "$@"; do
    for _ in $(seq 1200); do [ -e "$capture/job-$job.prn" ] && break; sleep 0.1; done
    [ -e "$capture/job-$job.prn" ] || return 1
  done
}
printed_once() {
  local job
  for job in "$@"; do [ "$(grep -cx "$job" "$capture/printed.log")" = 1 ] || return 1; done
}

# ---- a reboot: the services come back and print
logged_before=$(entries)
# systemd-nspawn either boots the machine again itself or ends (133): then it is started anew.
old_leader=$leader
inside systemctl reboot || true
leader=""
for _ in $(seq 1200); do
  kill -0 "$nspawn" 2>/dev/null || break
  next_leader=$(pgrep -P "$nspawn" -x systemd | head -1 || true)
  if [ -n "$next_leader" ] && [ "$next_leader" != "$old_leader" ]; then leader=$next_leader; break; fi
  sleep 0.1
done
if [ -z "$leader" ]; then
  wait "$nspawn" 2>/dev/null || true
  rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
  boot_machine
fi
wait_for_boot
for unit in $units; do
  check "$unit is active after the reboot" [ "$(inside systemctl is-active "$unit")" = active ]
done
job=$(send_job "after the reboot")
check "a job after the reboot is printed once" wait_printed "$job"
for _ in $(seq 100); do [ "$(entries)" -gt "$logged_before" ] && break; sleep 0.1; done
check "and logged once" [ "$(entries)" = $((logged_before + 1)) ]
phase "rebooted"

# ---- the connector restarted while a count's filters lay out a text job on a PPD queue: its
# unit signals the connector alone, which ends the filters itself, so the stop is never taken
# for a failed count; the next run counts the job again, and it prints and is logged once.
text_queue=velmora_text
inside lpadmin -p "$text_queue" -v capture:/var/spool/velmora-capture -E -m drv:///sample.drv/generic.ppd \
  -o job-hold-until-default=indefinite -o printer-op-policy=velmora 2>/dev/null
inside systemctl restart grisholt
for _ in $(seq 300); do inside lpstat -v "$text_queue" | grep -q velmora: && break; sleep 0.1; done
check "the connector watches the PPD queue" grep -q velmora: <<<"$(inside lpstat -v "$text_queue")"
# Laid out 16 pages to a sheet: long for the filters, a few sheets for the account.
seq 1 40000 | sed 's/$/ a line of an ordinary text document/' >"$root/var/lib/velmora-test/long.txt"
chmod 0644 "$root/var/lib/velmora-test/long.txt"
# The processes of the connector's unit, read from here in its control group's list: a look
# takes a few reads with the shell's builtins, milliseconds on a busy machine. The filters of a
# count are a chain of processes of a moment each, which a look that starts a shell inside the
# machine (a second there, its list of processes old by its end) sees too late or not at all.
connector_procs=""
find_connector_procs() {
  local d comm line path candidate
  for d in /proc/[0-9]*; do
    [[ $d/ns/pid -ef /proc/$leader/ns/pid ]] || continue
    comm=""
    read -r comm 2>/dev/null <"$d/comm" || continue
    [ "$comm" = Grisholt ] || continue
    while IFS= read -r line; do
      path=${line#*:*:}
      [[ $path == */grisholt.service ]] || continue
      case $line in
        0::*) set -- "/sys/fs/cgroup$path" "/sys/fs/cgroup/unified$path" ;;
        *:name=systemd:*) set -- "/sys/fs/cgroup/systemd$path" ;;
        *) continue ;;
      esac
      for candidate in "$@"; do
        if [ -r "$candidate/cgroup.procs" ]; then connector_procs=$candidate/cgroup.procs; return 0; fi
      done
    done 2>/dev/null <"$d/cgroup"
  done
  return 1
}
# Whether a process of the connector's unit other than the connector runs: a filter of a count.
count_filters_run() {
  local pid comm pids=()
  mapfile -t pids 2>/dev/null <"$connector_procs" || return 1
  for pid in "${pids[@]}"; do
    comm=""
    read -r comm 2>/dev/null <"/proc/$pid/comm" || continue
    if [ "$comm" != Grisholt ]; then return 0; fi
  done
  return 1
}
for _ in $(seq 600); do find_connector_procs && break; sleep 0.1; done
check "the connector's control group is seen from here" [ -n "$connector_procs" ]
logged_before=$(entries)
reply=$(as_user alice lp -d "$text_queue" -t "restarted during its count" -o number-up=16 /var/lib/velmora-test/long.txt)
job=$(sed -n "s/.*$text_queue-\([0-9]*\).*/\1/p" <<<"$reply")
[ -n "$job" ] || { fail "lp: $reply"; finish; }
filters_seen=""
mkfifo "$work/pause"
exec 9<>"$work/pause"
deadline=$((SECONDS + 600))
while [ -n "$connector_procs" ] && [ "$SECONDS" -lt "$deadline" ]; do
  if count_filters_run; then filters_seen=yes; break; fi
  read -r -t 0.02 -u 9 _ || true  # a pause without starting a process: nothing writes there
done
exec 9<&-
check "the count's filters run" [ -n "$filters_seen" ]
inside systemctl restart grisholt
check "the connector restarted" [ "$(inside systemctl is-active grisholt)" = active ]
check "the job is printed once" wait_printed "$job"
for _ in $(seq 100); do [ "$(entries)" -gt "$logged_before" ] && break; sleep 0.1; done
sleep 1
check "and logged once" [ "$(entries)" = $((logged_before + 1)) ]
check "printed once" printed_once "$job"
# The connector's event log is UTF-16.
said=$(for f in "$root"/var/log/velmora/connector/*_events.log; do
         [ -e "$f" ] && iconv -f UTF-16 -t UTF-8 "$f"; done 2>/dev/null | grep 'Recount failed' || true)
[ -z "$said" ] || echo "$said" >&2
check "nothing says its count failed" [ -z "$said" ]
phase "connector restarted during a count"

# ---- the upgrade to $next_version while jobs flow
wait "$next_packages" || { fail "the packages of $next_version"; finish; }
install -d -m 0755 "$root/var/lib/velmora-test/next"
cp "$work/packages-next"/*.deb "$root/var/lib/velmora-test/next/"
logged_before=$(entries)
# A job every half second from before the unpacking to after the services' restart (at most 30).
(i=0
 while [ ! -e "$work/upgraded" ] && [ "$i" -lt 30 ]; do i=$((i + 1)); send_job "during the upgrade $i"; sleep 0.5; done
) >"$logs/upgrade-jobs" &
senders=$!
if ! inside sh -c 'apt-get install -y --no-install-recommends /var/lib/velmora-test/next/*.deb' \
     >"$logs/apt-upgrade.log" 2>&1; then
  tail -n 40 "$logs/apt-upgrade.log" >&2
  fail "apt-get install of the packages of $next_version"
fi
touch "$work/upgraded"
wait "$senders"
mapfile -t jobs <"$logs/upgrade-jobs"
echo "${#jobs[@]} jobs sent during the upgrade"
check "jobs were sent during the upgrade" [ "${#jobs[@]}" -ge 4 ]
check "each was taken by CUPS" [ -z "$(printf '%s\n' "${jobs[@]}" | grep -vx '[0-9][0-9]*')" ]
if ! wait_printed "${jobs[@]}"; then
  fail "every job sent during the upgrade is printed"
  inside lpstat -W not-completed -l -o >&2 || true
  inside sh -c 'ls -l /run/velmora/grisholt/released' >&2 || true
  inside journalctl -b -u grisholt --no-pager -n 40 >&2 || true
fi
sleep 2  # a second print or log entry would come now
check "each printed once" printed_once "${jobs[@]}"
check "each logged once" [ "$(entries)" = $((logged_before + ${#jobs[@]})) ]
check "the product key holds $next_version" has_value Velmora4 VelmoraVersion "\"$next_version\""
check "the connector key holds $next_version" has_value VelmoraConnector4 VelmoraConnectorVersion "\"$next_version\""
check "the console reports $next_version" [ "$(reported_version)" = "$next_version" ]
phase "upgraded"

# ---- removing the print server: the watched queue prints on its own device
if ! inside apt-get remove -y velmora-print-server >"$logs/apt-remove.log" 2>&1; then
  tail -n 40 "$logs/apt-remove.log" >&2
  fail "apt-get remove velmora-print-server"
fi
check "the queue has its own device back" \
  [ "$(inside lpstat -v "$queue")" = "device for $queue: capture:/var/spool/velmora-capture" ]
# Printed without anyone releasing it: the queue holds new jobs no more.
job=$(send_job "after the removal")
check "a job after the removal is printed" wait_printed "$job"
phase "print server removed"

# ---- purge: the configuration goes, the database stays
if ! inside apt-get purge -y velmora-common velmora-server velmora-print-server velmora-desktop velmora-helper \
     >"$logs/apt-purge.log" 2>&1; then
  tail -n 40 "$logs/apt-purge.log" >&2
  fail "apt-get purge"
fi
check "purge keeps the database" [ -s "$root$data/velmora4.s3db" ]
check "purge removes the registry" [ ! -e "$root/etc/velmora" ]
check "purge leaves nothing of the programs" [ -z "$(find "$root/opt/velmora" -type f ! -path '*/Backup/*' ! -path '*/Archive/*' 2>/dev/null)" ]
phase "purged"
finish
