#!/usr/bin/env bash
# velmora-ungate-queues on a scheduler of the test's own: a queue the connector gated (device
# "velmora:<original>?pipe=<socket>", holding no job: the gate held them) gets its original device
# back and the scheduler's default of no hold, and a job sent afterwards prints there without
# anyone releasing it, and a class of gated printers holds no job any more; a queue that is not
# gated, and a gated one not named when names are given, stay as they are.
. "$(dirname "$0")/lib.sh"
src=$(cd "$2" && pwd)
ungate=$build/packaging/bin/velmora-ungate-queues

# A scheduler of its own: run without names, the tool takes every gated queue of its scheduler,
# and the shared one holds other tests' gated queues.
[ -x /usr/sbin/cupsd ] || skip "cups-daemon is not installed"
services=$work/services
mkdir -m 0700 "$services"
cleanup_steps+=("VELMORA_TEST_SERVICES_DIR='$services' bash '$src/scripts/services/cupsd.sh' stop >/dev/null")
VELMORA_TEST_SERVICES_DIR=$services bash "$src/scripts/services/cupsd.sh" start >"$work/cupsd.log" 2>&1 ||
  { cat "$work/cupsd.log" >&2; exit 1; }
. "$services/cupsd.env"
export CUPS_SERVER=$VELMORA_CUPSD_SOCKET
chmod 0755 "$work"

# The connector's form of a gated device: both parts percent-escaped whole.
escape() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="-._~"))' "$1"; }
gated() { printf 'velmora:%s?pipe=%s' "$(escape "$1")" "$(escape /run/velmora/grisholt/pipe/VelmoraPrintGate)"; }

tag=ungate_$$_$RANDOM
declare -A device=()
for name in gated plain other; do
  folder=$work/$name
  install -d -m 0777 "$folder"
  device[$name]=capture:$folder
  uri=${device[$name]}
  [ "$name" = plain ] || uri=$(gated "${device[$name]}")
  lpadmin -p "${tag}_$name" -v "$uri" -E -o job-hold-until-default=no-hold
  cleanup_steps+=("lpadmin -x ${tag}_$name")
done
device_of() { lpstat -v "${tag}_$1" | sed 's/^device for [^:]*: //'; }
check "the gated queue is gated" [ "$(device_of gated)" = "$(gated "${device[gated]}")" ]

# Named: only that queue.
out=$("$ungate" "${tag}_gated")
echo "$out"
check "the named queue is told" grep -qx "${tag}_gated: prints to ${device[gated]} again" <<<"$out"
check "the named queue has its own device" [ "$(device_of gated)" = "${device[gated]}" ]
check "a queue not named stays gated" [ "$(device_of other)" = "$(gated "${device[other]}")" ]
check "a queue not gated stays as it was" [ "$(device_of plain)" = "${device[plain]}" ]

# Unnamed: every gated queue; the held default goes too, also from a class of gated printers,
# which held every job on arrival.
lpadmin -p "${tag}_other" -o job-hold-until-default=indefinite
lpadmin -p "${tag}_other" -c "${tag}_class"
cleanup_steps+=("lpadmin -x ${tag}_class")
cupsenable "${tag}_class"
cupsaccept "${tag}_class"
lpadmin -p "${tag}_class" -o job-hold-until-default=indefinite
out=$("$ungate")
check "every gated queue has its own device" [ "$(device_of other)" = "${device[other]}" ]
check "the class is told" grep -qx "${tag}_class: holds no job any more" <<<"$out"
reply=$(lp -d "${tag}_class" -o raw "$src/README.md")
job=$(sed -n "s/.*${tag}_class-\([0-9]*\).*/\1/p" <<<"$reply")
for _ in $(seq 300); do [ -e "$work/other/job-$job.prn" ] && break; sleep 0.1; done
check "a job sent to the class then prints, unreleased" cmp -s "$src/README.md" "$work/other/job-$job.prn"
reply=$(lp -d "${tag}_other" -o raw "$src/packaging/debian/copyright")
job=$(sed -n "s/.*${tag}_other-\([0-9]*\).*/\1/p" <<<"$reply")
for _ in $(seq 300); do [ -e "$work/other/job-$job.prn" ] && break; sleep 0.1; done
check "a job then prints on the queue's own device, unreleased" cmp -s "$src/packaging/debian/copyright" "$work/other/job-$job.prn"
check "a second run finds nothing to do" [ -z "$("$ungate")" ]
finish
