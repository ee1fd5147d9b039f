#!/usr/bin/env bash
# Runs a command while stress-ng keeps every core busy, the way a shared machine is: the test
# suite must hold there (its waits are for events, with generous deadlines). The load ends with
# the command. Usage: scripts/busy.sh [--workers N] -- <command...>
set -uo pipefail
workers=$(nproc)
if [ "${1:-}" = "--workers" ]; then
  workers=$2
  shift 2
fi
[ "${1:-}" = "--" ] && shift
if ! command -v stress-ng >/dev/null; then
  echo "busy: stress-ng is missing (scripts/packages/build.list)" >&2
  exit 1
fi
stress-ng --cpu "$workers" --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null' EXIT
"$@"
