#!/usr/bin/env bash
# Purging the packages: their postrm scripts run for real, as dpkg runs them (dependent packages
# first, velmora-common last), in a mount namespace of their own where /etc, /opt, /var and /run
# are empty, after the packages and their services have made what they make on a machine. What
# they made must go; the database, its backups and the job archive stay.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root: it mounts over /etc, /opt, /var and /run in a namespace of its own"
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespaces here"
for tool in dpkg-maintscript-helper deb-systemd-helper; do
  command -v $tool >/dev/null || { echo "$tool is not installed (packages dpkg, init-system-helpers)" >&2; exit 1; }
done
case $work in /etc/*|/opt/*|/var/*|/run/*) skip "the temporary folder $work lies where the test mounts over" ;; esac

declare -A package=([common]=velmora-common [server]=velmora-server [printserver]=velmora-print-server
                    [desktop]=velmora-desktop [helper]=velmora-helper)
for comp in "${!package[@]}"; do
  cp "$build/packaging/debian/$comp/postrm" "$work/postrm-$comp" || { fail "no postrm of ${package[$comp]}"; }
done

reg=/etc/velmora/registry/HKEY_LOCAL_MACHINE/Software
# machine | packages purged, in dpkg's order | what the packages and services made (not dpkg's
# files: those are gone before postrm purge runs) | what must stay
machines=(
  "print server|printserver helper desktop common|$reg/Brannoch/VelmoraConnector4/.values $reg/Brannoch/Quorvane/.values
   $reg/Microsoft/Windows/CurrentVersion/Run/.values /opt/velmora/Grisholt/host_conn.cert
   /opt/velmora/Grisholt/host_conn.key /opt/velmora/Quorreth/log.txt /opt/velmora/Quorreth/in/CNVjob.tmp
   /opt/velmora/Quorreth/out/CNVjob.tmp_done /opt/velmora/Quorreth/temp/CNVjob/page1.png
   /var/log/velmora/connector/print_log.txt /var/cache/velmora-grisholt/spool-990/PRNabc
   /var/lib/velmora/updates/update.xml /opt/velmora/Ondreth/crash_reports.log|"
  "central server|server helper common|$reg/Brannoch/Velmora4/.values /opt/velmora/Kestrum/host.cert
   /opt/velmora/Kestrum/host.key /opt/velmora/Kestrum/vapid_priv.pem /opt/velmora/Kestrum/vapid_pub.pem
   /var/lib/velmora/updates/update.xml|/var/lib/velmora/server/velmora4.s3db
   /var/lib/velmora/server/velmora4.s3db-wal /var/lib/velmora/server/event_log.txt
   /opt/velmora/Kestrum/Backup/velmora4_20261215.s3db /opt/velmora/Kestrum/Archive/202612/job.spl"
)

for machine in "${machines[@]}"; do
  IFS='|' read -r -d '' name comps made kept <<<"$machine" || true
  packages=$(for comp in $comps; do echo "$comp:${package[$comp]}"; done)
  # The folders that hold what stays, stay too.
  expected=$(for path in $kept; do
               while [ "$path" != / ]; do echo "$path"; path=$(dirname "$path"); done
             done | grep velmora | sort -u || true)
  # Removal first (it keeps everything), then purge, as `apt purge` does.
  left=$(packages="$packages" made="$made" kept="$kept" work="$work" unshare --mount --propagation private bash -c '
    set -eu
    for dir in /etc /opt /var /run; do mount -t tmpfs -o mode=0755 velmora-purge "$dir"; done
    for path in $made $kept; do mkdir -p "$(dirname "$path")"; echo data >"$path"; done
    failed=0
    for action in remove purge; do
      for entry in $packages; do
        DPKG_MAINTSCRIPT_NAME=postrm DPKG_MAINTSCRIPT_PACKAGE=${entry#*:} sh "$work/postrm-${entry%%:*}" $action >/dev/null ||
          { echo "postrm $action of ${entry#*:} failed" >&2; failed=1; }
      done
      if [ $action = remove ]; then
        for path in $made $kept; do [ -e "$path" ] || { echo "removal took $path" >&2; failed=1; }; done
      fi
    done
    find /etc /opt /var -path "*velmora*" | sort
    exit $failed
  ') || fail "$name: the scripts failed"
  if [ "$left" != "$expected" ]; then
    fail "$name: after purge (- expected, + left):"; diff <(echo "$expected") <(echo "$left") >&2 || true
  fi
done
finish
