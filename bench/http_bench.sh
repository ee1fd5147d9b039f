#!/usr/bin/env bash
# Load figures of the HTTP listeners on loopback: keep-alive requests per second for a small
# static file and for an API call on a stub dispatcher, on a plain and a TLS listener, beside a
# private nginx serving the same file in the same run; and full TLS handshakes per second.
# Usage: bench/http_bench.sh [build folder]   (default build/bench; make bench passes it)
# Every run is bounded (wrk -d, a handshake count and time cap, the server's own lifetime);
# everything started here is stopped on exit. Figures only: never a pass/fail on speed.
set -euo pipefail

build=${1:-build/bench}
here=$(cd "$(dirname "$0")" && pwd)
server=$build/bench/http/HttpBenchServer
seconds=${HTTP_BENCH_SECONDS:-5}
connections=20      # the listener's worker count: one kept-alive connection per worker
threads=2
handshake_count=2000
handshake_clients=4
login="Authorization: Basic $(printf '%s' 'bench-connector:bench' | base64)"

nginx=$(command -v nginx || echo /usr/sbin/nginx)
for tool in wrk curl "$nginx" "$server"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "http_bench: $tool is missing (make bench installs wrk and nginx and builds the server)" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmora-httpbench-XXXXXX")
server_pid=""
nginx_pid=""

stop_pid() {  # pid: TERM, then KILL if it is still there after 5 s
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -z "$nginx_pid" ] || stop_pid "$nginx_pid"
  [ -z "$server_pid" ] || stop_pid "$server_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Our listeners. The server ends by itself after 300 s should this script be killed outright.
mkdir -p "$tmp/run"
VELMORA_RUN_DIR=$tmp/run "$server" serve "$tmp" 300 >"$tmp/server.out" 2>"$tmp/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^ready$' "$tmp/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^ready$' "$tmp/server.out"; then
  echo "http_bench: the bench server did not start:" >&2
  cat "$tmp/server.err" >&2
  exit 1
fi
plain_port=$(awk '$1 == "plain" {print $2}' "$tmp/server.out")
tls_port=$(awk '$1 == "tls" {print $2}' "$tmp/server.out")
file=/css/bench.css
file_size=$(stat -c %s "$tmp/web$file")

# A private nginx: own prefix, configuration, pid and log files in the temp folder, loopback
# only. Run as root, its workers drop to nobody, so the served folders must be readable.
mapfile -t nginx_ports < <("$server" freeports 2)
mkdir -p "$tmp/nginx/logs"
chmod 755 "$tmp"
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user nobody nogroup;"
cat >"$tmp/nginx/nginx.conf" <<EOF
$user_line
worker_processes auto;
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
  server {
    listen 127.0.0.1:${nginx_ports[0]};
    root $tmp/web;
  }
  server {
    listen 127.0.0.1:${nginx_ports[1]} ssl;
    root $tmp/web;
    ssl_certificate $tmp/host.cert;
    ssl_certificate_key $tmp/host.key;
    ssl_protocols TLSv1.2 TLSv1.3;
  }
}
EOF
"$nginx" -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/logs/error.log" &
nginx_pid=$!

# The status code of one request, to be sure each figure counts real answers.
probe() {  # url [curl options...]
  local url=$1
  shift
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 --cacert "$tmp/host.cert" "$@" "$url" 2>/dev/null || true
}
for _ in $(seq 50); do
  [ "$(probe "http://127.0.0.1:${nginx_ports[0]}")" = "000" ] || break
  sleep 0.1
done

# Requests per second of one wrk run; "-" when the target did not answer 200 first, and a
# note when some answers were errors.
requests_per_second() {  # label url probe-options -- wrk-options
  local label=$1 url=$2 probe_options=() wrk_options=() status out rps bad
  shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do probe_options+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  wrk_options=("$@")
  status=$(probe "$url" "${probe_options[@]}")
  if [ "$status" != "200" ]; then
    echo "http_bench: $label answered $status, not 200: skipped" >&2
    echo "-"
    return
  fi
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 5s -H "Connection: keep-alive" \
    "${wrk_options[@]}" "$url" 2>&1) || true
  rps=$(awk '$1 == "Requests/sec:" {print $2}' <<<"$out")
  bad=$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
  [ -z "$bad" ] || echo "http_bench: $label: $bad" >&2
  echo "${rps:--}"
}
ratio() {  # ours theirs
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'
}
handshakes() {  # port
  "$server" handshakes "$1" "$tmp/host.cert" "$handshake_count" "$handshake_clients" |
    awk '$1 == "handshakes" { if ($4 > 0) print "http_bench: " $4 " handshakes failed" > "/dev/stderr"; if ($2 > 0) printf "%.1f", $8; else print "-" }'
}

api=(-u bench-connector:bench --data status30=x -- -s "$here/http/api_post.lua" -H "$login")
static_plain=$(requests_per_second "static file, plain" "http://127.0.0.1:$plain_port$file" --)
static_tls=$(requests_per_second "static file, TLS" "https://127.0.0.1:$tls_port$file" --)
nginx_plain=$(requests_per_second "nginx, plain" "http://127.0.0.1:${nginx_ports[0]}$file" --)
nginx_tls=$(requests_per_second "nginx, TLS" "https://127.0.0.1:${nginx_ports[1]}$file" --)
api_plain=$(requests_per_second "API call, plain" "http://127.0.0.1:$plain_port/status" "${api[@]}")
api_tls=$(requests_per_second "API call, TLS" "https://127.0.0.1:$tls_port/status" "${api[@]}")
hs_ours=$(handshakes "$tls_port")
hs_nginx=$(handshakes "${nginx_ports[1]}")

echo "HTTP listeners on 127.0.0.1: wrk -t$threads -c$connections -d${seconds}s, keep-alive;" \
  "$("$nginx" -v 2>&1 | sed 's/^nginx version: //') (worker_processes auto) serving the same $file_size-byte file"
printf '%-34s %14s %14s %8s\n' "" "Velmora" "nginx" "ratio"
printf '%-34s %14s %14s %8s\n' "static file req/s, plain (1561)" "$static_plain" "$nginx_plain" "$(ratio "$static_plain" "$nginx_plain")"
printf '%-34s %14s %14s %8s\n' "static file req/s, TLS (1562)" "$static_tls" "$nginx_tls" "$(ratio "$static_tls" "$nginx_tls")"
printf '%-34s %14s %14s %8s\n' "API call /status req/s, plain" "$api_plain" "" ""
printf '%-34s %14s %14s %8s\n' "API call /status req/s, TLS" "$api_tls" "" ""
printf '%-34s %14s %14s %8s\n' "TLS handshakes/s ($handshake_clients clients)" "$hs_ours" "$hs_nginx" "$(ratio "$hs_ours" "$hs_nginx")"
