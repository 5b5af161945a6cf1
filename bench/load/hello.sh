#!/usr/bin/env bash
# Load test: wrk (keep-alive, 50 connections) against the tavro_http hello server and, in the
# same run, against nginx with one worker answering the same 13-byte text with `return 200`.
# Prints requests/s of both and the ratio. Loopback only; every wrk run is bounded by DURATION.
# Environment: DURATION (seconds per run, default 10), ROUNDS (default 2), POOL (our server's
# thread pool size, default 1 to match nginx's one worker), CONNECTIONS (default 50).
set -euo pipefail
source "$(dirname "$0")/load_common.sh"
cd "$root"

DURATION="${DURATION:-10}"
ROUNDS="${ROUNDS:-2}"
POOL="${POOL:-1}"
CONNECTIONS="${CONNECTIONS:-50}"

need_tools wrk nginx
scripts/build Release hello_server >/dev/null

# Our server.
ours_port="$(free_port)"
"$root/build/release/bench/load/hello_server" "127.0.0.1:$ours_port" "$POOL" >"$work/ours.out" 2>&1 &
load_pids+=($!)

# nginx, one worker, answering from the configuration.
nginx_port="$(free_port)"
start_nginx "$nginx_port" "" 'location / { default_type text/plain; return 200 "Hello, World!"; }'

wait_up "$ours_port"
wait_up "$nginx_port"
[ "$(curl -s "http://127.0.0.1:$ours_port/")" = "Hello, World!" ] || { echo "bench: wrong answer from ours" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$nginx_port/")" = "Hello, World!" ] || { echo "bench: wrong answer from nginx" >&2; exit 1; }

ours_url="http://127.0.0.1:$ours_port/"
nginx_url="http://127.0.0.1:$nginx_port/"

# Warm-up, then alternate so that both see the same machine conditions.
rps "$ours_url" 2 >/dev/null
rps "$nginx_url" 2 >/dev/null
ours_all=(); nginx_all=()
for round in $(seq "$ROUNDS"); do
  o="$(rps "$ours_url" "$DURATION")"; n="$(rps "$nginx_url" "$DURATION")"
  echo "round $round: tavro_http ${o} req/s, nginx ${n} req/s"
  ours_all+=("$o"); nginx_all+=("$n")
done
ours="$(mean "${ours_all[@]}")"; ngx="$(mean "${nginx_all[@]}")"
echo "tavro_http (pool $POOL): $ours req/s"
echo "nginx (1 worker):       $ngx req/s"
awk -v a="$ours" -v b="$ngx" 'BEGIN {printf "ratio tavro_http/nginx: %.2f (target >= 0.90)\n", a/b}'
