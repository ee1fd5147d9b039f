#!/usr/bin/env bash
# The installed layout: the programs and what they read beside themselves, the system's files,
# the registry values (merged, an administrator's kept), the prefix honoured, and the
# connector's one set-up command.
. "$(dirname "$0")/lib.sh"
root=$work/root
install_into "$root"
p=$root/opt/velmora

for path in Kestrum/Kestrum Kestrum/KestrumScript Tolvane/Tolvane Grisholt/Grisholt Quorreth/Quorreth Pellamy/Pellamy \
            Ondreth/Ondreth bin/velmora-registry bin/velmora-connector-setup bin/velmora-server-setup \
            bin/velmora-ungate-queues; do
  check "$path is an installed program" test -x "$p/$path"
done
for path in Tolvane/SQLiteCreate.sql Tolvane/MySQLCreate.sql Tolvane/PostgreSQLCreate.sql Tolvane/SqlServerCreate.sql \
            Tolvane/OracleCreate.sql Tolvane/setup_de.ini Tolvane/Log/velmora4.s3db /etc/velmora/quorreth/settings.ini \
            share/registry/velmora-server.reg share/registry/velmora-print-server.reg share/registry/velmora-helper.reg \
            /lib/systemd/system/kestrum.service /lib/systemd/system/grisholt.service /lib/systemd/system/quorreth.service \
            /lib/systemd/system/ondreth.service /usr/lib/sysusers.d/velmora-common.conf /usr/lib/sysusers.d/velmora-server.conf \
            /usr/lib/sysusers.d/velmora-print-server.conf /usr/lib/tmpfiles.d/velmora-common.conf \
            /usr/lib/tmpfiles.d/velmora-server.conf /usr/lib/tmpfiles.d/velmora-print-server.conf /etc/pam.d/velmora \
            /etc/xdg/autostart/pellamy.desktop; do
  case $path in /*) file=$root$path ;; *) file=$p/$path ;; esac
  check "$path is installed" test -f "$file"
done
for dir in Kestrum/Backup Kestrum/Archive Quorreth/in Quorreth/out Quorreth/temp; do
  check "$dir is installed" test -d "$p/$dir"
done
check "the wrapper backend is installed private to root" \
  [ "$(stat -c %a "$root/usr/lib/cups/backend/velmora" 2>/dev/null)" = 700 ]
check "the queue notifier is installed" test -x "$root/usr/lib/cups/notifier/velmora"
if [ -f "${2:-}/packaging/cups/velmora-policy.conf" ]; then
  check "the CUPS policy is installed" test -f "$root/etc/cups/velmora-policy.conf"
fi
check "the units run the installed programs" grep -qx "ExecStart=/opt/velmora/Kestrum/Kestrum" "$root/lib/systemd/system/kestrum.service"
check "the converter's sample settings use Debian's gs" grep -qx "GhostscriptPath=/usr/bin/gs" "$root/etc/velmora/quorreth/settings.ini"
# Beside the program it would come before the one in /etc.
check "no converter's settings beside the program" test ! -e "$p/Quorreth/settings.ini"

# The registry values an installation gives.
reg=$root/etc/velmora/registry/HKEY_LOCAL_MACHINE/Software
value() { grep -i "^\"$2\"=" "$reg/$1/.values" || true; }
check "SetupDirectory names the converter's folder" [ "$(value Brannoch/Quorvane SetupDirectory)" = '"SetupDirectory"="/opt/velmora/Quorreth"' ]
check "the product key names the database" [ "$(value Brannoch/Velmora4 DBType)" = '"DBType"="sqlite"' ]
check "the product key holds the version" [ -n "$(value Brannoch/Velmora4 VelmoraVersion)" ]
check "the connector key holds its version" [ -n "$(value Brannoch/VelmoraConnector4 VelmoraConnectorVersion)" ]
check "the connector's server port" [ "$(value Brannoch/VelmoraConnector4 ConnectorHostPort)" = '"ConnectorHostPort"=dword:0000061a' ]
check "the start-up key exists" test -f "$reg/Microsoft/Windows/CurrentVersion/Run/.values"
check "the product key is private" [ "$(stat -c %a "$reg/Brannoch/Velmora4/.values")" = 600 ]
check "the connector key is private" [ "$(stat -c %a "$reg/Brannoch/VelmoraConnector4/.values")" = 600 ]

# A second install keeps what an administrator (or a service) wrote, and brings back what is missing.
sed -i -e 's/^"ConnectorHost"=.*/"ConnectorHost"="print-central"/' -e '/^"LogPrintDirectory"/d' "$reg/Brannoch/VelmoraConnector4/.values"
echo '"GrisholtStart"="2024-01-01 00:00:00.000"' >>"$reg/Brannoch/VelmoraConnector4/.values"
install_into "$root"
check "an administrator's value is kept" [ "$(value Brannoch/VelmoraConnector4 ConnectorHost)" = '"ConnectorHost"="print-central"' ]
check "a service's value is kept" [ -n "$(value Brannoch/VelmoraConnector4 GrisholtStart)" ]
check "a missing value comes back" [ -n "$(value Brannoch/VelmoraConnector4 LogPrintDirectory)" ]
check "each value once" [ "$(grep -ci '^"ConnectorHost"=' "$reg/Brannoch/VelmoraConnector4/.values")" = 1 ]

# Pointing the connector at its server: one command, the password from standard input.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=central.example \
  -keyout "$work/central.key" -out "$work/central.cert" 2>/dev/null
chmod 0600 "$work/central.cert"
printf 'pa"ss\\word\n' | VELMORA_REGISTRY_DIR=$root/etc/velmora/registry "$p/bin/velmora-connector-setup" \
  central.example 11562 "$work/central.cert" ps-7 >/dev/null
check "set-up: host" [ "$(value Brannoch/VelmoraConnector4 ConnectorHost)" = '"ConnectorHost"="central.example"' ]
check "set-up: port" [ "$(value Brannoch/VelmoraConnector4 ConnectorHostPort)" = '"ConnectorHostPort"=dword:00002d2a' ]
check "set-up: the connector's own copy of the certificate" \
  [ "$(value Brannoch/VelmoraConnector4 ConnectorHostCert)" = "\"ConnectorHostCert\"=\"$p/Grisholt/server.cert\"" ]
check "set-up: the copy is the certificate given, readable by the connector" \
  [ "$(cmp -s "$work/central.cert" "$p/Grisholt/server.cert" && stat -c %a "$p/Grisholt/server.cert")" = 644 ]
check "set-up: a file that is no certificate is refused" \
  bash -c "! printf 'x\n' | VELMORA_REGISTRY_DIR=$root/etc/velmora/registry $p/bin/velmora-connector-setup h 1 $p/Tolvane/SQLiteCreate.sql 2>/dev/null"
check "set-up: password, escaped" [ "$(value Brannoch/VelmoraConnector4 ConnectorHostPass)" = '"ConnectorHostPass"="pa\"ss\\word"' ]
check "set-up: print server" [ "$(value Brannoch/VelmoraConnector4 ConnectorPrintServer)" = '"ConnectorPrintServer"="ps-7"' ]
check "set-up: the key stays private" [ "$(stat -c %a "$reg/Brannoch/VelmoraConnector4/.values")" = 600 ]
check "set-up: an empty password is refused" bash -c "! printf '\n' | VELMORA_REGISTRY_DIR=$root/etc/velmora/registry $p/bin/velmora-connector-setup h 1 2>/dev/null"

# The prefix holds for every file that names it.
other=$work/other
install_into "$other" --prefix /srv/velmora --component printserver
install_into "$other" --prefix /srv/velmora --component registry
check "--prefix: programs" test -x "$other/srv/velmora/Grisholt/Grisholt"
check "--prefix: units" grep -qx "ExecStart=/srv/velmora/Grisholt/Grisholt" "$other/lib/systemd/system/grisholt.service"
check "--prefix: folders" grep -q "^d /srv/velmora/Quorreth/in " "$other/usr/lib/tmpfiles.d/velmora-print-server.conf"
check "--prefix: registry" grep -qx '"SetupDirectory"="/srv/velmora/Quorreth"' \
  "$other/etc/velmora/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/Quorvane/.values"
finish
