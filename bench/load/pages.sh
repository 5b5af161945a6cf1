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
# DURATION. With ROUNDS > 1 each row's pair runs that many times, the two sides taking turns at
# going first, and the row shows the medians and every round's ratio: on a shared machine one
# pair can differ by a sixth from the next.
# Environment: DURATION (seconds per run, default 10), CONNECTIONS (default 50), ROUNDS (default 1).
set -euo pipefail
source "$(dirname "$0")/blog_fixture.sh"
source "$(dirname "$0")/page_walk.sh"
DURATION="${DURATION:-10}"
CONNECTIONS="${CONNECTIONS:-50}"
ROUNDS="${ROUNDS:-1}"

need_tools wrk nginx
blog_fixture_start "db_max_idle_conn = $CONNECTIONS" "db_max_open_conn = $CONNECTIONS"
bare="$bin/bench/load/pages_db"

nginx_port="$(free_port)"
start_nginx "$nginx_port" "" "location / { default_type text/plain; return 200 \"ok\"; }
    location /static/ { alias $work/blog/static/; }"
wait_up "$nginx_port"

write_page_walks "$work"

# CPU time (user + system, in clock ticks) a process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
nginx_worker="$(pgrep -P "$(cat "$work/nginx/nginx.pid")" | head -1)"
ticks="$(getconf CLK_TCK)"

# Each measurement prints "req/s p99_ms cpu_ticks": the ticks the measured server used meanwhile.
wrk_run() {  # pid port path [script [header]]
  local args=(-t2 -c"$CONNECTIONS" -d"$DURATION"s --latency) before out
  [ -n "${4:-}" ] && args+=(-s "$4")
  [ -n "${5:-}" ] && args+=(-H "$5")
  before="$(cpu_ticks "$1")"
  out="$(wrk "${args[@]}" "http://127.0.0.1:$2$3" | awk '/Requests\/sec:/ {r=$2} /^ +99%/ {l=$2} END {print r, l}')"
  echo "${out% *} $(to_ms "${out#* }") $(( $(cpu_ticks "$1") - before ))"
}
bare_run() {  # page
  "$bare" "$1" "$H" "$P" "$U" "$W" "$db" "$CONNECTIONS" "$DURATION" | awk '{print $2, $5, 0}'
}
median() { tr ' ' '\n' | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# One row: the blog's command against the other's, ROUNDS times. Leaves the blog's total requests
# and CPU ticks, and the other's, in row_totals.
row_totals=""
row() {  # name blog_command other_command
  local i b d br=() bp=() dr=() dp=() ratios=() bn=0 bt=0 dn=0 dt=0
  local b_rps b_p99 b_ticks d_rps d_p99 d_ticks
  for ((i = 0; i < ROUNDS; i++)); do
    if ((i % 2 == 0)); then b="$(eval "$2")"; d="$(eval "$3")"; else d="$(eval "$3")"; b="$(eval "$2")"; fi
    read -r b_rps b_p99 b_ticks <<<"$b"
    read -r d_rps d_p99 d_ticks <<<"$d"
    br+=("$b_rps"); bp+=("$b_p99"); dr+=("$d_rps"); dp+=("$d_p99"); ratios+=("$(ratio "$b_rps" "$d_rps")")
    bn="$(awk -v a="$bn" -v r="$b_rps" -v d="$DURATION" 'BEGIN {print a + r * d}')"; bt=$((bt + b_ticks))
    dn="$(awk -v a="$dn" -v r="$d_rps" -v d="$DURATION" 'BEGIN {print a + r * d}')"; dt=$((dt + d_ticks))
  done
  local mb md
  mb="$(echo "${br[*]}" | median)"; md="$(echo "${dr[*]}" | median)"
  printf '%-10s %12.0f %8.2fms %12.0f %8.2fms %8.2f' "$1" "$mb" "$(echo "${bp[*]}" | median)" "$md" \
    "$(echo "${dp[*]}" | median)" "$(echo "${ratios[*]}" | median)"
  if ((ROUNDS > 1)); then printf '   (%s)' "${ratios[*]}"; fi
  printf '\n'
  row_totals="$bn $bt $dn $dt"
}

# The feed's validator: a reader whose copy is current sends it back and must get a 304.
etag="$(curl -sf -D - -o /dev/null "http://127.0.0.1:$port/feed.xml" | awk -F': ' 'tolower($1) == "etag" {print $2}' | tr -d '\r')"
code="$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "http://127.0.0.1:$port/feed.xml")"
[ "$code" = 304 ] || { echo "bench: /feed.xml with its ETag answered $code, not 304"; exit 1; }

printf '%-10s %12s %10s %12s %10s %8s\n' page blog_rps blog_p99 bare_rps bare_p99 ratio
rss_after_pages=""
for page in home article catalog feed feed304; do
  case "$page" in
    home) b="wrk_run $blog_pid $port /";;
    feed) b="wrk_run $blog_pid $port /feed.xml";;
    feed304) b="wrk_run $blog_pid $port /feed.xml '' 'If-None-Match: $etag'";;
    article) b="wrk_run $blog_pid $port /article/a001 $work/walk.lua";;
    catalog) b="wrk_run $blog_pid $port /catalog/c01?p=2 $work/catalogs.lua";;
  esac
  row "$page" "$b" "bare_run $page"
  # The memory target is for the three pages; the feeds, with 20 bodies per answer, come after.
  if [ "$page" = catalog ]; then rss_after_pages="$(awk '/VmHWM/ {print $2}' "/proc/$blog_pid/status")"; fi
done
rss_kb="$(awk '/VmHWM/ {print $2}' "/proc/$blog_pid/status")"

row health "wrk_run $blog_pid $port /api/health" "wrk_run $nginx_worker $nginx_port /"
read -r blog_n blog_t nginx_n nginx_t <<<"$row_totals"
row static "wrk_run $blog_pid $port /static/bench.txt" "wrk_run $nginx_worker $nginx_port /static/bench.txt"
echo "(health and static rows: the blog against nginx with one worker, a fixed text and the same 1.4 KB file)"
us_per_request() {  # requests ticks
  awk -v n="$1" -v c="$2" -v t="$ticks" 'BEGIN {printf "%.1f", c / t * 1e6 / n}'
}
echo "CPU per request on the health row: blog $(us_per_request "$blog_n" "$blog_t") us," \
  "nginx $(us_per_request "$nginx_n" "$nginx_t") us"
echo "blog threads: $(awk '/^Threads:/ {print $2}' "/proc/$blog_pid/status") (cores: $(nproc))"
echo "(feed: /feed.xml, 20 articles rendered; feed304: the same with a matching If-None-Match, no rendering)"
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
echo "blog peak RSS under the page load (/, article, catalog): $(mb "$rss_after_pages") MB; after the feeds too: $(mb "$rss_kb") MB"
