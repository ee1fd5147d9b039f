#!/usr/bin/env bash
# The job road end to end on a cupsd of its own: starts a private scheduler
# (scripts/services/cupsd.sh, the bench build's print gate backend), runs
# <build>/bench/road/JobRoadCupsBench against it (the built connector as a child process, the real
# server in that process) and stops the scheduler on any exit. Reports one job's submit-to-print
# time and a burst's jobs/s of the connector's watched queue beside bare cupsd's raw queue, the
# same for one-page PDF jobs with the converter counting each (RecalcEnable 1), then a
# soak through the connector (descriptors, runtime-folder entries; printed, logged and charged
# once).
#
# Usage: bench/job_road_bench.sh [build folder]   (default build/bench; make bench passes it)
# Environment: JOB_ROAD_BURST   jobs per burst (default 1000)
#              JOB_ROAD_SOAK    jobs of the soak (default 10000; 0 skips it)
#              JOB_ROAD_SINGLES single jobs timed per queue (default 7)
#              JOB_ROAD_PPD_BURST jobs per burst on the PPD queues (default 1000)
#              JOB_ROAD_CONVERTER_BURST jobs per burst of one-page PDFs on the PPD queue, bare,
#                               through the connector without the count and with the converter
#                               counting (RecalcEnable 1) (default 300)
#              JOB_ROAD_ONLY=converter  only those one-page PDF jobs (bare, no count, the count)
#              JOB_ROAD_IMAGES_WAIT seconds to wait, after the counted burst's figures are taken,
#                               for every counted job's page images; reports how many came and
#                               how long the longest took from hand-off (default 0: no wait)
#              JOB_ROAD_PORT    first TCP port its cupsd tries (default: a free one at random)
#              JOB_ROAD_KEEP_LOG where to copy the scheduler's access log at the end; with
#                               VELMORA_CUPSD_ACCESS_LOG_LEVEL=all it holds every request; its
#                               error log goes beside it (".error"), VELMORA_CUPSD_LOG_LEVEL=debug
#                               has it tell each filter's start and end to the microsecond
# Figures only: never a pass/fail.
set -euo pipefail

build=${1:-build/bench}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$(cd "$build" && pwd)
program=$build/bench/road/JobRoadCupsBench
gate=$build/Grisholt/backend/velmora
for file in "$program" "$gate" "$build/Grisholt/Grisholt"; do
  if [ ! -x "$file" ]; then
    echo "job_road_bench: $file is missing (make bench builds it)" >&2
    exit 1
  fi
done

# Short path: the scheduler's socket lives below it.
tmp=$(mktemp -d /tmp/velmora-roadbench-XXXXXX)
# Passable: the scheduler runs the connector's notifier as "lp", which reaches the connector's
# runtime folder below it.
chmod 0711 "$tmp"
services=$tmp/services
cleanup() {
  if [ -n "${JOB_ROAD_KEEP_LOG:-}" ] && [ -f "$services/cupsd.env" ]; then
    logdir=$(sed -n "s/^VELMORA_CUPSD_DIR='\\(.*\\)'\$/\\1/p" "$services/cupsd.env")/log
    cp "$logdir/access_log" "$JOB_ROAD_KEEP_LOG" 2>/dev/null || true
    cp "$logdir/error_log" "$JOB_ROAD_KEEP_LOG.error" 2>/dev/null || true
  fi
  VELMORA_TEST_SERVICES_DIR=$services bash "$repo/scripts/services/cupsd.sh" stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd / && VELMORA_TEST_SERVICES_DIR=$services TMPDIR=/tmp VELMORA_PRINT_GATE_BACKEND=$gate \
  VELMORA_CUPSD_PORT_BASE=${JOB_ROAD_PORT:-} \
  VELMORA_QUEUE_NOTIFIER=$build/Grisholt/notifier/velmora \
  bash "$repo/scripts/services/cupsd.sh" start) >/dev/null
VELMORA_TEST_SERVICES_DIR=$services TMPDIR=$tmp "$program"
