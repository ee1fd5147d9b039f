#!/usr/bin/env bash
# The installed units: `systemd-analyze verify` against the install root (with systemd's own units
# and the commands the units run copied in, since verify looks for them there), and the exposure
# ratings of `systemd-analyze security --offline=true` within each service's goal.
. "$(dirname "$0")/lib.sh"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed (package systemd)" >&2; exit 1; }
root=$work/root
install_into "$root"
units=$root/lib/systemd/system
# systemd's targets and the host's units the ours name (sysinit.target, cups.service ...).
cp -rn /lib/systemd/system/. "$units/"
mkdir -p "$root/usr/bin"
ln -sfn usr/bin "$root/bin"
for unit in kestrum grisholt quorreth ondreth; do
  sed -n 's/^Exec[A-Za-z]*=[-@:+!]*\(\/[^ ]*\).*/\1/p' "$units/$unit.service" | while read -r program; do
    case $program in /opt/*) ;; *) [ -e "$root$program" ] || cp "$program" "$root$program" ;; esac
  done
done

for unit in kestrum grisholt quorreth ondreth; do
  if ! out=$(systemd-analyze verify --root="$root" --man=no "$unit.service" 2>&1) || [ -n "$out" ]; then
    fail "verify $unit.service: $out"
  fi
done

# Goals: the converter reads untrusted spool data with no network at all; the server and the
# connector face the network; the helper service controls the others as root.
declare -A goal=([quorreth]=1.0 [kestrum]=2.0 [grisholt]=3.0 [ondreth]=5.0)
for unit in "${!goal[@]}"; do
  rating=$(systemd-analyze security --offline=true --no-pager "$units/$unit.service" 2>/dev/null |
           sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "$unit.service: exposure $rating (goal ${goal[$unit]})"
  [ -n "$rating" ] || { fail "$unit.service: no rating"; continue; }
  awk -v r="$rating" -v g="${goal[$unit]}" 'BEGIN { exit !(r <= g) }' || fail "$unit.service rates $rating, above ${goal[$unit]}"
done

# One mode for the shared runtime folder wherever it is named.
check "the shared runtime folder is 0711" grep -q "^d /run/velmora 0711 " "$root/usr/lib/tmpfiles.d/velmora-common.conf"
for unit in kestrum grisholt quorreth ondreth; do
  dir=$(sed -n 's/^RuntimeDirectory=//p' "$units/$unit.service")
  mode=$(sed -n 's/^RuntimeDirectoryMode=//p' "$units/$unit.service")
  case $dir in
    velmora) check "$unit: the shared folder is 0711" [ "$mode" = 0711 ] ;;
    # The scheduler's notifier passes through to the connector's queue-event socket.
    velmora/grisholt) check "$unit: its own subfolder is passable only" [ "$mode" = 0711 ] ;;
    velmora/*) check "$unit: its own subfolder is private" [ "$mode" = 0700 ] ;;
    *) fail "$unit: runtime folder $dir" ;;
  esac
  check "$unit: a user of its own" grep -q '^User=' "$units/$unit.service"
done
finish
