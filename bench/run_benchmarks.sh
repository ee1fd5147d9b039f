#!/usr/bin/env bash
# Runs every benchmark of a built bench configuration: the Google Benchmark programs in
# <build>/bench, then the job road on a cupsd of its own (bench/job_road_bench.sh), then the real
# server's figures (bench/server_bench.sh: job intake on SQLite and PostgreSQL, static files,
# handshakes, the console's print-log pages, dashboard and reports over HTTPS and the memory they
# take).
# Usage: bench/run_benchmarks.sh [build folder]   (default build/bench; make bench passes it)
#
# The generated print logs are made once into <build>/cache (again only when the generator or
# the schema changes): printlog-1m (1,000,000 entries, 10,000 a day, 10,000 users) for every
# benchmark that reads a log, printlog-1m-year (the same spread over a year) for the reports,
# the dashboard and the print-log pages.
# Those only read it; the benchmarks that write copy it into a temporary folder of their own.
# Figures only: a benchmark that fails is reported and the others still run.
set -uo pipefail

build=${1:-build/bench}
here=$(cd "$(dirname "$0")" && pwd)
cache=$build/cache
python3 "$here/gen_printlog_db.py" --cached "$cache/printlog-1m" --entries 1000000 --per-day 10000 --users 10000 || exit 1
python3 "$here/gen_printlog_db.py" --cached "$cache/printlog-1m-year" --entries 1000000 --per-day 2740 --users 10000 || exit 1

status=0
for program in "$build"/bench/*; do
  # Only the programs of today's sources: one left from a removed source may write to the log.
  [ -f "$program" ] && [ -x "$program" ] && [ -f "$here/$(basename "$program").cpp" ] || continue
  log=$cache/printlog-1m
  case "$(basename "$program")" in ReportBench | PrintLogPagesBench | DashboardBench) log=$cache/printlog-1m-year ;; esac
  echo "== $program"
  if ! VELMORA_PRINTLOG_BENCH_DIR=$log "$program"; then
    echo "== $program ended with an error" >&2
    status=1
  fi
done
echo "== bench/job_road_bench.sh"
bash "$here/job_road_bench.sh" "$build" || status=1
echo "== bench/server_bench.sh"
VELMORA_PRINTLOG_BENCH_DIR=$cache/printlog-1m VELMORA_PRINTLOG_YEAR_DIR=$cache/printlog-1m-year \
  bash "$here/server_bench.sh" "$build" || status=1
exit $status
