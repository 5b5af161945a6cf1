#!/usr/bin/env bash
# Load test of the framework's dispatch and static files, in one run on loopback:
#   1. GET / answered with a 13-byte text by a controller through the full dispatch
#      (dispatch_server) versus the bare tavro_http handler (hello_server); target >= 0.85.
#   2. GET of a 1.4 KB file under /static from dispatch_server versus nginx (one worker) serving
#      the same file; target >= 1.0.
# wrk keeps connections alive (CONNECTIONS, default 50); every run is bounded by DURATION.
# Environment: DURATION (seconds per run, default 10), ROUNDS (default 2), POOL (thread pool of
# our servers, default 1 to match nginx's one worker), CONNECTIONS (default 50).
set -euo pipefail
source "$(dirname "$0")/load_common.sh"
cd "$root"

DURATION="${DURATION:-10}"
ROUNDS="${ROUNDS:-2}"
POOL="${POOL:-1}"
CONNECTIONS="${CONNECTIONS:-50}"

need_tools wrk nginx
scripts/build Release hello_server dispatch_server >/dev/null

# The static file: 1.4 KB of style sheet.
mkdir -p "$work/static"
python3 - "$work/static/site.css" <<'PY'
import sys
rule = ".c{margin:0 auto;padding:4px 8px;color:#333;background:#fafafa;border:1px solid #ddd}\n"
text = (rule * 40)[:1434]
open(sys.argv[1], "w").write(text)
PY
size=$(stat -c %s "$work/static/site.css")
# nginx's worker runs as an unprivileged user: it must be able to read the file.
chmod a+rx "$work" "$work/static"
chmod a+r "$work/static/site.css"

bare_port="$(free_port)"
"$root/build/release/bench/load/hello_server" "127.0.0.1:$bare_port" "$POOL" >"$work/bare.out" 2>&1 &
load_pids+=($!)
ours_port="$(free_port)"
# Started in the scratch directory: from the repository it would compile the blog's views/,
# which use view functions this bare server never registers, and stop.
(cd "$work" && exec "$root/build/release/bench/load/dispatch_server" "127.0.0.1:$ours_port" "$POOL" "$work/static" \
  >"$work/ours.out" 2>&1) &
load_pids+=($!)

nginx_port="$(free_port)"
start_nginx "$nginx_port" $'include /etc/nginx/mime.types;\n  sendfile on;\n  tcp_nopush on;' \
  "location /static/ { alias $work/static/; }"

wait_up "$bare_port" /
wait_up "$ours_port" /
wait_up "$nginx_port" /static/site.css
[ "$(curl -s "http://127.0.0.1:$bare_port/")" = "Hello, World!" ] || { echo "bench: wrong answer from bare" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$ours_port/")" = "Hello, World!" ] || { echo "bench: wrong answer from dispatch" >&2; exit 1; }
cmp -s <(curl -s "http://127.0.0.1:$ours_port/static/site.css") "$work/static/site.css" || { echo "bench: wrong file from ours" >&2; exit 1; }
cmp -s <(curl -s "http://127.0.0.1:$nginx_port/static/site.css") "$work/static/site.css" || { echo "bench: wrong file from nginx" >&2; exit 1; }

bare_url="http://127.0.0.1:$bare_port/"
ours_url="http://127.0.0.1:$ours_port/"
ours_static="http://127.0.0.1:$ours_port/static/site.css"
nginx_static="http://127.0.0.1:$nginx_port/static/site.css"

for u in "$bare_url" "$ours_url" "$ours_static" "$nginx_static"; do rps "$u" 2 >/dev/null; done
b_all=(); d_all=(); s_all=(); n_all=()
for round in $(seq "$ROUNDS"); do
  b="$(rps "$bare_url" "$DURATION")"; d="$(rps "$ours_url" "$DURATION")"
  s="$(rps "$ours_static" "$DURATION")"; n="$(rps "$nginx_static" "$DURATION")"
  echo "round $round: bare ${b}, dispatch ${d}, static tavro ${s}, static nginx ${n} req/s"
  b_all+=("$b"); d_all+=("$d"); s_all+=("$s"); n_all+=("$n")
done
b="$(mean "${b_all[@]}")"; d="$(mean "${d_all[@]}")"; s="$(mean "${s_all[@]}")"; n="$(mean "${n_all[@]}")"
echo "bare tavro_http handler (pool $POOL): $b req/s"
echo "full dispatch (pool $POOL):           $d req/s"
awk -v a="$d" -v b="$b" 'BEGIN {printf "ratio dispatch/bare: %.2f (target >= 0.85)\n", a/b}'
echo "static ${size} B, tavro (pool $POOL): $s req/s"
echo "static ${size} B, nginx (1 worker):  $n req/s"
awk -v a="$s" -v b="$n" 'BEGIN {printf "ratio static tavro/nginx: %.2f (target >= 1.00)\n", a/b}'
