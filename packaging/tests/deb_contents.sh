#!/usr/bin/env bash
# The Debian packages build (CPack on the built tree, uncompressed to stay cheap), each holds
# exactly what the install of its component puts down, their programs stripped and without a
# RUNPATH with the symbols in a -dbgsym package, with a copyright and a changelog; their
# maintainer scripts are sound, and lintian finds no error in them.
. "$(dirname "$0")/lib.sh"
for tool in cpack dpkg-deb readelf lintian; do
  command -v $tool >/dev/null || { echo "$tool is not installed (packages cmake, dpkg, binutils, lintian)" >&2; exit 1; }
done
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" \
   -D CPACK_DEBIAN_COMPRESSION_TYPE=none >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }

declare -A package=([common]=velmora-common [server]=velmora-server [printserver]=velmora-print-server
                    [desktop]=velmora-desktop [helper]=velmora-helper)
for comp in "${!package[@]}"; do
  deb=$(ls "$work/packages/${package[$comp]}"_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { fail "no package ${package[$comp]}"; continue; }
  stage=$work/stage-$comp
  install_into "$stage" --prefix /opt/velmora --component "$comp"
  (cd "$stage" && find . -mindepth 1 | sort) >"$work/$comp.installed"
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -e 's#/$##' | sort >"$work/$comp.packaged"
  if ! diff -u "$work/$comp.installed" "$work/$comp.packaged" >"$work/$comp.diff"; then
    fail "${package[$comp]} differs from the install of $comp:"; cat "$work/$comp.diff" >&2
  fi
  dpkg-deb -e "$deb" "$work/control-$comp"
  for script in preinst postinst prerm postrm; do
    if [ -e "$work/control-$comp/$script" ]; then
      check "${package[$comp]}: $script is a sound shell script" sh -n "$work/control-$comp/$script"
    elif [ $script != preinst ]; then
      fail "${package[$comp]}: no $script"
    fi
  done
  [ "$comp" = common ] || check "${package[$comp]} depends on velmora-common" \
    bash -c "dpkg-deb -f '$deb' Depends | grep -q 'velmora-common'"

  files=$work/files-$comp
  dpkg-deb -x "$deb" "$files"
  doc=$files/usr/share/doc/${package[$comp]}
  check "${package[$comp]}: a machine-readable copyright" \
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
  check "${package[$comp]}: a changelog of this version" \
    bash -c "zcat '$doc/changelog.gz' | head -1 | grep -qF '${package[$comp]} ($(dpkg-deb -f "$deb" Version))'"
  # Programs ship stripped and find their libraries where the system's do; the symbols are in
  # the -dbgsym package, under the program's build ID.
  dbgsym=$(ls "$work/packages/${package[$comp]}"-dbgsym_*.ddeb 2>/dev/null | head -1 || true)
  [ -z "$dbgsym" ] || dpkg-deb -x "$dbgsym" "$files-dbgsym"
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | tr -d '\0')" = $'\x7fELF' ] || continue
    name=${file#"$files"}
    sections=$(readelf -SW "$file") dynamic=$(readelf -dW "$file") notes=$(readelf -nW "$file")
    if grep -q ' \.symtab \| \.debug_' <<<"$sections"; then fail "$name is not stripped"; fi
    if grep -q '(RUNPATH)\|(RPATH)' <<<"$dynamic"; then fail "$name has a RUNPATH: $(grep PATH <<<"$dynamic")"; fi
    id=$(sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p' <<<"$notes")
    check "$name: its symbols in ${package[$comp]}-dbgsym" test -s "$files-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  done < <(find "$files" -type f -print0)
done
check "the PAM service is kept as configuration" grep -qx /etc/pam.d/velmora "$work/control-server/conffiles"
check "the converter's settings are kept as configuration" grep -qx /etc/velmora/quorreth/settings.ini "$work/control-printserver/conffiles"
check "every configuration file lies in /etc" bash -c "! grep -hv '^/etc/' '$work'/control-*/conffiles"
check "the essential init-system-helpers, versioned" \
  bash -c "dpkg-deb -f '$work'/packages/velmora-common_*.deb Depends | grep -q 'init-system-helpers (>= '"
# The connector's jobs print through the whole of CUPS (its filters too), the converter runs gs.
for needed in cups ghostscript; do
  check "the print server depends on $needed" \
    bash -c "dpkg-deb -f '$work'/packages/velmora-print-server_*.deb Depends | tr ',' '\n' | grep -qx ' *$needed\( (.*)\)\?'"
done
# Every tag shown (pedantic and informational too): the programs carry Debian's hardening
# (fortified calls, stack protector, read-only relocations bound at start, PIE).
if ! lintian --pedantic -I --fail-on error --suppress-tags uses-no-compression-for-data-tarball "$work"/packages/*.deb \
     >"$work/lintian.log" 2>&1; then
  fail "lintian finds errors:"; grep '^E:' "$work/lintian.log" >&2 || cat "$work/lintian.log" >&2
fi
check "lintian finds no hardening missing" [ -z "$(grep ' hardening-' "$work/lintian.log" | tee /dev/stderr)" ]
check "the server package starts its unit" grep -q 'units="kestrum.service"' "$work/control-server/postinst"
check "the print server package makes its users" grep -q 'sysusers="velmora-print-server.conf"' "$work/control-printserver/postinst"
finish
