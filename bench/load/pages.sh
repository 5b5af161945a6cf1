#!/usr/bin/env bash
# Page load test of the blog. Seeds 10 catalogs and 200 articles of about 5 KB Markdown into a
# scratch database of the private MariaDB, starts the Release blog on a free loopback port, and
# drives it with wrk (keep-alive, CONNECTIONS connections) on "/", "/feed.xml" (plain, and with
# the feed's ETag in If-None-Match, which must answer 304), "/article/<ident>" (walking the
# idents) and "/catalog/<ident>?p=2". Beside it, in the same run, pages_db sends each page's
# statement sequence from as many connections with no HTTP: the database's own limit. Then
# /api/health against nginx answering a fixed text. Prints requests/s, p99 latency, the ratios
# and the blog's peak RSS. Loopback only; every run is bounded by DURATION.
# Environment: DURATION (seconds per run, default 10), CONNECTIONS (default 50).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
DURATION="${DURATION:-10}"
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

scripts/build Release blog pages_db >/dev/null
eval "$(scripts/mariadb start)"
H="$TAVRO_TEST_MYSQL_HOST" P="$TAVRO_TEST_MYSQL_PORT" U="$TAVRO_TEST_MYSQL_USER" W="$TAVRO_TEST_MYSQL_PASSWORD"
db="bench_pages"
sqlc() { mariadb --no-defaults -h "$H" -P "$P" -u "$U" -p"$W" "$@"; }
sqlc -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8"
sqlc "$db" <db/schema.sql
bare="$root/build/release/bench/load/pages_db"
"$bare" seed "$H" "$P" "$U" "$W" "$db"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
  sqlc -e "DROP DATABASE IF EXISTS $db" 2>/dev/null || true
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port="$(free_port)"
mkdir -p "$work/blog/conf" "$work/blog/static"
ln -s "$root/views" "$work/blog/views"
echo "benchmark notice" >"$work/blog/flag"
cat >"$work/blog/conf/app.conf" <<CONF
appname = blog
httpaddr = 127.0.0.1
httpport = $port
runmode = prod
enableadmin = false
db_user = $U
db_pass = $W
db_host = $H
db_port = $P
db_name = $db
db_max_idle_conn = $CONNECTIONS
db_max_open_conn = $CONNECTIONS
root_name = admin
root_pass = bench
blog_title = Bench
CONF
(cd "$work/blog" && exec "$root/build/release/blog" >"$work/blog.log" 2>&1) &
blog_pid=$!
pids+=("$blog_pid")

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
    location / { default_type text/plain; return 200 "ok"; }
  }
}
CONF
"$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

for _ in $(seq 200); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" && curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/" && break
  sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$port/article/a001" || { echo "bench: the blog does not serve; log:"; cat "$work/blog.log"; exit 1; }

# Walks the article idents a001..a200, one per request.
cat >"$work/walk.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", string.format("/article/a%03d", (n % 200) + 1))
end
LUA
# Catalog pages c01..c10 at p=2.
cat >"$work/catalogs.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", string.format("/catalog/c%02d?p=2", (n % 10) + 1))
end
LUA

wrk_run() {  # port path [script [header]] -> "req/s p99ms"
  local args=(-t2 -c"$CONNECTIONS" -d"$DURATION"s --latency)
  [ -n "${3:-}" ] && args+=(-s "$3")
  [ -n "${4:-}" ] && args+=(-H "$4")
  wrk "${args[@]}" "http://127.0.0.1:$1$2" | awk '/Requests\/sec:/ {r=$2} /^ +99%/ {l=$2} END {print r, l}'
}
to_ms() { awk -v v="$1" 'BEGIN { if (v ~ /us$/) printf "%.2f", v/1000; else if (v ~ /ms$/) printf "%.2f", v+0; else if (v ~ /s$/) printf "%.2f", v*1000; else print v }'; }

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

h="$(wrk_run "$port" /api/health)"; n="$(wrk_run "$nginx_port" /)"
printf '%-10s %12s %10s %12s %10s %8s\n' health "${h% *}" "$(to_ms "${h#* }")ms" "${n% *}" "$(to_ms "${n#* }")ms" \
  "$(awk -v a="${h% *}" -v b="${n% *}" 'BEGIN {printf "%.2f", a/b}')"
echo "(health row: blog /api/health against nginx with one worker answering a fixed text)"
echo "(feed: /feed.xml, 20 articles rendered; feed304: the same with a matching If-None-Match, no rendering)"
echo "blog peak RSS under the page load (/, article, catalog): $((rss_after_pages / 1024)) MB; after the feeds too: $((rss_kb / 1024)) MB"
