#!/usr/bin/env bash
# Runs the XML fuzz target a fixed number of times from the seed corpus; any finding fails.
# Usage: run-fuzz.sh <fuzzer> <seed folder> <dictionary> <runs> <artifact folder>
set -euo pipefail
fuzzer=$1 seeds=$2 dict=$3 runs=$4 artifacts=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/xmlfuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"
# Small inputs need no large quarantine, and filling every allocation only costs time.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_malloc_fill_size=0:quarantine_size_mb=16"
# The fuzzer writes new inputs into the first folder: a scratch copy, never the sources.
"$fuzzer" -runs="$runs" -seed=1 -max_len=1024 -timeout=60 -rss_limit_mb=2048 \
  -dict="$dict" -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$seeds"
