#!/bin/bash
# Stands in for GhostPCL and GhostXPS, which Debian does not package: it checks that it was
# given a readable input, notes its arguments in $STANDIN_LOG, and lets Ghostscript do the
# work on the PostScript file $STANDIN_SOURCE in the input's place (the PostScript the test
# turned into the PCL or XPS input). $STANDIN_DELAY: seconds it waits, idle, before it works.
args=("$@")
input=${args[-1]}
echo "$(basename "$0") ${args[*]}" >> "${STANDIN_LOG:-/dev/null}"
[ -r "$input" ] && [ -s "$input" ] || exit 3
[ -r "$STANDIN_SOURCE" ] || exit 4
unset 'args[-1]'
[ -n "$STANDIN_DELAY" ] && sleep "$STANDIN_DELAY"
exec gs "${args[@]}" "$STANDIN_SOURCE"
