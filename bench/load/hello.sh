#!/usr/bin/env bash
# Load test: wrk (keep-alive, 50 connections) against the tavro_http hello server and, in the
# same run, against nginx with one worker answering the same 13-byte text with `return 200`.
# Prints requests/s of both and the ratio. Loopback only; every wrk run is bounded by DURATION.
# Environment: DURATION (seconds per run, default 10), ROUNDS (default 2), POOL (our server's
# thread pool size, default 1 to match nginx's one worker), CONNECTIONS (default 50).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"

DURATION="${DURATION:-10}"
ROUNDS="${ROUNDS:-2}"
POOL="${POOL:-1}"
CONNECTIONS="${CONNECTIONS:-50}"

need=()
command -v wrk >/dev/null 2>&1 || need+=(wrk)
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx)
if ((${#need[@]})); then
  echo "bench: installing ${need[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

scripts/build Release hello_server >/dev/null

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Our server.
ours_port="$(free_port)"
"$root/build/release/bench/load/hello_server" "127.0.0.1:$ours_port" "$POOL" >"$work/ours.out" 2>&1 &
pids+=($!)

# nginx, one worker, answering from the configuration.
nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/plain; return 200 "Hello, World!"; }
  }
}
CONF
"$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

wait_up() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "bench: server on port $1 did not come up" >&2
  exit 1
}
wait_up "$ours_port"
wait_up "$nginx_port"
[ "$(curl -s "http://127.0.0.1:$ours_port/")" = "Hello, World!" ] || { echo "bench: wrong answer from ours" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$nginx_port/")" = "Hello, World!" ] || { echo "bench: wrong answer from nginx" >&2; exit 1; }

rps() {  # port duration -> requests/s
  wrk -t2 -c"$CONNECTIONS" -d"$2"s "http://127.0.0.1:$1/" | awk '/Requests\/sec:/ {print $2}'
}

# Warm-up, then alternate so that both see the same machine conditions.
rps "$ours_port" 2 >/dev/null
rps "$nginx_port" 2 >/dev/null
ours_all=(); nginx_all=()
for round in $(seq "$ROUNDS"); do
  o="$(rps "$ours_port" "$DURATION")"; n="$(rps "$nginx_port" "$DURATION")"
  echo "round $round: tavro_http ${o} req/s, nginx ${n} req/s"
  ours_all+=("$o"); nginx_all+=("$n")
done
mean() { printf '%s\n' "$@" | awk '{s+=$1} END {printf "%.0f", s/NR}'; }
ours="$(mean "${ours_all[@]}")"; ngx="$(mean "${nginx_all[@]}")"
echo "tavro_http (pool $POOL): $ours req/s"
echo "nginx (1 worker):       $ngx req/s"
awk -v a="$ours" -v b="$ngx" 'BEGIN {printf "ratio tavro_http/nginx: %.2f (target >= 0.90)\n", a/b}'
