#!/usr/bin/env bash
# Runs a command with the test services up: every scripts/services/*.sh is called
# with "start" before and "stop" after (also when the command fails).
# Usage: scripts/test-services.sh -- <command...>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${1:-}" = "--" ] && shift

started=()
stop_all() {
  for ((i=${#started[@]}-1; i>=0; i--)); do
    bash "${started[$i]}" stop || true
  done
}
trap stop_all EXIT

for svc in "$here"/services/*.sh; do
  [ -e "$svc" ] || continue
  echo "test-services: starting $(basename "$svc" .sh)"
  # A second try after a clean stop: a port taken between the check and the bind, or a
  # service slow to come up on a loaded machine, should not fail the whole run.
  if ! bash "$svc" start; then
    echo "test-services: $(basename "$svc" .sh) failed to start; trying once more" >&2
    bash "$svc" stop || true
    if ! bash "$svc" start; then
      echo "test-services: $(basename "$svc" .sh) failed to start" >&2
      exit 1
    fi
  fi
  started+=("$svc")
done

"$@"
