#!/usr/bin/env bash
# Prepares a local run of the central server under var/ (once; an existing set-up is kept):
# the database, made by the set-up wizard's unattended mode with a first console
# administrator whose password is random, the product registry key on that embedded SQLite
# database, and a self-signed host.cert/host.key beside the program when it has none.
#   run-setup.sh <var folder> <server program folder> <wizard program folder>
# With VELMORA_PRINT_SERVER set, the first set-up also registers that print server: its
# computer row and a connector account with a random password kept in var/connector-password.
set -euo pipefail

var_dir=$1
program_dir=$2
wizard_dir=$3

data_dir="$var_dir/data"
setup_dir="$var_dir/setup"
password_file="$var_dir/admin-password"
key_dir="$var_dir/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4"
mkdir -p "$data_dir" "$var_dir/run" "$var_dir/registry" "$setup_dir"
chmod 700 "$var_dir/run" "$setup_dir"

if [ ! -f "$data_dir/velmora4.s3db" ]; then
  password=$(head -c 15 /dev/urandom | base64 | tr '+/' 'xy')
  print_server=${VELMORA_PRINT_SERVER:-}
  (
    umask 077
    printf '%s\n' "$password" >"$password_file.new"
    printf '[params]\nexpress_setup=1\ndetail_log=1\nadmin_name=admin\nadmin_pass=%s\nsqlite_folder=%s\n' \
      "$password" "$data_dir" >"$setup_dir/db_params.ini"
    if [ -n "$print_server" ]; then
      connector_password=$(head -c 15 /dev/urandom | base64 | tr '+/' 'xy')
      printf '%s\n' "$connector_password" >"$var_dir/connector-password"
      printf 'install_connector=1\ncomputer_name=%s\nserver_pass=%s\n' "$print_server" "$connector_password" \
        >>"$setup_dir/db_params.ini"
    fi
  )
  # The wizard names the default groups in the language of the registry value Lang.
  if ! VELMORA_REGISTRY_DIR="$var_dir/registry" "$wizard_dir/Tolvane" --params "$setup_dir/db_params.ini"; then
    rm -f "$password_file.new"
    echo "The set-up wizard could not make the database; its log: $setup_dir/setup_log.txt" >&2
    exit 1
  fi
  # A local run never scans the networks it sits on for printers unless the administrator
  # turns it on (README: printer discovery).
  sqlite3 "$data_dir/velmora4.s3db" \
    "DELETE FROM Settings WHERE SName='NetworkPrinterAutoDiscovery'; INSERT INTO Settings (SName, SValue) VALUES ('NetworkPrinterAutoDiscovery', '0');"
  # The password is kept in one place only.
  sed -i -e '/^admin_pass=/d' -e '/^server_pass=/d' "$setup_dir/db_params.ini"
  mv "$password_file.new" "$password_file"
  echo "Database: $data_dir/velmora4.s3db (made by the set-up wizard, Tolvane)"
  echo
  echo "  Console administrator:  admin"
  echo "  Password:               $password"
  echo "  (shown this once; kept in $password_file, readable by you only)"
  echo
  echo "  Log in with them on http://127.0.0.1:1561/ or https://127.0.0.1:1562/ (see README.md)."
  if [ -n "$print_server" ]; then
    echo "  Print server registered: $print_server (connector password in $var_dir/connector-password)"
  fi
  echo
fi

if [ ! -f "$key_dir/.values" ]; then
  mkdir -p "$key_dir"
  printf 'REGEDIT4\n\n"DBType"="sqlite"\n"LogPrintDirectory"="%s/"\n' "$data_dir" > "$key_dir/.values.new"
  mv "$key_dir/.values.new" "$key_dir/.values"
  echo "Registry: $key_dir (DBType sqlite, LogPrintDirectory $data_dir/)"
fi

if [ ! -f "$program_dir/host.cert" ] || [ ! -f "$program_dir/host.key" ]; then
  umask 077
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$program_dir/host.key.new" -out "$program_dir/host.cert.new" 2>/dev/null
  mv "$program_dir/host.key.new" "$program_dir/host.key"
  mv "$program_dir/host.cert.new" "$program_dir/host.cert"
  chmod 644 "$program_dir/host.cert"
  echo "Certificate: a self-signed pair for localhost in $program_dir"
fi
