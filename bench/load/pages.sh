#!/usr/bin/env bash
# Page load test of the blog. Seeds 10 catalogs and 200 articles of about 5 KB Markdown on a
# MariaDB of its own, starts the Release blog on a free loopback port (blog_fixture.sh), and
# drives it with wrk (keep-alive, CONNECTIONS connections) on "/", "/feed.xml" (plain, and with
# the feed's ETag in If-None-Match, which must answer 304), "/article/<ident>" (walking the
# idents) and "/catalog/<ident>?p=2". Beside it, in the same run, pages_db sends each page's
# statement sequence from as many connections with no HTTP: the database's own limit. Then
# /api/health against nginx answering a fixed text, and a 1.4 KB static file from both. Prints
# requests/s, p99 latency, the ratios, the CPU time per request of the blog and of nginx on the
# health row, and the blog's peak RSS and thread count. Loopback only; every run is bounded by
# DURATION.
# Environment: DURATION (seconds per run, default 10), CONNECTIONS (default 50).
set -euo pipefail
source "$(dirname "$0")/blog_fixture.sh"
source "$(dirname "$0")/page_walk.sh"
DURATION="${DURATION:-10}"
CONNECTIONS="${CONNECTIONS:-50}"

need_tools wrk nginx
blog_fixture_start "db_max_idle_conn = $CONNECTIONS" "db_max_open_conn = $CONNECTIONS"
bare="$bin/bench/load/pages_db"

nginx_port="$(free_port)"
start_nginx "$nginx_port" "" "location / { default_type text/plain; return 200 \"ok\"; }
    location /static/ { alias $work/blog/static/; }"
wait_up "$nginx_port"

write_page_walks "$work"

wrk_run() {  # port path [script [header]] -> "req/s p99ms"
  local args=(-t2 -c"$CONNECTIONS" -d"$DURATION"s --latency)
  [ -n "${3:-}" ] && args+=(-s "$3")
  [ -n "${4:-}" ] && args+=(-H "$4")
  wrk "${args[@]}" "http://127.0.0.1:$1$2" | awk '/Requests\/sec:/ {r=$2} /^ +99%/ {l=$2} END {print r, l}'
}

# The feed's validator: a reader whose copy is current sends it back and must get a 304.
etag="$(curl -sf -D - -o /dev/null "http://127.0.0.1:$port/feed.xml" | awk -F': ' 'tolower($1) == "etag" {print $2}' | tr -d '\r')"
code="$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "http://127.0.0.1:$port/feed.xml")"
[ "$code" = 304 ] || { echo "bench: /feed.xml with its ETag answered $code, not 304"; exit 1; }

printf '%-10s %12s %10s %12s %10s %8s\n' page blog_rps blog_p99 bare_rps bare_p99 ratio
rss_after_pages=""
for page in home article catalog feed feed304; do
  case "$page" in
    home) b="$(wrk_run "$port" /)";;
    feed) b="$(wrk_run "$port" /feed.xml)";;
    feed304) b="$(wrk_run "$port" /feed.xml "" "If-None-Match: $etag")";;
    article) b="$(wrk_run "$port" /article/a001 "$work/walk.lua")";;
    catalog) b="$(wrk_run "$port" /catalog/c01?p=2 "$work/catalogs.lua")";;
  esac
  d="$("$bare" "$page" "$H" "$P" "$U" "$W" "$db" "$CONNECTIONS" "$DURATION")"
  brps="${b% *}"; bp99="$(to_ms "${b#* }")"
  drps="$(echo "$d" | awk '{print $2}')"; dp99="$(echo "$d" | awk '{print $5}')"
  printf '%-10s %12s %10s %12s %10s %8s\n' "$page" "$brps" "${bp99}ms" "$drps" "${dp99}ms" \
    "$(awk -v a="$brps" -v b="$drps" 'BEGIN {printf "%.2f", a/b}')"
  # The memory target is for the three pages; the feeds, with 20 bodies per answer, come after.
  if [ "$page" = catalog ]; then rss_after_pages="$(awk '/VmHWM/ {print $2}' "/proc/$blog_pid/status")"; fi
done
rss_kb="$(awk '/VmHWM/ {print $2}' "/proc/$blog_pid/status")"

# CPU time (user + system, in clock ticks) a process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
nginx_worker="$(pgrep -P "$(cat "$work/nginx/nginx.pid")" | head -1)"
ticks="$(getconf CLK_TCK)"
blog_before="$(cpu_ticks "$blog_pid")"; h="$(wrk_run "$port" /api/health)"; blog_after="$(cpu_ticks "$blog_pid")"
nginx_before="$(cpu_ticks "$nginx_worker")"; n="$(wrk_run "$nginx_port" /)"; nginx_after="$(cpu_ticks "$nginx_worker")"
s="$(wrk_run "$port" /static/bench.txt)"; ns="$(wrk_run "$nginx_port" /static/bench.txt)"
printf '%-10s %12s %10s %12s %10s %8s\n' health "${h% *}" "$(to_ms "${h#* }")ms" "${n% *}" "$(to_ms "${n#* }")ms" \
  "$(awk -v a="${h% *}" -v b="${n% *}" 'BEGIN {printf "%.2f", a/b}')"
printf '%-10s %12s %10s %12s %10s %8s\n' static "${s% *}" "$(to_ms "${s#* }")ms" "${ns% *}" "$(to_ms "${ns#* }")ms" \
  "$(awk -v a="${s% *}" -v b="${ns% *}" 'BEGIN {printf "%.2f", a/b}')"
echo "(health and static rows: the blog against nginx with one worker, a fixed text and the same 1.4 KB file)"
us_per_request() {  # ticks_before ticks_after rps
  awk -v a="$1" -v b="$2" -v r="$3" -v d="$DURATION" -v t="$ticks" 'BEGIN {printf "%.1f", (b - a) / t * 1e6 / (r * d)}'
}
echo "CPU per request on the health row: blog $(us_per_request "$blog_before" "$blog_after" "${h% *}") us," \
  "nginx $(us_per_request "$nginx_before" "$nginx_after" "${n% *}") us"
echo "blog threads: $(awk '/^Threads:/ {print $2}' "/proc/$blog_pid/status") (cores: $(nproc))"
echo "(feed: /feed.xml, 20 articles rendered; feed304: the same with a matching If-None-Match, no rendering)"
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
echo "blog peak RSS under the page load (/, article, catalog): $(mb "$rss_after_pages") MB; after the feeds too: $(mb "$rss_kb") MB"
