#!/usr/bin/env bash
# Load figures of the real central server (the built Kestrum, run as `Kestrum -console` from a
# copy in a temporary folder), each beside nginx measured in the same run on the same cores:
#   - job intake: 1, 8 and 32 connectors posting "/process" over a new TLS connection per job,
#     the server on two cores over a copy of the 1,000,000-entry log with 10,000 users; nginx
#     (2 workers, same cores) answering the same requests with a fixed verdict;
#   - a 1 KB static file over HTTP and HTTPS, keep-alive (wrk), the server and nginx (1 worker)
#     each on one core;
#   - full TLS handshakes per second on that one core;
#   - the console's print-log pages over HTTPS (an administrator's session, one keep-alive
#     connection), the server on two cores over a copy of the 1,000,000-entry log of a year: each
#     case for the log's last day, 31 days and 365 days, beside the same page in plain SQLite
#     on the server's file in the same run (bench/PrintLogPageCases.h);
#   - the console's dashboard ("/querytotalobjects", "/queryinfo1" against the 30 days before,
#     "/queryinfo2") and its report of the top users over 31 and 365 days, on the same server
#     and log, each beside the plain SQLite statements of the same answer in the same run;
#   - the server's resident memory while six consoles ask at once for year-long pages sorted by
#     user and by document, above its idle figure;
#   - job intake with 8 connectors (SERVER_BENCH_DB_CONNECTORS) with the server's database on
#     PostgreSQL and on MariaDB (a private cluster of scripts/services/postgres.sh, a private
#     server of scripts/services/mariadb.sh, the newest entries of the log copied into each,
#     reached by a connection string of the form the set-up wizard writes) beside the same case
#     on SQLite, with the transactions and statements per job the engines counted;
#   - job intake with those connectors on each of those databases at the wizard's defaults (scripting
#     on, its template script: every site runs at those; the template defines no function, so
#     no script runs), with scripting off, with the template's OnPrint run for every job, with an
#     empty OnPrint run for every job and with an OnPrint that never ends; the CPU counted is the
#     server's and its script workers'.
# The load (LoadDriver, wrk) runs on the other cores.
#
# Usage: bench/server_bench.sh [build folder]   (default build/bench; make bench passes it)
# Environment: VELMORA_PRINTLOG_BENCH_DIR  the cached log (default <build>/cache/printlog-1m,
#                                           made by bench/gen_printlog_db.py --cached when missing)
#              SERVER_BENCH_LOG_ENTRIES     entries of the intake's log when it is made (default 1000000)
#              SERVER_BENCH_JOBS            jobs per intake case, shared by its connectors (default 1600)
#              SERVER_BENCH_SECONDS         seconds per wrk run (default 5)
#              SERVER_BENCH_RATE            the paced case's rate, jobs/s (default 1000)
#              SERVER_BENCH_PERF=1          also record where the server's time goes (perf) in
#                                           the 32-connector case, the page cases (with call
#                                           graphs, kept in SERVER_BENCH_PERF_OUT when set) and
#                                           the PostgreSQL and MariaDB cases
#              SERVER_BENCH_PARTS           the parts to run, of "intake static pages console
#                                           memory postgres mariadb" (default all)
#              VELMORA_PRINTLOG_YEAR_DIR    the cached log of a year for the pages (default
#                                           <build>/cache/printlog-1m-year)
#              SERVER_BENCH_PAGE_REQUESTS   requests per page case (default 50)
#              SERVER_BENCH_PG_ENTRIES      entries copied into PostgreSQL and MariaDB (default 100000)
#              SERVER_BENCH_DB_CONNECTORS   connectors of the PostgreSQL, MariaDB and SQLite comparison
#                                           (default 8; the site has as many print servers, 32 at least)
#              SERVER_BENCH_SCRIPTING       the scripting cases to run, of "off template empty endless
#                                           subst oneuser" (default all; "none" for none)
#              SERVER_BENCH_SERVER_CORES, SERVER_BENCH_LOAD_CORES  the server's two cores and the
#                                           load's, both given (default: the first two allowed
#                                           and the rest)
#              SERVER_BENCH_STATEMENT_LOG=1 also count the statements of each kind per job in the
#                                           PostgreSQL and MariaDB cases, from the engines' own
#                                           statement logs (on for the measured run only)
# Loopback only; every run bounded (job count and a 60 s cap, wrk -d, a handshake count and a
# 20 s cap, a request count and a 60 s cap per page case); every process started here (the
# PostgreSQL cluster too) is stopped, the temporary folders with their keys removed, on any exit.
# Figures only: never a pass/fail.
set -euo pipefail

build=${1:-build/bench}
here=$(cd "$(dirname "$0")" && pwd)
kestrum=$build/Kestrum/Kestrum
script_worker=$build/Kestrum/KestrumScript
setup=$build/bench/server/IntakeSetup
driver=$build/bench/server/LoadDriver
log_dir=${VELMORA_PRINTLOG_BENCH_DIR:-$build/cache/printlog-1m}
year_dir=${VELMORA_PRINTLOG_YEAR_DIR:-$build/cache/printlog-1m-year}
parts=" ${SERVER_BENCH_PARTS:-intake static pages console memory postgres mariadb} "
page_requests=${SERVER_BENCH_PAGE_REQUESTS:-50}
pg_entries=${SERVER_BENCH_PG_ENTRIES:-100000}
pg_bin=${VELMORA_PG_BIN:-/usr/lib/postgresql/15/bin}
admin=benchadmin
memory_rounds=3
jobs_per_case=${SERVER_BENCH_JOBS:-1600}
wrk_seconds=${SERVER_BENCH_SECONDS:-5}
connector_counts=(1 8 32)
paced_rate=${SERVER_BENCH_RATE:-1000}   # 32 connectors on a fixed schedule at this rate
db_connectors=${SERVER_BENCH_DB_CONNECTORS:-8}
print_servers=$(( db_connectors > 32 ? db_connectors : 32 ))
log_users=10000
log_size=${SERVER_BENCH_LOG_ENTRIES:-1000000}   # entries of the intake's log (its cache is made with them)
wrk_connections=6   # the server's cap of open connections per client address
handshake_clients=6
handshake_count=3000

nginx=$(command -v nginx || echo /usr/sbin/nginx)
for tool in wrk openssl taskset python3 "$nginx" "$kestrum" "$script_worker" "$setup" "$driver"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "server_bench: $tool is missing (make bench installs the packages and builds the programs)" >&2
    exit 1
  fi
done
part() { [[ "$parts" == *" $1 "* ]]; }
if part intake || part static || part postgres; then
  python3 "$here/gen_printlog_db.py" --cached "$log_dir" --users "$log_users" --entries "$log_size"
fi
if part pages || part console || part memory; then
  python3 "$here/gen_printlog_db.py" --cached "$year_dir" --entries 1000000 --per-day 2740 --users "$log_users"
fi
if part postgres && [ ! -x "$pg_bin/initdb" ]; then
  echo "server_bench: PostgreSQL 15 is not installed ($pg_bin): its part is skipped" >&2
  parts=${parts/ postgres / }
fi
if part mariadb && ! { command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ]; } ; then
  echo "server_bench: the MariaDB server is not installed: its part is skipped" >&2
  parts=${parts/ mariadb / }
fi

# Cores: the server (and nginx as its yardstick) on the first two allowed, the load on the rest.
mapfile -t cores < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
if [ -n "${SERVER_BENCH_SERVER_CORES:-}" ] && [ -n "${SERVER_BENCH_LOAD_CORES:-}" ]; then
  # Chosen by the caller, as on a machine whose cores are shared out.
  server_cores=$SERVER_BENCH_SERVER_CORES
  one_core=${server_cores%%,*}
  load_cores=$SERVER_BENCH_LOAD_CORES
  pinning="server on cores $server_cores (static and handshakes: core $one_core), load on $load_cores"
elif [ "${#cores[@]}" -ge 4 ]; then
  server_cores="${cores[0]},${cores[1]}"
  one_core="${cores[0]}"
  load_cores=$(IFS=,; echo "${cores[*]:2}")
  pinning="server on cores $server_cores (static and handshakes: core $one_core), load on $load_cores"
else
  server_cores=""
  one_core=""
  load_cores=""
  pinning="only ${#cores[@]} cores: nothing pinned, the server shares its cores with the load"
fi
on() {  # cores command...: the command pinned to the cores, or as it is without pinning
  local set=$1
  shift
  if [ -n "$set" ]; then taskset -c "$set" "$@"; else "$@"; fi
}
pin_to() {  # cores: the prefix that pins a program started in the background ($! is its pid)
  pin=()
  [ -z "$1" ] || pin=(taskset -c "$1")
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmora-serverbench-XXXXXX")
server_pid=""
nginx_pid=""
perf_pid=""
pg_state=$tmp/services
pg_script=$here/../scripts/services/postgres.sh
my_state=$tmp/services-mariadb
my_script=$here/../scripts/services/mariadb.sh
server_env=()   # NAME=value pairs the server starts with besides its site's folders

stop_pid() {  # pid: TERM, then KILL if it is still there after 10 s
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_pg() {  # the private cluster, when one was started: stopped, its folder removed
  [ ! -f "$pg_state/postgres.env" ] || VELMORA_TEST_SERVICES_DIR=$pg_state bash "$pg_script" stop >/dev/null 2>&1 || true
}
stop_my() {  # the private MariaDB server, when one was started: the same
  [ ! -f "$my_state/mariadb.env" ] || VELMORA_TEST_SERVICES_DIR=$my_state bash "$my_script" stop >/dev/null 2>&1 || true
}
cleanup() {
  [ -z "$perf_pid" ] || stop_pid "$perf_pid"
  [ -z "$nginx_pid" ] || stop_pid "$nginx_pid"
  [ -z "$server_pid" ] || stop_pid "$server_pid"
  stop_pg
  stop_my
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Should this script be killed outright, its server and nginx are stopped all the same and the
# temporary folder removed.
guard() {  # pid
  local target=$1 script=$$
  (
    while kill -0 "$target" 2>/dev/null; do
      if ! kill -0 "$script" 2>/dev/null; then
        kill -TERM "$target" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$target" 2>/dev/null && sleep 0.1 || break; done
        kill -KILL "$target" 2>/dev/null || true
        rm -rf "$tmp"
        exit 0
      fi
      sleep 1
    done
  ) </dev/null >/dev/null 2>&1 &
}

# The server's folder: a copy of the program, a fresh key pair of the form `make run` makes
# (also nginx's), a 1 KB style sheet in its web folder. Each database the server runs on is a
# site of its own (make_site): its data, registry and runtime folders.
# Run as root, nginx's workers drop to nobody: the served folders must be readable.
chmod 755 "$tmp"
mkdir -p "$tmp/program/web/css" "$tmp/nginx/logs"
cp "$kestrum" "$tmp/program/Kestrum"
cp "$script_worker" "$tmp/program/KestrumScript"
(
  umask 077
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$tmp/program/host.key" -out "$tmp/program/host.cert" 2>/dev/null
  head -c 18 /dev/urandom | base64 | tr '+/' 'xy' >"$tmp/connector-password"
)
chmod 644 "$tmp/program/host.cert"
cert=$tmp/program/host.cert
css=/css/bench.css
# Written whole, then cut: a pipe into head could end the loop with SIGPIPE, which pipefail
# makes the script's end.
for i in $(seq 0 15); do
  printf '.row%02d{margin:0 4px;padding:2px;color:#333;background:#fafafa;border:0}\n' "$i"
done >"$tmp/program/web$css"
truncate -s 1024 "$tmp/program/web$css"

# A site: the log copied (the run writes to it) or, with a connection file, a database elsewhere;
# the server's set-up done in it by IntakeSetup, scripting as the wizard leaves it (on, with its
# template script), as a site keeps it.
make_site() {  # name log-folder|"" [connection file]
  local dir=$tmp/site-$1
  mkdir -p "$dir/data" "$dir/registry" "$dir/run"
  chmod 700 "$dir/data" "$dir/registry" "$dir/run"
  [ -z "$2" ] || cp --reflink=auto "$2/velmora4.s3db" "$dir/data/velmora4.s3db"
  VELMORA_REGISTRY_DIR=$dir/registry VELMORA_RUN_DIR=$dir/run \
    "$setup" "$dir/data" "$print_servers" "$tmp/connector-password" ${3:+"$3"} >/dev/null
}
if part intake || part static; then
  make_site intake "$log_dir"
  log_entries=$(sqlite3 "$tmp/site-intake/data/velmora4.s3db" 'SELECT count(*) FROM Entries')
fi

mapfile -t ports < <("$driver" freeports 4)
nginx_http=${ports[0]}
nginx_tls=${ports[1]}

# ---- helpers ----

cpu_ticks() {  # pids...: their utime+stime in clock ticks
  local total=0 pid fields
  for pid in "$@"; do
    fields=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    total=$((total + $(awk '{print $12 + $13}' <<<"$fields")))
  done
  echo "$total"
}
nginx_pids() {  # the master and its workers
  echo "$nginx_pid"
  pgrep -P "$nginx_pid" || true
}
field() {  # name line: the value after the name
  awk -v n="$1" '{ for (i = 1; i < NF; i++) if ($i == n) { print $(i + 1); exit } }' <<<"$2"
}
ratio() {  # ours theirs
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'
}
per_job() {  # jobs "name before after"...: each name's rise per job, "name=x.xx"
  local jobs=$1
  shift
  printf '%s\n' "$@" | awk -v j="$jobs" '$3 != "" && j > 0 { printf "%s%s=%.2f", sep, $1, ($3 - $2) / j; sep = " " } END { print "" }'
}
# The statements an engine's log took from a byte offset on, per job, by kind: "<kind>=<per job>".
# PostgreSQL (log_statement=all): one line per message the server took ("statement:" simple
# query, "execute <name>:" a prepared one), counted by the first word of its text; MariaDB's
# general log: one line per command ("Query", "Prepare", "Execute"), by command and first word.
statement_kinds() {  # engine log-file offset jobs
  tail -c +"$(($3 + 1))" "$2" 2>/dev/null | awk -v engine="$1" -v j="$4" '
    engine == "pg" && match($0, /LOG:  (statement|execute [^:]*): /) {
      text = substr($0, RSTART + RLENGTH); kind = (substr($0, RSTART + 6, 7) == "execute") ? "prepared" : "text"
      split(text, w, /[ ;(]/); n[kind "-" toupper(w[1])]++ }
    engine == "my" && match($0, /\t(Query|Prepare|Execute)\t/) {
      command = substr($0, RSTART + 1, RLENGTH - 2); text = substr($0, RSTART + RLENGTH)
      split(text, w, /[ ;(]/); n[command "-" toupper(w[1])]++ }
    END { for (k in n) printf "%s=%.2f\n", k, n[k] / (j > 0 ? j : 1) }' | sort | paste -sd' '
}
status_of() {  # url: the status code of one request
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 --cacert "$cert" "$1" 2>/dev/null || true
}

start_nginx() {  # cores workers
  local user_line=""
  [ "$(id -u)" -ne 0 ] || user_line="user nobody nogroup;"
  cat >"$tmp/nginx/nginx.conf" <<EOF
$user_line
worker_processes $2;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  types { text/css css; }
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  ssl_certificate $tmp/program/host.cert;
  ssl_certificate_key $tmp/program/host.key;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 127.0.0.1:$nginx_http;
    root $tmp/program/web;
  }
  server {
    listen 127.0.0.1:$nginx_tls ssl;
    root $tmp/program/web;
    # The yardstick of the job intake: a fixed print verdict for every job.
    location = /process {
      default_type text/xml;
      return 200 '<?xml version="1.0" encoding="utf-8"?><velmo30><process30><result id="" reason="OK" pid="0">ok</result></process30></velmo30>';
    }
  }
}
EOF
  pin_to "$1"
  "${pin[@]}" "$nginx" -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/logs/error.log" &
  nginx_pid=$!
  guard "$nginx_pid"
  for _ in $(seq 50); do
    [ "$(status_of "http://127.0.0.1:$nginx_http$css")" = "000" ] || return 0
    sleep 0.1
  done
  echo "server_bench: nginx did not start: $(cat "$tmp/nginx/logs/error.log")" >&2
  exit 1
}
stop_nginx() {
  stop_pid "$nginx_pid"
  nginx_pid=""
}

start_server() {  # cores site
  pin_to "$1"
  env VELMORA_REGISTRY_DIR="$tmp/site-$2/registry" VELMORA_RUN_DIR="$tmp/site-$2/run" "${server_env[@]}" \
    VELMORA_LISTEN_ADDRESS=127.0.0.1 VELMORA_PORT_1561=0 VELMORA_PORT_1562=0 VELMORA_PORT_1563=0 \
    "${pin[@]}" "$tmp/program/Kestrum" -console </dev/null >"$tmp/server.out" 2>"$tmp/server.err" &
  server_pid=$!
  guard "$server_pid"
  for _ in $(seq 600); do
    grep -q 'to stop\.' "$tmp/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q 'to stop\.' "$tmp/server.out"; then
    echo "server_bench: the server did not start:" >&2
    cat "$tmp/server.out" "$tmp/server.err" >&2
    exit 1
  fi
  server_http=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\) (plain).*|\1|p' "$tmp/server.out")
  server_tls=$(sed -n 's|.*https://127\.0\.0\.1:\([0-9]*\) (TLS).*|\1|p' "$tmp/server.out")
}
stop_server() {
  stop_pid "$server_pid"
  server_pid=""
}
server_pids() {  # the server and its script workers, comma-separated: the CPU of both is the server's
  { echo "$server_pid"; pgrep -P "$server_pid" || true; } | paste -sd,
}

# The 8-connector intake of a site made before, with scripting off, with the template's line
# escapes made line breaks (its OnPrint then runs for every job), with an empty OnPrint, with
# one that never ends and with a PrintSubst that never ends, beside the defaults measured before
# it. Each is measured after a first run of the same load (the PrintSubst that never ends is
# found failing in that run's first seconds).
declare -A script_out
scripting_modes=(off template empty endless subst oneuser)
case "${SERVER_BENCH_SCRIPTING:-all}" in
  all) ;;
  none) scripting_modes=() ;;
  *) read -r -a scripting_modes <<<"$SERVER_BENCH_SCRIPTING" ;;
esac
scripting_cases() {  # label site [connection file]
  local mode
  for mode in "${scripting_modes[@]}"; do
    VELMORA_REGISTRY_DIR=$tmp/site-$2/registry VELMORA_RUN_DIR=$tmp/site-$2/run \
      "$setup" --scripting=$mode "$tmp/site-$2/data" 0 "$tmp/connector-password" ${3:+"$3"} >/dev/null
    start_server "$server_cores" "$2"
    # The looping user has every 20th job, from every connector.
    [ "$mode" = oneuser ] && export LOADDRIVER_HOT_USER=20
    intake "$server_tls" "$db_connectors" "$(server_pids)" >/dev/null
    script_out[$1-$mode]=$(intake "$server_tls" "$db_connectors" "$(server_pids)")
    unset LOADDRIVER_HOT_USER
    stop_server
  done
}

# Jobs of one intake case: the driver's figures line. With a rate, the jobs go on a fixed
# schedule at that rate instead of back to back.
intake() {  # port connectors pids [rate]
  local each=$((jobs_per_case / $2))
  [ "$each" -ge 1 ] || each=1
  LOADDRIVER_RATE=${4:-0} on "$load_cores" "$driver" jobs "$1" "$cert" "$tmp/connector-password" "$2" "$each" \
    "$log_users" "$3"
}

# wrk's requests per second and the target's CPU per request (µs) and use of its core (%).
static_run() {  # label url pids...
  local label=$1 url=$2 status out rps before after
  shift 2
  status=$(status_of "$url")
  if [ "$status" != "200" ]; then
    echo "server_bench: $label answered $status, not 200: skipped" >&2
    echo "- - -"
    return
  fi
  before=$(cpu_ticks "$@")
  out=$(on "$load_cores" wrk -t2 -c"$wrk_connections" -d"${wrk_seconds}s" --timeout 5s \
    -H "Connection: keep-alive" "$url" 2>&1) || true
  after=$(cpu_ticks "$@")
  rps=$(awk '$1 == "Requests/sec:" {print $2}' <<<"$out")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "server_bench: $label: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')" >&2
  fi
  awk -v r="${rps:-0}" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$wrk_seconds" \
    'BEGIN { if (r == 0) { print "- - -"; exit } printf "%.0f %.1f %.0f\n", r, t / hz / (r * s) * 1e6, t / hz / s * 100 }'
}

# ---- job intake ----

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

declare -A jobs_ours jobs_nginx
if part intake; then
  start_nginx "$server_cores" 2
  for n in "${connector_counts[@]}"; do
    jobs_nginx[$n]=$(intake "$nginx_tls" "$n" "$(nginx_pids | paste -sd,)")
  done
  jobs_nginx[paced]=$(intake "$nginx_tls" 32 "$(nginx_pids | paste -sd,)" "$paced_rate")
  stop_nginx

  start_server "$server_cores" intake
  # A first round brings the server's caches and the log's pages in; its figures are dropped.
  intake "$server_tls" 8 "$(server_pids)" >/dev/null
  for n in "${connector_counts[@]}"; do
    if [ "$n" = 32 ] && [ "${SERVER_BENCH_PERF:-0}" = 1 ] && command -v perf >/dev/null; then
      perf record -q -p "$server_pid" -o "$tmp/perf.data" -- sleep 4 >/dev/null 2>&1 &
      perf_pid=$!
    fi
    jobs_ours[$n]=$(intake "$server_tls" "$n" "$(server_pids)")
    if [ -n "$perf_pid" ]; then
      wait "$perf_pid" 2>/dev/null || true
      perf_pid=""
    fi
  done
  jobs_ours[paced]=$(intake "$server_tls" 32 "$(server_pids)" "$paced_rate")
  stop_server
  [ "$db_connectors" != 8 ] || script_out[sqlite-default]=${jobs_ours[8]}
  scripting_cases sqlite intake
fi

# ---- static file and handshakes, one core each ----

if part static; then
  [ -n "$server_pid" ] || start_server "$server_cores" intake
  if [ -n "$one_core" ]; then
    taskset -a -p -c "$one_core" "$server_pid" >/dev/null
  fi
  static_ours_http=$(static_run "server, HTTP" "http://127.0.0.1:$server_http$css" "$server_pid")
  static_ours_tls=$(static_run "server, HTTPS" "https://127.0.0.1:$server_tls$css" "$server_pid")
  hs_ours=$(on "$load_cores" "$driver" handshakes "$server_tls" "$cert" "$handshake_clients" "$handshake_count" "$server_pid")
  stop_server

  start_nginx "$one_core" 1
  static_nginx_http=$(static_run "nginx, HTTP" "http://127.0.0.1:$nginx_http$css" $(nginx_pids))
  static_nginx_tls=$(static_run "nginx, HTTPS" "https://127.0.0.1:$nginx_tls$css" $(nginx_pids))
  hs_nginx=$(on "$load_cores" "$driver" handshakes "$nginx_tls" "$cert" "$handshake_clients" "$handshake_count" "$(nginx_pids | paste -sd,)")
  stop_nginx
fi
[ -z "$server_pid" ] || stop_server

# ---- the console's print-log pages and the memory they take ----

rss_kb() {  # pid: its resident size now (kB)
  awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}
pages_out=""
console_out=""
memory_out=""
if part pages || part console || part memory; then
  make_site pages "$year_dir"
  year_log=$tmp/site-pages/data/velmora4.s3db
  # A site's database has no planner statistics (nothing runs ANALYZE on it): the generator's are
  # dropped, so the server plans as it does there.
  sqlite3 "$year_log" 'DELETE FROM sqlite_stat1'
  year_entries=$(sqlite3 "$year_log" 'SELECT count(*) FROM Entries')
  start_server "$server_cores" pages
  sleep 1
  rss_at_start=$(rss_kb "$server_pid")
  if part pages; then
    if [ "${SERVER_BENCH_PERF:-0}" = 1 ] && command -v perf >/dev/null; then
      perf record -q ${SERVER_BENCH_PERF_GRAPH:--g} -p "$server_pid" -o "$tmp/perf-pages.data" >/dev/null 2>&1 &
      perf_pid=$!
    fi
    pages_out=$(on "$load_cores" "$driver" pages "$server_tls" "$cert" "$admin" "$tmp/connector-password" "$year_log" \
      "$page_requests") || echo "server_bench: the page cases ended with an error" >&2
    if [ -n "$perf_pid" ]; then
      kill -INT "$perf_pid" 2>/dev/null || true
      wait "$perf_pid" 2>/dev/null || true
      perf_pid=""
      [ -z "${SERVER_BENCH_PERF_OUT:-}" ] || cp "$tmp/perf-pages.data" "$SERVER_BENCH_PERF_OUT"
    fi
  fi
  if part console; then
    console_out=$(on "$load_cores" "$driver" console "$server_tls" "$cert" "$admin" "$tmp/connector-password" \
      "$year_log" "$page_requests") || echo "server_bench: the console cases ended with an error" >&2
  fi
  if part memory; then
    sleep 1
    memory_out=$(on "$load_cores" "$driver" pagememory "$server_tls" "$cert" "$admin" "$tmp/connector-password" \
      "$year_log" "$server_pid" "$memory_rounds") || echo "server_bench: the memory case ended with an error" >&2
  fi
  stop_server
fi

# ---- job intake on PostgreSQL ----

pg_out=""
sqlite8_out=""
if part postgres; then
  VELMORA_TEST_SERVICES_DIR=$pg_state bash "$pg_script" start >/dev/null
  # Should this script be killed outright, the cluster is stopped all the same.
  (
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    stop_pg
    rm -rf "$tmp"
  ) </dev/null >/dev/null 2>&1 &
  pg_values() (  # names...: the cluster's details, one a line
    . "$pg_state/postgres.env"
    for name in "$@"; do printf '%s\n' "${!name}"; done
  )
  mapfile -t pg < <(pg_values VELMORA_PG_SOCKET_DIR VELMORA_PG_PORT VELMORA_PG_USER VELMORA_PG_DATABASE ODBCSYSINI ODBCINSTINI)
  psql_pg() {
    PGPASSWORD=$(pg_values VELMORA_PG_PASSWORD) "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "${pg[0]}" -p "${pg[1]}" \
      -U "${pg[2]}" -d "${pg[3]}" "$@"
  }
  # The connection string in the form the set-up wizard writes (its PostgreSQL page's defaults).
  (umask 077; pg_values VELMORA_PG_PORT VELMORA_PG_USER VELMORA_PG_PASSWORD VELMORA_PG_DATABASE |
    { read -r port; read -r user; read -r password; read -r database
      printf 'Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%s;Uid=%s;Pwd=%s;B0=9000000;B1=90000000;Database=%s;\n' \
        "$port" "$user" "$password" "$database"; } >"$tmp/pg-connection")
  psql_pg -f "$here/../Tolvane/schema/PostgreSQLCreate.sql" >/dev/null
  # The directory whole and the newest entries with their details, in the columns both schemas
  # have, as CSV from the SQLite log.
  source_log=$log_dir/velmora4.s3db
  newest_id=$(sqlite3 "$source_log" 'SELECT max(ID) FROM Entries')
  copy_table() {  # table [condition]
    local columns
    columns=$(comm -12 <(sqlite3 "$source_log" "SELECT lower(name) FROM pragma_table_info('$1')" | sort) \
      <(psql_pg -At -c "SELECT column_name FROM information_schema.columns WHERE table_name = lower('$1')" | sort) | paste -sd,)
    sqlite3 -csv "$source_log" "SELECT $columns FROM $1 ${2:-}" |
      psql_pg -c "\\copy $1 ($columns) FROM STDIN WITH (FORMAT csv)"
  }
  for table in Quotas Users Computers Printers; do copy_table "$table"; done
  copy_table Entries "WHERE ID > $((newest_id - pg_entries))"
  copy_table EntriesExt "WHERE ID > $((newest_id - pg_entries))"
  psql_pg -c "SELECT setval(pg_get_serial_sequence('entries', 'id'), (SELECT max(id) FROM entries))" >/dev/null
  psql_pg -c "ANALYZE quotas, users, computers, printers, entries, entriesext" >/dev/null
  pg_log_entries=$(psql_pg -At -c 'SELECT count(*) FROM entries')
  make_site pg "" "$tmp/pg-connection"

  server_env=(ODBCSYSINI="${pg[4]}" ODBCINSTINI="${pg[5]}")
  start_server "$server_cores" pg
  server_env=()
  intake "$server_tls" "$db_connectors" "$(server_pids)" >/dev/null
  if [ "${SERVER_BENCH_PERF:-0}" = 1 ] && command -v perf >/dev/null; then
    perf record -q -p "$server_pid" -o "$tmp/perf-pg.data" -- sleep 4 >/dev/null 2>&1 &
    perf_pid=$!
  fi
  pg_counts() {  # sessions, commits and rollbacks of the database
    # An idle session hands its counts to the statistics within 10 s.
    sleep 11
    psql_pg -At -F ' ' -c "SELECT sessions, xact_commit, xact_rollback FROM pg_stat_database WHERE datname = current_database()"
  }
  pg_log=$(pg_values VELMORA_PG_DIR)/server.log
  if [ "${SERVER_BENCH_STATEMENT_LOG:-0}" = 1 ]; then
    # The cluster's superuser shares the test user's password.
    psql_pg -U velmora_admin -c "ALTER SYSTEM SET log_statement = 'all'" -c "SELECT pg_reload_conf()" >/dev/null
    sleep 0.5
  fi
  read -r sessions_before commits_before rollbacks_before < <(pg_counts)
  pg_log_offset=$(stat -c %s "$pg_log" 2>/dev/null || echo 0)
  pg_out=$(intake "$server_tls" "$db_connectors" "$(server_pids)")
  read -r sessions_after commits_after rollbacks_after < <(pg_counts)
  pg_sessions_opened=$(( sessions_after - sessions_before - 1 ))
  pg_jobs=$(field jobs "$pg_out")
  pg_tx=$(per_job "$pg_jobs" "commits $commits_before $commits_after" "rollbacks $rollbacks_before $rollbacks_after")
  if [ "${SERVER_BENCH_STATEMENT_LOG:-0}" = 1 ]; then
    pg_statements=$(statement_kinds pg "$pg_log" "$pg_log_offset" "$pg_jobs")
    psql_pg -U velmora_admin -c "ALTER SYSTEM RESET log_statement" -c "SELECT pg_reload_conf()" >/dev/null
  fi
  if [ -n "$perf_pid" ]; then
    wait "$perf_pid" 2>/dev/null || true
    perf_pid=""
  fi
  stop_server
  script_out[postgresql-default]=$pg_out
  server_env=(ODBCSYSINI="${pg[4]}" ODBCINSTINI="${pg[5]}")
  scripting_cases postgresql pg "$tmp/pg-connection"
  server_env=()
  stop_pg
fi

# ---- job intake on MariaDB ----

my_out=""
if part mariadb; then
  mkdir -p "$my_state"
  VELMORA_TEST_SERVICES_DIR=$my_state bash "$my_script" start >/dev/null
  (
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    stop_my
    rm -rf "$tmp"
  ) </dev/null >/dev/null 2>&1 &
  my_values() (  # names...: the server's details, one a line
    . "$my_state/mariadb.env"
    for name in "$@"; do printf '%s\n' "${!name}"; done
  )
  mapfile -t my < <(my_values VELMORA_MARIADB_HOST VELMORA_MARIADB_PORT VELMORA_MARIADB_USER VELMORA_MARIADB_DATABASE)
  sql_my() {
    MYSQL_PWD=$(my_values VELMORA_MARIADB_PASSWORD) mariadb --no-defaults --local-infile=1 --protocol=TCP \
      -h "${my[0]}" -P "${my[1]}" -u "${my[2]}" "${my[3]}" "$@"
  }
  # The connection string in the form the set-up wizard writes (its MySQL page's defaults).
  (umask 077; my_values VELMORA_MARIADB_PORT VELMORA_MARIADB_USER VELMORA_MARIADB_PASSWORD VELMORA_MARIADB_DATABASE |
    { read -r port; read -r user; read -r password; read -r database
      printf 'Driver={MariaDB Unicode};Server=127.0.0.1;Port=%s;User=%s;Password=%s;Option=3;Database=%s;\n' \
        "$port" "$user" "$password" "$database"; } >"$tmp/my-connection")
  sql_my <"$here/../Tolvane/schema/MySQLCreate.sql"
  source_log=$log_dir/velmora4.s3db
  newest_id=$(sqlite3 "$source_log" 'SELECT max(ID) FROM Entries')
  copy_table_my() {  # table [condition]
    local columns
    columns=$(comm -12 <(sqlite3 "$source_log" "SELECT lower(name) FROM pragma_table_info('$1')" | sort) \
      <(sql_my -N -B -e "SELECT lower(column_name) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = '$1'" | sort) | paste -sd,)
    sqlite3 -csv "$source_log" "SELECT $columns FROM $1 ${2:-}" >"$tmp/table.csv"
    sql_my -e "LOAD DATA LOCAL INFILE '$tmp/table.csv' INTO TABLE $1 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' ESCAPED BY '' LINES TERMINATED BY '\n' ($columns)"
    rm -f "$tmp/table.csv"
  }
  for table in Quotas Users Computers Printers; do copy_table_my "$table"; done
  copy_table_my Entries "WHERE ID > $((newest_id - pg_entries))"
  copy_table_my EntriesExt "WHERE ID > $((newest_id - pg_entries))"
  sql_my -e "ANALYZE TABLE Quotas, Users, Computers, Printers, Entries, EntriesExt" >/dev/null
  my_log_entries=$(sql_my -N -B -e 'SELECT count(*) FROM Entries')
  make_site my "" "$tmp/my-connection"

  server_env=(ODBCSYSINI="$here/../scripts/services/odbc" ODBCINSTINI=odbcinst.ini)
  start_server "$server_cores" my
  server_env=()
  intake "$server_tls" "$db_connectors" "$(server_pids)" >/dev/null
  if [ "${SERVER_BENCH_PERF:-0}" = 1 ] && command -v perf >/dev/null; then
    perf record -q -p "$server_pid" -o "$tmp/perf-my.data" -- sleep 4 >/dev/null 2>&1 &
    perf_pid=$!
  fi
  my_status() {  # the server's counters of sessions, statements and transactions, "name value" a line
    sql_my -N -B -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('Connections', 'Questions', 'Com_select', 'Com_set_option',
      'Com_insert', 'Com_update', 'Com_commit', 'Com_rollback', 'Com_stmt_prepare', 'Com_stmt_execute')"
  }
  my_log=$(my_values VELMORA_MARIADB_DIR)/general.log
  if [ "${SERVER_BENCH_STATEMENT_LOG:-0}" = 1 ]; then
    sql_my -e "SET GLOBAL general_log_file = '$my_log', general_log = 1"
  fi
  declare -A my_before my_after
  while read -r name value; do my_before[$name]=$value; done < <(my_status)
  my_log_offset=$(stat -c %s "$my_log" 2>/dev/null || echo 0)
  my_out=$(intake "$server_tls" "$db_connectors" "$(server_pids)")
  while read -r name value; do my_after[$name]=$value; done < <(my_status)
  my_sessions_opened=$(( ${my_after[Connections]} - ${my_before[Connections]} - 1 ))
  my_jobs=$(field jobs "$my_out")
  my_tx=$(per_job "$my_jobs" "commits ${my_before[Com_commit]} ${my_after[Com_commit]}" \
    "rollbacks ${my_before[Com_rollback]} ${my_after[Com_rollback]}")
  # The status query's own statement is counted once among the questions and selects.
  my_counts=$(per_job "$my_jobs" "questions ${my_before[Questions]} $((${my_after[Questions]} - 1))" \
    "select ${my_before[Com_select]} ${my_after[Com_select]}" "set ${my_before[Com_set_option]} ${my_after[Com_set_option]}" \
    "insert ${my_before[Com_insert]} ${my_after[Com_insert]}" "update ${my_before[Com_update]} ${my_after[Com_update]}" \
    "prepare ${my_before[Com_stmt_prepare]} ${my_after[Com_stmt_prepare]}" \
    "execute ${my_before[Com_stmt_execute]} ${my_after[Com_stmt_execute]}")
  if [ "${SERVER_BENCH_STATEMENT_LOG:-0}" = 1 ]; then
    sql_my -e "SET GLOBAL general_log = 0"
    my_statements=$(statement_kinds my "$my_log" "$my_log_offset" "$my_jobs")
  fi
  if [ -n "$perf_pid" ]; then
    wait "$perf_pid" 2>/dev/null || true
    perf_pid=""
  fi
  stop_server
  script_out[mariadb-default]=$my_out
  server_env=(ODBCSYSINI="$here/../scripts/services/odbc" ODBCINSTINI=odbcinst.ini)
  scripting_cases mariadb my "$tmp/my-connection"
  server_env=()
  stop_my
fi

if part postgres || part mariadb; then
  # SQLite beside them: the 8-connector case of the intake above, or run here.
  if [ "$db_connectors" = 8 ] && [ -n "${jobs_ours[8]:-}" ]; then
    sqlite8_out=${jobs_ours[8]}
  else
    [ -d "$tmp/site-intake" ] || make_site intake "$log_dir"
    log_entries=$(sqlite3 "$tmp/site-intake/data/velmora4.s3db" 'SELECT count(*) FROM Entries')
    start_server "$server_cores" intake
    intake "$server_tls" "$db_connectors" "$(server_pids)" >/dev/null
    sqlite8_out=$(intake "$server_tls" "$db_connectors" "$(server_pids)")
    stop_server
  fi
fi

# ---- tables ----

nginx_version=$("$nginx" -v 2>&1 | sed 's/^nginx version: //')
echo
echo "Real server (Kestrum -console) on 127.0.0.1, $(nproc) cores: $pinning."
echo "Load average of the machine before the run: $load_before."
echo "Yardstick: $nginx_version in the same run on the same cores. Ratios are Velmora / nginx."
echo
if part intake; then
  echo "Job intake: \"/process\" over a new TLS connection per job (full handshake), print-server"
  echo "connectors each from its own address; ${jobs_per_case} jobs per case; log of $log_entries entries, $log_users users."
  echo "Server on 2 cores; nginx with 2 workers answering a fixed verdict. CPU: utime+stime per job."
  printf '%-10s | %9s %9s %9s %9s %8s | %9s %9s %9s %8s | %7s\n' \
    connectors "jobs/s" "median ms" "p99 ms" "CPU ms" failed "nginx r/s" "median ms" "p99 ms" "CPU ms" "ratio"
  for n in "${connector_counts[@]}" paced; do
    o=${jobs_ours[$n]}
    g=${jobs_nginx[$n]}
    label=$n
    [ "$n" != paced ] || label="32 @${paced_rate}/s"
    printf '%-10s | %9s %9s %9s %9s %8s | %9s %9s %9s %8s | %7s\n' "$label" \
      "$(field rate "$o")" "$(field median_ms "$o")" "$(field p99_ms "$o")" "$(field cpu_ms_per_job "$o")" "$(field failed "$o")" \
      "$(field rate "$g")" "$(field median_ms "$g")" "$(field p99_ms "$g")" "$(field cpu_ms_per_job "$g")" \
      "$(ratio "$(field rate "$o")" "$(field rate "$g")")"
  done
  echo "(failed: jobs without a print verdict, counted apart from the figures; \"32 @${paced_rate}/s\": the"
  echo " 32 connectors' jobs on a fixed schedule at that rate, each job's time counted from its scheduled start)"
  echo
fi
if part static; then
  echo "Static file ($(stat -c %s "$tmp/program/web$css") bytes), keep-alive, wrk -t2 -c$wrk_connections -d${wrk_seconds}s; each on one core."
  printf '%-8s | %10s %10s %9s | %10s %10s %9s | %7s\n' "" "req/s" "CPU us/req" "core %" "nginx r/s" "CPU us/req" "core %" "ratio"
  for kind in HTTP HTTPS; do
    if [ "$kind" = HTTP ]; then read -r a b c <<<"$static_ours_http"; read -r d e f <<<"$static_nginx_http"
    else read -r a b c <<<"$static_ours_tls"; read -r d e f <<<"$static_nginx_tls"; fi
    printf '%-8s | %10s %10s %9s | %10s %10s %9s | %7s\n' "$kind" "$a" "$b" "$c" "$d" "$e" "$f" "$(ratio "$a" "$d")"
  done
  echo
  echo "Full TLS handshakes (new connection each, no resumption), $handshake_clients clients; each on one core."
  printf '%-8s | %12s %10s %7s | %12s %10s %7s | %7s\n' "" "handshakes/s" "CPU ms" failed "nginx hs/s" "CPU ms" failed "ratio"
  printf '%-8s | %12s %10s %7s | %12s %10s %7s | %7s\n' "TLS" \
    "$(field rate "$hs_ours")" "$(field cpu_ms_per_handshake "$hs_ours")" "$(field failed "$hs_ours")" \
    "$(field rate "$hs_nginx")" "$(field cpu_ms_per_handshake "$hs_nginx")" "$(field failed "$hs_nginx")" \
    "$(ratio "$(field rate "$hs_ours")" "$(field rate "$hs_nginx")")"
fi
perf_top() {  # file: where the recorded time went, self time
  perf report -i "$1" --stdio --no-children --sort dso,symbol -g none --percent-limit 1 2>/dev/null |
    grep -E '^ +[0-9]+\.[0-9]+%' | sed -e 's/[[:space:]]*$//' -e 's/   */  /g' -e 's/\(.\{120\}\).*/\1.../' | head -25 || true
}
if [ -f "$tmp/perf.data" ]; then
  echo
  echo "Where the server's time went in the 32-connector case (perf record, 4 s; self time):"
  perf_top "$tmp/perf.data"
fi

if [ -n "$pages_out" ]; then
  echo
  echo "The console's print-log pages: \"/querylog\" over one keep-alive HTTPS connection as the"
  echo "administrator's session, $page_requests requests a case and a second of them at least (2,000 at most), 20 rows"
  echo "a page; log of $year_entries entries over a year, $log_users users; server on 2 cores. Beside each, the"
  echo "same page (count and rows) in plain SQLite on the server's file, run after each request. ms; ratio: HTTP"
  echo "p99 / SQL p99."
  echo "$pages_out"
fi
if [ -n "$console_out" ]; then
  echo
  echo "The console's dashboard and reports over one keep-alive HTTPS connection as the administrator's"
  echo "session, $page_requests requests a case and a second of them at least, for the log's newest day"
  echo "(the dashboard's \"today\" when the log was made today); same log and server. Beside each, the plain"
  echo "SQLite statements of the same answer on the server's file, run after each request. ms; ratio: HTTP"
  echo "p99 / SQL p99."
  echo "$console_out"
fi
if [ -f "$tmp/perf-pages.data" ]; then
  echo
  echo "Where the server's time went in the page cases (perf record; self time):"
  perf_top "$tmp/perf-pages.data"
fi
if [ -n "$memory_out" ]; then
  echo
  echo "The server's resident memory, six consoles at once asking for year-long pages sorted by user"
  echo "(three) and by document (three), $memory_rounds rounds (MB; peak: VmHWM reset before each round, and"
  echo "VmRSS sampled every 2 ms):"
  awk -v start="$rss_at_start" '{
    for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
    peak = v["peak_kb"] > v["sampled_peak_kb"] ? v["peak_kb"] : v["sampled_peak_kb"]
    printf "idle after start %.1f | idle before %.1f | peak %.1f (sampled %.1f) | rise %.1f | slowest page %s ms | failed %s%s\n",
      start / 1024, v["idle_kb"] / 1024, v["peak_kb"] / 1024, v["sampled_peak_kb"] / 1024, (peak - v["idle_kb"]) / 1024,
      v["slowest_ms"], v["failed"], v["reset"] == "yes" ? "" : " (peak not reset: sampled only)"
  }' <<<"$memory_out"
fi
if [ -n "$pg_out" ] || [ -n "$my_out" ]; then
  echo
  echo "Job intake, $db_connectors connectors, $jobs_per_case jobs (60 s at most), the server on 2 cores: its database on PostgreSQL 15"
  echo "(a private cluster on loopback, fsync off as in the tests) and on MariaDB (a private server on loopback),"
  echo "each with the newest ${pg_log_entries:-$my_log_entries} entries of the log, beside SQLite (the log of $log_entries entries)."
  printf '%-10s | %6s %9s %9s %9s %9s %8s | %8s | %9s\n' database jobs "jobs/s" "median ms" "p99 ms" "CPU ms" failed sessions \
    "vs SQLite"
  for db in postgresql mariadb sqlite; do
    case $db in
      postgresql) o=$pg_out; s=${pg_sessions_opened:-} ;;
      mariadb) o=$my_out; s=${my_sessions_opened:-} ;;
      *) o=$sqlite8_out; s="-" ;;
    esac
    [ -n "$o" ] || continue
    printf '%-10s | %6s %9s %9s %9s %9s %8s | %8s | %9s\n' "$db" "$(field jobs "$o")" \
      "$(field rate "$o")" "$(field median_ms "$o")" "$(field p99_ms "$o")" "$(field cpu_ms_per_job "$o")" "$(field failed "$o")" "$s" \
      "$(ratio "$(field rate "$o")" "$(field rate "$sqlite8_out")")"
  done
  echo "(CPU: the server's utime+stime per job; the database servers' own processes are not counted."
  echo " sessions: database sessions the server opened during the run; vs SQLite: jobs/s over SQLite's.)"
  echo "Per job, from the engines' counters over the measured run:"
  [ -z "$pg_out" ] || echo "  postgresql: $pg_tx"
  [ -z "$my_out" ] || echo "  mariadb: $my_tx $my_counts"
  if [ -n "${pg_statements:-}${my_statements:-}" ]; then
    echo "Messages per job in the engines' statement logs, by kind (text or prepared; MariaDB: Query, Prepare or"
    echo "Execute) and first word:"
    [ -z "${pg_statements:-}" ] || echo "  postgresql: $pg_statements"
    [ -z "${my_statements:-}" ] || echo "  mariadb: $my_statements"
  fi
fi
if [ "${#script_out[@]}" -gt 0 ]; then
  echo
  echo "Job intake by scripting, $db_connectors connectors, $jobs_per_case jobs, the same sites as above: \"defaults\" as the"
  echo "wizard leaves a site (AllowScripting 1, its template script, which defines no function: no script"
  echo "runs at all), \"off\" (AllowScripting 0), \"template\" (the template with its line escapes made line"
  echo "breaks: its OnPrint runs for every job), \"empty\" (an OnPrint that does nothing, run for every job),"
  echo "\"endless\" (an OnPrint that never returns: each run ends at its 5 s cap), \"subst\" (a PrintSubst"
  echo "that never returns, measured once it is found failing: jobs are decided without it, a retry run"
  echo "every 30 s), \"oneuser\" (a PrintSubst that never returns for one user, user001, who has every 20th job, and admits the"
  echo "others' jobs: that user's jobs go without it once found failing, every other job is decided by it)."
  echo "OnPrint runs after the answer, on workers at the lowest priority. CPU: the server's and"
  echo "its script workers' utime+stime per job. vs off: jobs/s over those with scripting off; CPU ms over off."
  printf '%-10s %-9s | %9s %9s %9s %9s %8s | %7s %8s\n' database scripting "jobs/s" "median ms" "p99 ms" "CPU ms" failed \
    "vs off" "CPU ms +"
  for db in sqlite postgresql mariadb; do
    off=${script_out[$db-off]:-}
    for mode in default "${scripting_modes[@]}"; do
      o=${script_out[$db-$mode]:-}
      [ -n "$o" ] || continue
      printf '%-10s %-9s | %9s %9s %9s %9s %8s | %7s %8s\n' "$db" "$mode" \
        "$(field rate "$o")" "$(field median_ms "$o")" "$(field p99_ms "$o")" "$(field cpu_ms_per_job "$o")" \
        "$(field failed "$o")" "$(ratio "$(field rate "$o")" "$(field rate "$off")")" \
        "$(awk -v a="$(field cpu_ms_per_job "$o")" -v b="$(field cpu_ms_per_job "$off")" \
          'BEGIN { if (a == "" || b == "") print "-"; else printf "%+.2f", a - b }')"
    done
  done
fi
if [ -f "$tmp/perf-pg.data" ]; then
  echo
  echo "Where the server's time went in the PostgreSQL case (perf record, 4 s; self time):"
  perf_top "$tmp/perf-pg.data"
fi
if [ -f "$tmp/perf-my.data" ]; then
  echo
  echo "Where the server's time went in the MariaDB case (perf record, 4 s; self time):"
  perf_top "$tmp/perf-my.data"
fi
