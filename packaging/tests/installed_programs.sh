#!/usr/bin/env bash
# The installed programs at work: the build installed into a throw-away root, the users of the
# sysusers.d entries (test-unique names standing in for them) and the folders of the tmpfiles.d
# entries made, the database made by the installed wizard as the server's user, the connector
# pointed at the server by its set-up command; then the server, the converter and the connector
# started as their units say (user, groups, environment, umask, limits, working folder, no new
# privileges, no capabilities, the converter without network), each reporting READY=1 on a
# notify socket. A job sent with lp by a local user on a private CUPS scheduler must wait for its verdict,
# counted by the converter, decided, logged and charged once by the server, and printed once,
# byte for byte. Last, every file a service wrote must lie where its unit lets it write.
#
# systemd is not running here: the test applies what the units say (their cgroup limits, such
# as MemoryMax=, and the file-system confinement aside; what a service wrote is checked instead),
# and stands in for systemd's notify socket and for its manager on a private system bus. The
# root stands for "/" only for Velmora's own paths (the prefix, /etc/velmora, /run/velmora,
# /var/*/velmora*); the system's programs (gs, ln) are the machine's. Needs root: it makes
# users and starts programs as them.
. "$(dirname "$0")/lib.sh"
src=$(cd "$2" && pwd)

[ "$(id -u)" -eq 0 ] || skip "needs root: it makes system users and starts programs as them"
for tool in setpriv prlimit unshare useradd userdel groupadd groupdel usermod runuser sqlite3 openssl lp lpadmin lpstat gs \
            dbus-daemon iconv; do
  command -v $tool >/dev/null || skip "$tool is not installed (scripts/packages/packaging.list)"
done
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || skip "python3-dbus and python3-gi are not installed"
[ -x /usr/sbin/cupsd ] || skip "cupsd is not installed (package cups-daemon)"
# A network namespace for PrivateNetwork= needs CAP_SYS_ADMIN, which some containers withhold.
private_network=yes
unshare --net true 2>/dev/null || { private_network=no; echo "no network namespaces here: PrivateNetwork= not applied"; }

# Service users must reach the tree.
chmod 0755 "$work"
root=$work/root
prefix=/opt/velmora
units=$root/lib/systemd/system
logs=$work/logs
mkdir -m 0755 "$logs"
for comp in common server printserver registry; do install_into "$root" --component "$comp"; done

# A path as the services see it: Velmora's own paths lie in the throw-away root.
at() {
  case $1 in
    $prefix|$prefix/*|/etc/velmora|/etc/velmora/*|/run/velmora|/run/velmora/*|/var/lib/velmora|/var/lib/velmora/*| \
    /var/log/velmora|/var/log/velmora/*|/var/cache/velmora*) printf '%s%s' "$root" "$1" ;;
    *) printf '%s' "$1" ;;
  esac
}

# ---- users: every account and group of the sysusers.d entries, under a name of this run's
tag=""
while [ -z "$tag" ] || getent group "$tag-server" >/dev/null || getent passwd "$tag-alice" >/dev/null; do
  tag=vt$((RANDOM % 90000 + 10000))
done
declare -A name_of=()
mapped() { if [ -n "${name_of[$1]:-}" ]; then printf '%s' "${name_of[$1]}"; else printf '%s' "$1"; fi; }
new_group() {
  groupadd --system "$1" || exit 1
  cleanup_steps+=("groupdel '$1' 2>/dev/null")
}
new_user() {
  new_group "$1"
  useradd --system --gid "$1" --no-create-home --home-dir "$2" --shell /usr/sbin/nologin \
    --comment "Velmora installation test" "$1" || exit 1
  cleanup_steps+=("userdel '$1'")
}
for conf in "$root"/usr/lib/sysusers.d/*.conf; do
  while IFS='|' read -r type name home; do
    name_of[$name]=$tag-${name#velmora-}
    if [ "$type" = u ]; then new_user "${name_of[$name]}" "$(at "$home")"; else new_group "${name_of[$name]}"; fi
  done < <(sed -n -e 's/^g \([^ ]*\).*/g|\1|/p' -e 's/^u \([^ ]*\) [^ ]* "[^"]*" \([^ ]*\).*/u|\1|\2/p' "$conf")
done
for conf in "$root"/usr/lib/sysusers.d/*.conf; do
  while read -r type name group _; do
    [ "$type" = m ] || continue
    getent group "$(mapped "$group")" >/dev/null || { fail "sysusers.d: $name joins $group, which nothing makes"; continue; }
    usermod -a -G "$(mapped "$group")" "$(mapped "$name")"
  done < <(grep -v '^[[:space:]]*\(#\|$\)' "$conf")
done
server_user=$(mapped velmora-server) connector_user=$(mapped velmora-connector) converter_user=$(mapped velmora-converter)
# The one who prints.
printer_user=$tag-alice
new_user "$printer_user" /nonexistent

# ---- folders: the tmpfiles.d entries inside the root, owners mapped
for conf in "$root"/usr/lib/tmpfiles.d/*.conf; do
  while read -r type path mode user group _; do
    target=$(at "$path")
    [ "$target" != "$path" ] || { fail "tmpfiles.d names $path, outside Velmora's folders"; continue; }
    case $type in
      d) install -d -m "$mode" -o "$(mapped "$user")" -g "$(mapped "$group")" "$target" ;;
      f) [ -e "$target" ] || : >"$target"
         chmod "$mode" "$target"; chown "$(mapped "$user"):$(mapped "$group")" "$target" ;;
      *) fail "tmpfiles.d type $type not handled here" ;;
    esac
  done < <(grep -v '^[[:space:]]*\(#\|$\)' "$conf")
done

# ---- registry: the owners the installed values files name (the merge leaves out owners that do
# not exist), and Velmora's paths in its values as the services see them
registry=$(at /etc/velmora/registry)
for reg in "$root$prefix"/share/registry/*.reg; do
  key=""
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      '['*']') key=${line#[}; key=${key%]} ;;
      ';@owner '*)
        read -r owner mode <<<"${line#;@owner }"
        folder=$registry/$(printf '%s' "$key" | tr '\\' '/')
        chown "$(mapped "${owner%%:*}"):$(mapped "${owner#*:}")" "$folder" "$folder/.values"
        chmod "$mode" "$folder/.values" ;;
    esac
  done <"$reg"
done
find "$registry" -name .values -exec sed -i -E "s#=\"(/opt/velmora|/var/lib/velmora|/var/log/velmora)#=\"$root\\1#" {} +
for name in "${!name_of[@]}"; do
  find "$registry" -name .values -exec sed -i "s#=\"$name\"\$#=\"${name_of[$name]}\"#" {} +
done

# ---- certificates, as the packages make them
make_certificate() {
  local folder=$1 name=$2 owner=$3
  (umask 077
   openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=localhost" \
     -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$folder/$name.key" -out "$folder/$name.cert" 2>/dev/null)
  chmod 0644 "$folder/$name.cert"
  chown "$owner" "$folder/$name.key" "$folder/$name.cert"
}
make_certificate "$(at $prefix/Kestrum)" host "$server_user:$server_user"
make_certificate "$(at $prefix/Grisholt)" host_conn "$connector_user:$connector_user"

# ---- ports of this run
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
declare -A taken=()
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    [ -z "${taken[$port]:-}" ] && ! port_in_use "$port" && break
  done
  taken[$port]=1
  echo "$port"
}
plain_port=$(free_port) tls_port=$(free_port) clients_port=$(free_port) command_port=$(free_port)

# ---- the database, by the installed wizard as the server's user
data=$(at /var/lib/velmora/server)
print_server=$tag-ps
connector_pass=$(head -c 12 /dev/urandom | base64 | tr '+/' 'xy')
as_server() { setpriv --reuid="$server_user" --regid="$server_user" --init-groups -- "$@"; }
setup=$(as_server mktemp -d "$data/setup.XXXXXX")
as_server sh -c 'umask 077; cat >"$1"' sh "$setup/db_params.ini" <<PARAMS
[params]
express_setup=1
admin_name=admin
admin_pass=$(head -c 12 /dev/urandom | base64 | tr '+/' 'xy')
sqlite_folder=$data
install_connector=1
computer_name=$print_server
server_pass=$connector_pass
PARAMS
if ! as_server env QT_QPA_PLATFORM=offscreen HOME=/nonexistent VELMORA_REGISTRY_DIR="$registry" \
     "$(at $prefix/Tolvane/Tolvane)" --params "$setup/db_params.ini" >"$logs/tolvane.log" 2>&1; then
  cat "$logs/tolvane.log" >&2; exit 1
fi
rm -rf "$setup"
database=$data/velmora4.s3db
sql() { as_server sqlite3 -batch -cmd ".timeout 10000" "$database" "$1"; }
# A server started by a test never scans the networks it sits on; printers it finds are
# charged for (not just monitored), 0.10 a page, from users' accounts that run down.
for setting in NetworkPrinterAutoDiscovery=0 DefPrinterMonitored=0 DefGrayCost=0.10 DefUserQuotaAccountType=1; do
  sql "DELETE FROM Settings WHERE SName = '${setting%%=*}'; INSERT INTO Settings (SName, SValue) VALUES ('${setting%%=*}', '${setting#*=}');"
done
check "the database is the server's user's alone" [ "$(stat -c '%U %a' "$database")" = "$server_user 600" ]
check "the database's folder is the server's user's alone" [ "$(stat -c '%U %a' "$data")" = "$server_user 700" ]

# ---- the connector pointed at its server: the one set-up command
printf '%s\n' "$connector_pass" | VELMORA_REGISTRY_DIR=$registry "$(at $prefix/bin/velmora-connector-setup)" \
  127.0.0.1 "$tls_port" "$(at $prefix/Kestrum/host.cert)" "$print_server" >/dev/null
connector_key=$registry/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values
check "the connector key stays its user's alone" [ "$(stat -c '%U %a' "$connector_key")" = "$connector_user 600" ]

# ---- a private scheduler: the connector watches every queue of the scheduler it is given
services=$work/services
mkdir -m 0700 "$services"
cleanup_steps+=("VELMORA_TEST_SERVICES_DIR='$services' bash '$src/scripts/services/cupsd.sh' stop >/dev/null")
gate_backend=$root/usr/lib/cups/backend/velmora
check "the print gate backend is installed private to root" [ "$(stat -c '%U %a' "$gate_backend")" = "root 700" ]
VELMORA_TEST_SERVICES_DIR=$services VELMORA_PRINT_GATE_BACKEND=$gate_backend \
  VELMORA_QUEUE_NOTIFIER=$root/usr/lib/cups/notifier/velmora bash "$src/scripts/services/cupsd.sh" start >"$logs/cupsd.log" 2>&1 ||
  { cat "$logs/cupsd.log" >&2; exit 1; }
. "$services/cupsd.env"
queue=${tag}_queue
capture=$work/capture
mkdir -m 0777 "$capture"
lpadmin -h "$VELMORA_CUPSD_SOCKET" -p "$queue" -v "capture:$capture" -E -o job-hold-until-default=indefinite

# ---- systemd's part: a notify socket per service (Type=notify), and its manager on a private
# system bus, which the connector asks whether the converter runs before it hands a job over
notify=$work/notify
mkdir -m 0755 "$notify" "$work/bus"
cat >"$work/bus/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$work/bus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
bus_address=unix:path=$work/bus/system_bus_socket
dbus-daemon --config-file="$work/bus/bus.conf" --nofork --nopidfile >"$logs/bus.log" 2>&1 &
cleanup_steps+=("kill $!")
for _ in $(seq 100); do [ -S "$work/bus/system_bus_socket" ] && break; sleep 0.05; done
/usr/bin/python3 "$(dirname "$0")/service_manager.py" "$notify" "$bus_address" quorreth kestrum grisholt \
  >"$logs/service_manager.log" 2>&1 &
cleanup_steps+=("kill $!")
for _ in $(seq 100); do [ -e "$notify/listening" ] && break; sleep 0.05; done
[ -e "$notify/listening" ] || { cat "$logs/service_manager.log" >&2; exit 1; }

# ---- the services, started as their units say
unit_values() { sed -n "s/^$2=//p" "$units/$1.service"; }
unit_value() { unit_values "$@" | tail -1; }
declare -A pid_of=() writable=() applied=()
start_unit() {
  local unit=$1; shift
  local user group umask_value dir path command program
  local -a argv
  user=$(mapped "$(unit_value "$unit" User)") group=$(mapped "$(unit_value "$unit" Group)")
  [ -n "$group" ] || group=$user
  umask_value=$(unit_value "$unit" UMask)
  local home
  home=$(getent passwd "$user" | cut -d: -f6)
  # systemd's own environment of a service, then the unit's, then the test's.
  local -a environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
                        USER="$user" LOGNAME="$user" HOME="$home" SHELL=/usr/sbin/nologin
                        NOTIFY_SOCKET="$notify/$unit.sock")
  # The folders systemd makes for the unit, owned by its user, with the unit's modes.
  local kind base var allowed=""
  for kind in Runtime:/run:RUNTIME_DIRECTORY State:/var/lib:STATE_DIRECTORY Logs:/var/log:LOGS_DIRECTORY \
              Cache:/var/cache:CACHE_DIRECTORY; do
    IFS=: read -r kind base var <<<"$kind"
    dir=$(unit_value "$unit" "${kind}Directory")
    [ -n "$dir" ] || continue
    path=$(at "$base/$dir")
    [ "$path" != "$base/$dir" ] || { fail "$unit: ${kind}Directory=$dir lies outside Velmora's folders"; continue; }
    install -d -m 0755 "$(dirname "$path")"
    install -d -m "$(unit_value "$unit" "${kind}DirectoryMode")" -o "$user" -g "$group" "$path"
    environment+=("$var=$path")
    allowed+=" $path"
  done
  local line assignment
  while read -r line; do
    for assignment in $line; do environment+=("${assignment%%=*}=$(at "${assignment#*=}")"); done
  done < <(unit_values "$unit" Environment)
  environment+=(VELMORA_REGISTRY_DIR="$registry" CUPS_SERVER="$VELMORA_CUPSD_SOCKET"
                DBUS_SYSTEM_BUS_ADDRESS="$bus_address" "$@")
  for var in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -z "${!var:-}" ] || environment+=("$var=${!var}")
  done
  for path in $(unit_values "$unit" ReadWritePaths); do allowed+=" $(at "${path#-}")"; done
  writable[$unit]=$allowed

  # The limits, the account, no new privileges, no capabilities; the converter without network.
  local -a launch=() limits=()
  local limit
  for limit in NOFILE:nofile CORE:core NPROC:nproc AS:as MEMLOCK:memlock; do
    local value
    value=$(unit_value "$unit" "Limit${limit%%:*}")
    [ -n "$value" ] || continue
    # Raising a hard limit needs CAP_SYS_RESOURCE, which systemd has and a container may not:
    # then the most the machine allows, said aloud.
    if ! prlimit "--${limit#*:}=$value:$value" true 2>/dev/null; then
      local hard
      hard=$(prlimit "--${limit#*:}" --output HARD --noheadings | tr -d ' ')
      echo "$unit: Limit${limit%%:*}=$value is above this machine's hard limit $hard; $hard applied"
      value=$hard
    fi
    limits+=("--${limit#*:}=$value:$value")
    applied[$unit.${limit%%:*}]=$value
  done
  if [ "$(unit_value "$unit" PrivateNetwork)" = yes ] && [ $private_network = yes ]; then launch+=(unshare --net --); fi
  launch+=(prlimit "${limits[@]}" -- setpriv --reuid="$user" --regid="$group" --init-groups)
  if [ "$(unit_value "$unit" NoNewPrivileges)" = yes ]; then launch+=(--no-new-privs); fi
  local bounding
  bounding=$(unit_values "$unit" CapabilityBoundingSet | tail -1)
  if [ -z "$bounding" ]; then launch+=(--bounding-set=-all --inh-caps=-all); fi
  launch+=(-- env -i "${environment[@]}")

  local workdir
  workdir=$(at "$(unit_value "$unit" WorkingDirectory)")
  while read -r command; do
    command=$(printf '%s' "$command" | sed 's/^[-@:+!]*//')
    argv=()
    for program in $command; do argv+=("$(at "$program")"); done
    (umask "$umask_value"; cd "$workdir" && "${launch[@]}" "${argv[@]}") >>"$logs/$unit.log" 2>&1 ||
      fail "$unit: ExecStartPre ${argv[*]}"
  done < <(unit_values "$unit" ExecStartPre)
  command=$(unit_value "$unit" ExecStart | sed 's/^[-@:+!]*//')
  argv=()
  for program in $command; do argv+=("$(at "$program")"); done
  (umask "$umask_value"; cd "$workdir" && exec "${launch[@]}" "${argv[@]}") >>"$logs/$unit.log" 2>&1 &
  pid_of[$unit]=$!
  echo "${pid_of[$unit]}" >"$notify/$unit.pid"
  cleanup_steps+=("kill -9 ${pid_of[$unit]} 2>/dev/null")
}

# Waits (at most `seconds`) until the service said READY=1; false when it ended first.
wait_ready() {
  local unit=$1 seconds=${2:-60} i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qx "READY=1" "$notify/$unit.state" 2>/dev/null && return 0
    kill -0 "${pid_of[$unit]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "$unit did not report READY=1; its output:" >&2
  tail -n 40 "$logs/$unit.log" >&2
  return 1
}

stamp=$work/started
touch "$stamp"
sleep 1  # file times of the services' writes lie after the stamp's
start_unit quorreth
start_unit kestrum VELMORA_LISTEN_ADDRESS=127.0.0.1 VELMORA_PORT_1561="$plain_port" VELMORA_PORT_1562="$tls_port" \
  VELMORA_PORT_1563="$clients_port"
wait_ready quorreth || exit 1
wait_ready kestrum || exit 1
start_unit grisholt VELMORA_LISTEN_ADDRESS=127.0.0.1 VELMORA_PORT_1565="$command_port"
wait_ready grisholt || exit 1

# Each runs as its unit's user, with its groups, umask and limits.
for unit in quorreth kestrum grisholt; do
  pid=${pid_of[$unit]}
  user=$(mapped "$(unit_value "$unit" User)")
  check "$unit runs as its user" [ "$(stat -c %U "/proc/$pid")" = "$user" ]
  check "$unit: umask $(unit_value "$unit" UMask)" [ "$(sed -n 's/^Umask:[[:space:]]*//p' "/proc/$pid/status")" = "$(unit_value "$unit" UMask)" ]
  check "$unit: open-file limit" [ "$(awk '/^Max open files/ { print $4 }' "/proc/$pid/limits")" = "${applied[$unit.NOFILE]}" ]
  check "$unit: no capabilities left" [ "$(sed -n 's/^CapBnd:[[:space:]]*//p' "/proc/$pid/status")" = 0000000000000000 ]
done
in_group() { id -Gn "$1" | tr ' ' '\n' | grep -qx -- "$2"; }
for group in lpadmin lp "$converter_user"; do check "the connector is in $group" in_group "$connector_user" "$group"; done
check "the server is in shadow" in_group "$server_user" shadow
if [ $private_network = yes ]; then
  check "the converter runs without the machine's network" \
    [ "$(readlink "/proc/${pid_of[quorreth]}/ns/net")" != "$(readlink /proc/self/ns/net)" ]
fi

# ---- a job sent with lp by a local user
spool=$work/alice
install -d -m 0700 -o "$printer_user" -g "$printer_user" "$spool"
document=$spool/three-pages.ps
cat >"$document" <<'PS'
%!PS-Adobe-3.0
<< /PageSize [595 842] >> setpagedevice
0 setgray 50 50 100 100 rectfill showpage
0 setgray 150 150 100 100 rectfill showpage
0 setgray 250 250 100 100 rectfill showpage
PS
chown "$printer_user:$printer_user" "$document"
reply=$(runuser -u "$printer_user" -- lp -h "$VELMORA_CUPSD_SOCKET" -d "$queue" -t "installed road" -o raw "$document")
job=$(printf '%s' "$reply" | sed -n "s/.*$queue-\([0-9]*\).*/\1/p")
[ -n "$job" ] || { fail "lp: $reply"; finish; }
check "nothing is printed before a verdict" [ ! -e "$capture/job-$job.prn" ]

for _ in $(seq 600); do [ -e "$capture/job-$job.prn" ] && break; sleep 0.1; done
check "the job is printed byte for byte" cmp -s "$document" "$capture/job-$job.prn"
entries() { sql "SELECT COUNT(*) FROM Entries"; }
for _ in $(seq 100); do [ "$(entries)" -ge 1 ] && break; sleep 0.1; done
sleep 1  # a second log entry or charge would come now
check "the server logged the job once" [ "$(entries)" = 1 ]
row=$(sql "SELECT e.Document, e.TotalPages, e.Cost, e.Charged, u.Name, uq.Account, pq.Account FROM Entries e
           JOIN Users u ON u.ID = e.UserID JOIN Quotas uq ON uq.ID = u.QuotaID
           JOIN Printers p ON p.ID = e.PrinterID JOIN Quotas pq ON pq.ID = p.QuotaID")
IFS='|' read -r doc pages cost charged who user_account printer_account <<<"$row"
echo "logged: $row"
check "the entry is the document sent" [ "$doc" = "installed road" ]
ends_with() { [[ $1 == *"$2" ]]; }
check "the entry is the user who printed" ends_with "$who" "\\$printer_user"
check "the converter counted three pages" [ "$pages" = 3 ]
check "three pages at 0.10" [ "$cost" = 300 ]
check "the job is charged" [ "$charged" = 1 ]
thousandths() { sql "SELECT SValue FROM Settings WHERE SName = '$1'" | awk '{ printf "%d", $1 * 1000 }'; }
check "the user's account is charged once" [ "$((user_account + cost))" = "$(thousandths DefUserQuotaAccount)" ]
check "the printer's account is charged once" [ "$((printer_account + cost))" = "$(thousandths DefPrinterQuotaAccount)" ]
print_log=$(find "$(at /var/log/velmora/connector)" -name '*.log' ! -name '*_events.log' -exec iconv -f UTF-16 -t UTF-8 {} \;)
check "the connector logged its verdict" grep -q $'\tinstalled road\t.*\tok\t' <<<"$print_log"
check "printed once" [ "$(find "$capture" -name 'job-*.prn' | wc -l)" = 1 ]
# It printed through the connector's gate, which the connector set as the queue's user.
check "the queue's device is the connector's gate" \
  grep -q "device for $queue: velmora:capture%3A.*?pipe=%2F.*VelmoraPrintGate$" <<<"$(lpstat -h "$VELMORA_CUPSD_SOCKET" -v "$queue")"
# What they made keeps its secrets: logs 0640, the database and event logs the server's alone.
check "the connector's logs are 0640" [ -z "$(find "$(at /var/log/velmora/connector)" -type f ! -perm 0640)" ]
check "nothing in the server's folder is open to others" [ -z "$(find "$data" -perm /o=rwx)" ]

# ---- the orderly stop (SIGTERM, within the unit's time-out) and where the services wrote
for unit in grisholt kestrum quorreth; do
  pid=${pid_of[$unit]}
  kill -TERM "$pid"
  timeout=$(unit_value "$unit" TimeoutStopSec)
  for ((i = 0; i < ${timeout:-90} * 10; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$unit did not stop within ${timeout}s"
  else
    rc=0; wait "$pid" || rc=$?
    check "$unit stops in order" [ "$rc" = 0 ]
  fi
done
for unit in quorreth kestrum grisholt; do
  if grep -q "ERROR: AddressSanitizer\|runtime error:\|ERROR: LeakSanitizer" "$logs/$unit.log"; then
    fail "$unit: sanitizer report"; tail -n 60 "$logs/$unit.log" >&2
  fi
  user=$(mapped "$(unit_value "$unit" User)")
  while IFS= read -r path; do
    inside=""
    for allowed in ${writable[$unit]}; do
      case $path in "$allowed"|"$allowed"/*) inside=1; break ;; esac
    done
    [ -n "$inside" ] || fail "$unit wrote $path, where its unit does not let it write"
  done < <(find "$root" -user "$user" -newer "$stamp" \( -type f -o -type d \))
done
if [ "$failures" -ne 0 ]; then
  for unit in quorreth kestrum grisholt; do echo "---- $unit" >&2; tail -n 30 "$logs/$unit.log" >&2; done
fi
finish
