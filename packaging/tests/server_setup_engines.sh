#!/usr/bin/env bash
# The README's set-up of a central server on a database server: the installed
# velmora-server-setup with --engine postgresql and --engine mysql (MariaDB), the connection
# string on its standard input, against the test services' servers. The wizard makes the
# database with its tables, the first administrator and the print server's account, and the
# product key then points at it (DBType, DBConnString with the database named); the connection
# string appears on no command line. The product key is a throw-away registry of the test's own
# naming the account "nobody" and a data folder of the test's own; the database is dropped after.
. "$(dirname "$0")/lib.sh"
src=$(cd "$2" && pwd)

[ "$(id -u)" -eq 0 ] || skip "needs root: the set-up runs the wizard as the server's account"
for tool in runuser psql mariadb; do
  command -v $tool >/dev/null || skip "$tool is not installed"
done
services=${VELMORA_TEST_SERVICES_DIR:-$src/build/test-services}

chmod 0755 "$work"
root=$work/root
install_into "$root" --component common
install_into "$root" --component server
setup=$root/opt/velmora/bin/velmora-server-setup
export VELMORA_REGISTRY_DIR=$work/registry
key='HKEY_LOCAL_MACHINE\Software\Brannoch\Velmora4'
values=$VELMORA_REGISTRY_DIR/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4/.values
value() { sed -n "s/^\"$1\"=\"\(.*\)\"\$/\1/p" "$values" | tr -d '\r'; }

# engine service prefix client...
run_case() {
  local engine=$1 service=$2 prefix=$3
  local env=$services/$service.env
  if [ ! -r "$env" ]; then
    [ "${CI:-}" = true ] && fail "the $service test service is not running ($env)"
    echo "SKIP: the $service test service is not running ($env)"
    return 0
  fi
  (
    set -a
    . "$env"
    set +a
    local odbc_var=${prefix}_ODBC password_var=${prefix}_PASSWORD host_var=${prefix}_HOST port_var=${prefix}_PORT
    local user_var=${prefix}_USER
    # The connection to the server, without a database: the set-up names its own.
    local connection
    connection=$(sed 's/Database=[^;]*;//' <<<"${!odbc_var}")
    local database=vt_setup_$$_$RANDOM
    rm -rf "$VELMORA_REGISTRY_DIR" "$work/data-$engine"
    install -d -m 0755 "$VELMORA_REGISTRY_DIR"
    "$root/opt/velmora/bin/velmora-registry" merge "$root/opt/velmora/share/registry/velmora-server.reg"
    "$root/opt/velmora/bin/velmora-registry" set "$key" ServerAccount sz nobody
    "$root/opt/velmora/bin/velmora-registry" set "$key" LogPrintDirectory sz "$work/data-$engine/"

    # The MariaDB client reads its password from a file of the test's own.
    (umask 077; printf '[client]\npassword=%s\n' "${!password_var}" >"$work/my-$engine.cnf")
    drop() {
      if [ "$engine" = postgresql ]; then
        PGPASSWORD=${!password_var} psql -X -q -h "${!host_var}" -p "${!port_var}" -U "${!user_var}" -d postgres \
          -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true
      else
        mariadb --defaults-extra-file="$work/my-$engine.cnf" -h "${!host_var}" -P "${!port_var}" -u "${!user_var}" \
          -e "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true
      fi
    }
    trap drop EXIT

    local out
    if ! out=$(printf '%s\n' "$connection" | "$setup" --engine "$engine" --database "$database" admin PS-02 2>&1); then
      printf '%s\n' "$out" >&2
      fail "$engine: velmora-server-setup"
      exit 1
    fi
    printf '%s\n' "$out" | grep -v 'Password\|password'
    check "$engine: the product key names the engine" [ "$(value DBType)" = "$engine" ]
    local made
    made=$(value DBConnString)
    check "$engine: the product key's connection string names the database" grep -qi "Database=$database;" <<<"$made"
    check "$engine: the connection string keeps its password" grep -qF "${!password_var}" <<<"$made"
    check "$engine: the administrator's password is shown once" grep -q '^  Password: ' <<<"$out"
    check "$engine: the print server's password is shown once" grep -q '^  Its password: ' <<<"$out"
    local users
    if [ "$engine" = postgresql ]; then
      users=$(PGPASSWORD=${!password_var} psql -X -A -t -h "${!host_var}" -p "${!port_var}" -U "${!user_var}" \
                -d "$database" -c "SELECT COUNT(*) FROM users" 2>&1)
    else
      users=$(mariadb --defaults-extra-file="$work/my-$engine.cnf" -N -B -h "${!host_var}" -P "${!port_var}" \
                -u "${!user_var}" "$database" -e "SELECT COUNT(*) FROM Users" 2>&1)
    fi
    check "$engine: the database holds the administrator ($users)" [ "${users:-0}" -ge 1 ]
    # A second run finds the engine set up and changes nothing.
    out=$(printf '%s\n' "$connection" | "$setup" --engine "$engine" --database "$database" admin 2>&1)
    check "$engine: a second run does nothing" grep -q 'nothing to do' <<<"$out"
    check "$engine: and keeps the connection string" [ "$(value DBConnString)" = "$made" ]
    # The embedded engine asked for now would leave this database behind: refused, nothing changed.
    local rc=0
    "$setup" admin </dev/null >/dev/null 2>&1 || rc=$?
    check "$engine: a run with another engine is refused" [ "$rc" -ne 0 ]
    check "$engine: and keeps the engine" [ "$(value DBType)" = "$engine" ]
    check "$engine: and makes no embedded database" [ ! -e "$work/data-$engine/velmora4.s3db" ]
    [ "$failures" -eq 0 ]
  ) || failures=$((failures + 1))
}

run_case postgresql postgres VELMORA_PG
run_case mysql mariadb VELMORA_MARIADB
finish
