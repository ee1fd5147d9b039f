#!/bin/sh
# Stands in for an interpreter in the converter's tests. Usage: <step> <spool file> <output>.
# The spool file's first line says what to do; its last line must be "END", so a job that
# reads a half-written file fails. "block:<file>" makes "<file>.waiting" and waits for <file>.
step=$1
in=$2
out=$3
echo "fake $step"
echo "fake $step on stderr" >&2
what=$(head -n 1 "$in")
case "$what" in
  fail)
    exit 1 ;;
  hang)
    sleep 1000 &
    echo "$$ $!" > "$out.pids"
    wait
    exit 0 ;;
  block:*)
    : > "${what#block:}.waiting"
    while [ ! -e "${what#block:}" ]; do sleep 0.02; done ;;
esac
[ "$(tail -n 1 "$in")" = "END" ] || exit 2
printf '%s' "$step" > "$out"
