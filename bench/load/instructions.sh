#!/usr/bin/env bash
# User-space instructions per request of the Release blog, for judging a code change on a machine
# whose speed drifts: the blog runs under callgrind on the page load's content (blog_fixture.sh),
# twice per path, answering N1 and then N2 requests over one keep-alive connection after start;
# the difference of the two totals divided by N2 - N1 leaves start-up out. Paths without
# statements repeat to a few instructions from run to run; a page varies by a few per cent with how
# many of its statements find their answer already waiting (a wait costs about 1,500
# instructions). Loopback only.
# Environment: PATHS (default: /api/health / /article/a001 /catalog/c01?p=2 /feed.xml), N1 (20),
# N2 (120). KEEP_PROFILES=DIR keeps each N2 run's callgrind file there for callgrind_annotate.
set -euo pipefail
source "$(dirname "$0")/blog_fixture.sh"
N1="${N1:-20}"
N2="${N2:-120}"
need_tools valgrind
blog_fixture_start
kill "$blog_pid"
wait "$blog_pid" 2>/dev/null || true

cg_port="$(free_port)"
mkdir -p "$work/cg/conf"
sed "s/^httpport = .*/httpport = $cg_port/" "$work/blog/conf/app.conf" >"$work/cg/conf/app.conf"
for entry in views static flag; do ln -s "$work/blog/$entry" "$work/cg/$entry"; done

# Runs the blog under callgrind, sends `count` requests of `path` and prints the total.
measure() {  # path count
  local out="$work/cg.out"
  (cd "$work/cg" && exec valgrind --tool=callgrind --callgrind-out-file="$out" "$bin/blog" >"$work/cg.log" 2>&1) &
  local pid=$!
  for _ in $(seq 300); do curl -sf -o /dev/null "http://127.0.0.1:$cg_port/api/health" && break; sleep 0.2; done
  local urls=() i
  for i in $(seq "$2"); do urls+=("http://127.0.0.1:$cg_port$1"); done
  curl -sf "${urls[@]}" >/dev/null
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}

printf '%-22s %16s\n' path instructions
for path in ${PATHS:-/api/health / /article/a001 /catalog/c01?p=2 /feed.xml}; do
  a="$(measure "$path" "$N1")"
  b="$(measure "$path" "$N2")"
  if [ -n "${KEEP_PROFILES:-}" ]; then
    mkdir -p "$KEEP_PROFILES"
    cp "$work/cg.out" "$KEEP_PROFILES/$(echo "$path" | tr -c 'a-z0-9\n' _).callgrind"
  fi
  printf '%-22s %16s\n' "$path" "$(((b - a) / (N2 - N1)))"
done
