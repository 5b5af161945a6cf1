#!/usr/bin/env bash
# Page throughput past one machine, on this one: one blog process on the primary alone, against
# two blog processes reading from a replica, reached directly and behind nginx with the deployed
# site (deploy/nginx/blog.conf, over HTTPS as deployed and over plain HTTP). The set-up is
# scripts/cluster-test's (scripts/lib/cluster.sh), with the page load's content (10 catalogs,
# 200 articles of about 5 KB) seeded on the primary before the replica is made.
#
# On a machine of two cores the two databases, the blogs, nginx and wrk share those cores, so
# this shows what the proxy hop and the routing cost, not a speed-up: more processes on the same
# cores cannot serve more. Loopback only; each run lasts DURATION seconds (default 10) with
# CONNECTIONS connections (default 50). Prints requests/s and p99 latency per page and setup, and
# each setup's ratio to the single process.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
DURATION="${DURATION:-10}"
CONNECTIONS="${CONNECTIONS:-50}"
for tool in wrk curl openssl mariadbd; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed (scripts/deps)" >&2; exit 2; }
done
scripts/build Release blog pages_db >/dev/null
blog_bin="$root/build/release/blog"

cluster_tool=bench
. "$root/scripts/lib/cluster.sh"
. "$root/bench/load/page_walk.sh"
cluster_init
say "starting the primary and seeding it"
cluster_primary
"$root/build/release/bench/load/pages_db" seed 127.0.0.1 "$primary_port" "$BLOG_DB_USER" "$BLOG_DB_PASS" blog
say "starting the replica"
cluster_replica
cluster_app
single="$(free_port)"
pair=("$(free_port)" "$(free_port)")
cluster_blog "$single" BLOG_DB_REPLICAS=
for port in "${pair[@]}"; do cluster_blog "$port"; done
CLUSTER_NGINX_ACCESS_LOG=off cluster_nginx "${pair[@]}"

write_page_walks "$scratch"

# wrk_run BASE PATH CONNECTIONS -> "req/s p99"
wrk_run() {
  local args=(-t1 -c"$3" -d"$DURATION"s --latency)
  case "$2" in
    /article/*) args+=(-s "$scratch/walk.lua") ;;
    /catalog/*) args+=(-s "$scratch/catalogs.lua") ;;
  esac
  wrk "${args[@]}" "$1$2" | awk '/Requests\/sec:/ {r=$2} /^ +99%/ {l=$2} END {print r, l}'
}
# Both processes at once, half the connections each: their sum, and the worse p99.
wrk_pair() {
  local half=$((CONNECTIONS / 2)) a b
  wrk_run "http://127.0.0.1:${pair[0]}" "$1" "$half" >"$scratch/pair0" &
  local first=$!
  b="$(wrk_run "http://127.0.0.1:${pair[1]}" "$1" "$half")"
  wait "$first"
  a="$(cat "$scratch/pair0")"
  awk -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " ");
    printf "%.2f %s\n", x[1] + y[1], (ms(x[2]) > ms(y[2]) ? x[2] : y[2]) }
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; return v * 1000 }'
}

pages=(/ /article/a001 /catalog/c01?p=2 /feed.xml)
declare -A rps p99
say "measuring: ${#pages[@]} pages x 4 setups x ${DURATION} s"
for page in "${pages[@]}"; do
  r="$(wrk_run "http://127.0.0.1:$single" "$page" "$CONNECTIONS")"; rps[single,$page]="${r% *}"; p99[single,$page]="${r#* }"
  r="$(wrk_pair "$page")"; rps[pair,$page]="${r% *}"; p99[pair,$page]="${r#* }"
  r="$(wrk_run "$base" "$page" "$CONNECTIONS")"; rps[https,$page]="${r% *}"; p99[https,$page]="${r#* }"
done
cluster_nginx_stop
CLUSTER_NGINX_PLAIN=1 CLUSTER_NGINX_ACCESS_LOG=off cluster_nginx "${pair[@]}"
for page in "${pages[@]}"; do
  r="$(wrk_run "$base" "$page" "$CONNECTIONS")"; rps[http,$page]="${r% *}"; p99[http,$page]="${r#* }"
done
replica_selects="$(counter sql_replica Com_select)"

echo
echo "requests/s (p99 ms; ratio to one process), $CONNECTIONS connections, $DURATION s each, $(nproc) cores"
printf '%-18s %-26s %-26s %-26s %-26s\n' page "1 blog, primary only" "2 blogs + replica, direct" \
  "2 blogs + replica, nginx" "2 blogs + replica, nginx TLS"
for page in "${pages[@]}"; do
  line="$(printf '%-18s' "$page")"
  for setup in single pair http https; do
    cell="$(printf '%.0f (%s; %s)' "${rps[$setup,$page]}" "$(to_ms "${p99[$setup,$page]}")" \
      "$(awk -v a="${rps[$setup,$page]}" -v b="${rps[single,$page]}" 'BEGIN {printf "%.2f", a / b}')")"
    line+="$(printf ' %-26s' "$cell")"
  done
  echo "$line"
done
echo "(direct: wrk on both blog ports at once, half the connections each, summed; the replica ran $replica_selects SELECTs)"
