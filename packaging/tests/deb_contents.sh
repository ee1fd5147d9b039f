#!/usr/bin/env bash
# The Debian packages build (CPack on the built tree, uncompressed to stay cheap), each holds
# exactly what the install of its component puts down, and their maintainer scripts are sound.
. "$(dirname "$0")/lib.sh"
for tool in cpack dpkg-deb; do
  command -v $tool >/dev/null || { echo "$tool is not installed (packages cmake, dpkg)" >&2; exit 1; }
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
  for script in postinst prerm postrm; do
    check "${package[$comp]}: $script is a sound shell script" sh -n "$work/control-$comp/$script"
  done
  [ "$comp" = common ] || check "${package[$comp]} depends on velmora-common" \
    bash -c "dpkg-deb -f '$deb' Depends | grep -q 'velmora-common'"
done
check "the PAM service is kept as configuration" grep -qx /etc/pam.d/velmora "$work/control-server/conffiles"
check "the converter's settings are kept as configuration" grep -qx /opt/velmora/Quorreth/settings.ini "$work/control-printserver/conffiles"
check "the server package starts its unit" grep -q 'units="kestrum.service"' "$work/control-server/postinst"
check "the print server package makes its users" grep -q 'sysusers="velmora-print-server.conf"' "$work/control-printserver/postinst"
finish
