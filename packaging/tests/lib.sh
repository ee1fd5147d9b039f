# Shared by the installation tests: a temporary folder removed on exit, and an install into it.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-install.XXXXXX")
cleanup_steps=()
cleanup() {
  local i
  for ((i=${#cleanup_steps[@]}-1; i>=0; i--)); do eval "${cleanup_steps[$i]}" || true; done
  rm -rf -- "$work"
}
trap cleanup EXIT

# A test that cannot run here: skipped (77), or failed under CI, where everything it needs is given.
skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $*" >&2; exit 1; fi
  echo "SKIP: $*"; exit 77
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }
finish() { [ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }; echo "all checks passed"; }

# install_into <root> [cmake --install options...]
install_into() {
  local root=$1; shift
  DESTDIR=$root cmake --install "$build" "$@" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
}
