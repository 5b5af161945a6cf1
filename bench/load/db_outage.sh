#!/usr/bin/env bash
# Database outage under load. Seeds the blog on a MariaDB of its own, drives it with wrk
# (keep-alive, CONNECTIONS connections, articles, catalog pages and the home page) while a probe
# requests /article/a001 every 0.05 s on a fresh connection; after LEAD seconds the database is
# stopped, DOWN seconds later started again on the same port, and the load goes on for TAIL
# seconds. Passes when, while the database is down, every probe is answered within BOUND
# seconds with 503 and a Retry-After header (a stopped database is not a missing article), wrk
# sees no socket error or time-out, within 2 s of the database answering again the article is
# served (200) again, without restarting the blog, and stays served, and the blog's log says once
# that the database is failing and once that it answers again.
# Environment: CONNECTIONS (default 50), LEAD (5), DOWN (8), TAIL (8), BOUND (2).
set -euo pipefail
source "$(dirname "$0")/blog_fixture.sh"
CONNECTIONS="${CONNECTIONS:-50}"
LEAD="${LEAD:-5}" DOWN="${DOWN:-8}" TAIL="${TAIL:-8}" BOUND="${BOUND:-2}"
RECOVERY_LIMIT=2

blog_fixture_start
start_pid=$blog_pid

cat >"$work/mix.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  local k = n % 4
  if k == 0 then return wrk.format("GET", "/") end
  if k == 1 then return wrk.format("GET", string.format("/catalog/c%02d?p=2", (n % 10) + 1)) end
  return wrk.format("GET", string.format("/article/a%03d", (n % 200) + 1))
end
LUA

now() { date +%s.%N; }
# Stopping and starting the server take their own (machine-dependent) time: the load and the
# probe run until TAIL seconds after the database is back (wrk reports when interrupted).
wrk -t2 -c"$CONNECTIONS" -d1h --timeout 5s --latency -s "$work/mix.lua" \
  "http://127.0.0.1:$port" >"$work/wrk.txt" 2>&1 &
wrk_pid=$!
load_pids+=("$wrk_pid")

# Each probe line: send time, status, seconds taken, Retry-After ("-" when absent; status 000:
# no answer within 10 s).
python3 - "$port" "$work/done" >"$work/probe.txt" <<'PY' &
import http.client, os, sys, time
port, done = int(sys.argv[1]), sys.argv[2]
while not os.path.exists(done):
    t = time.time()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("GET", "/article/a001")
        r = c.getresponse(); r.read(); status = r.status
        retry = r.getheader("Retry-After") or "-"
        c.close()
    except Exception:
        status, retry = "000", "-"
    print(f"{t:.6f} {status} {time.time() - t:.6f} {retry}", flush=True)
    time.sleep(0.05)
PY
probe_pid=$!
load_pids+=("$probe_pid")

sleep "$LEAD"
t_stop="$(now)"
mdb stop >/dev/null 2>&1
t_stopped="$(now)"
sleep "$DOWN"
t_start="$(now)"
TAVRO_MARIADB_PORT="$P" mdb start >/dev/null 2>"$work/restart.log" || { cat "$work/restart.log"; exit 1; }
# scripts/mariadb writes the port file the moment the server first answers a ping.
t_up="$(date -r "$TAVRO_MARIADB_DIR/port" +%s.%N)"
sleep "$TAIL"
touch "$work/done"
kill -INT "$wrk_pid"
wait "$probe_pid" "$wrk_pid" || true

[ "$blog_pid" = "$start_pid" ] && kill -0 "$blog_pid" || { echo "outage: the blog died"; cat "$blog_log"; exit 1; }

awk -v stop="$t_stop" -v stopped="$t_stopped" -v start="$t_start" -v up="$t_up" \
    -v bound="$BOUND" -v limit="$RECOVERY_LIMIT" '
  # Down: probes sent after the server was gone and answered before it was back.
  $1 >= stopped && $1 + $3 <= start {
    down++; codes[$2]++; if ($3 > dmax) dmax = $3; if ($2 == "000" || $3 > bound) slow++
    if ($2 != 503 || $4 == "-") wrong++
  }
  $1 + $3 >= up {
    if ($2 == 200 && !recovered) { recovered = 1; rec = $1 + $3 - up }
    else if (recovered && $2 != 200) relapse++
  }
  END {
    printf "database stopped in %.2f s, down for %.2f s, answering %.2f s after the start command\n",
      stopped - stop, start - stopped, up - start
    printf "probes while down: %d, slowest %.3f s, statuses:", down, dmax
    for (c in codes) printf " %s x%d", c, codes[c]
    printf "\n"
    if (recovered) printf "served again %.3f s after the database answered\n", rec
    else printf "never served again\n"
    fail = 0
    if (down == 0) { print "FAIL: no probe fell into the outage"; fail = 1 }
    if (slow) { printf "FAIL: %d probes took longer than %s s while down\n", slow, bound; fail = 1 }
    if (wrong) { printf "FAIL: %d probes while down were not answered 503 with Retry-After\n", wrong; fail = 1 }
    if (!recovered || rec > limit) { printf "FAIL: not served again within %s s\n", limit; fail = 1 }
    if (relapse) { printf "FAIL: %d probes failed after recovery\n", relapse; fail = 1 }
    exit fail
  }' "$work/probe.txt" || status=$?

echo "wrk over the whole run (${CONNECTIONS} keep-alive connections):"
grep -E "Requests/sec|requests in|Socket errors|Non-2xx|99%" "$work/wrk.txt" | sed 's/^/  /'
if grep -q "Socket errors" "$work/wrk.txt"; then
  echo "FAIL: wrk saw socket errors or time-outs"
  status=1
fi
echo "blog log lines during the run: $(wc -l <"$blog_log") (the database's below)"
grep -E "database (failing|answering again)" "$blog_log" | cut -c1-200 | sed 's/^/  /'
failing="$(grep -c "database failing" "$blog_log" || true)"
answering="$(grep -c "database answering again" "$blog_log" || true)"
if [ "$failing" != 1 ] || [ "$answering" != 1 ]; then
  echo "FAIL: the log should say once that the database is failing ($failing) and once that it answers again ($answering)"
  status=1
fi
exit "${status:-0}"
