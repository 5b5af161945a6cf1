#!/usr/bin/env bash
# Path flood: strangers sending requests to distinct long paths, each of which the monitor's
# request statistics would keep. Seeds the blog on a MariaDB of its own with the monitor on, then
# sends ROUNDS rounds of COUNT requests to distinct paths of KIB KiB each (default 300 of 128 KiB,
# then 400 of 256 KiB, the sizes that grew the blog by 88 and 292 MB before the statistics were
# bounded), CONNECTIONS at a time. Reports resident memory before, at its peak during the flood
# (VmHWM, reset before the flood) and after, and the weight of the monitor's "/qps" page. Passes
# when the peak stays within LIMIT_MB of the memory before and "/qps" within 1 MiB. Loopback only.
# Environment: ROUNDS ("300x128 400x256"), CONNECTIONS (4), LIMIT_MB (32).
set -euo pipefail
source "$(dirname "$0")/blog_fixture.sh"
ROUNDS="${ROUNDS:-300x128 400x256}" CONNECTIONS="${CONNECTIONS:-4}" LIMIT_MB="${LIMIT_MB:-32}"

mport="$(free_port)"
blog_fixture_start "enableadmin = true" "adminport = $mport"
wait_up "$mport" /healthcheck

kb() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
mb() { echo "scale=1; $1/1024" | bc; }

# Sends COUNT requests to /flood/<round>/<n>/<KIB KiB of letters>, CONNECTIONS at a time, each on
# a connection of its own; fails on any answer other than 404.
flood() {  # round count kib
  python3 - "$port" "$1" "$2" "$3" "$CONNECTIONS" <<'PY'
import socket, sys, threading
port, rnd, count, kib, conns = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
filler = "a" * (kib * 1024)
bad = []
def worker(k):
    for n in range(k, count, conns):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"GET /flood/{rnd}/{n}/{filler} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
        s.close()
        if not answer.startswith(b"HTTP/1.1 404"):
            bad.append(answer[:80])
threads = [threading.Thread(target=worker, args=(k,)) for k in range(conns)]
for t in threads: t.start()
for t in threads: t.join()
if bad:
    print("flood: unexpected answers:", bad[:3], file=sys.stderr)
    sys.exit(1)
PY
}

before="$(kb "$blog_pid" VmRSS)"
echo 5 >"/proc/$blog_pid/clear_refs"  # resets the peak to the present size
round=0
for r in $ROUNDS; do
  round=$((round + 1))
  flood "$round" "${r%x*}" "${r#*x}"
done
sleep 1  # the statistics are recorded off the request path
peak="$(kb "$blog_pid" VmHWM)"
after="$(kb "$blog_pid" VmRSS)"
qps_bytes="$(curl -s "http://127.0.0.1:$mport/qps" | wc -c)"

echo "path flood: $ROUNDS (requests x KiB), $CONNECTIONS at a time"
printf '  %-24s %8s MB\n' "RSS before" "$(mb "$before")"
printf '  %-24s %8s MB\n' "peak RSS during the flood" "$(mb "$peak")"
printf '  %-24s %8s MB\n' "RSS after" "$(mb "$after")"
printf '  %-24s %8s KiB\n' "/qps page" "$((qps_bytes / 1024))"

fail=0
[ $(((peak - before) / 1024)) -le "$LIMIT_MB" ] || { echo "FAIL: peak RSS grew by more than $LIMIT_MB MB"; fail=1; }
[ "$qps_bytes" -le $((1 << 20)) ] || { echo "FAIL: /qps weighs more than 1 MiB"; fail=1; }
kill -0 "$blog_pid" || { echo "FAIL: the blog died"; fail=1; }
[ "$fail" = 0 ] && echo "path flood: PASS"
exit "$fail"
