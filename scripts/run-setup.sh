#!/usr/bin/env bash
# Prepares a local run of the central server under var/ (once; an existing set-up is kept):
# the product registry key on the embedded SQLite database, a copy of the shipped database,
# and a self-signed host.cert/host.key beside the program when it has none.
#   run-setup.sh <var folder> <program folder>
set -euo pipefail

var_dir=$1
program_dir=$2

data_dir="$var_dir/data"
key_dir="$var_dir/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4"
mkdir -p "$data_dir" "$var_dir/run" "$var_dir/registry"
chmod 700 "$var_dir/run"

if [ ! -f "$data_dir/velmora4.s3db" ]; then
  cp "$program_dir/Log/velmora4.s3db" "$data_dir/velmora4.s3db.new"
  mv "$data_dir/velmora4.s3db.new" "$data_dir/velmora4.s3db"
  echo "Database: $data_dir/velmora4.s3db (a copy of the shipped one)"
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
