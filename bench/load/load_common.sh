# Sourced by every load script: $root (the repository), a scratch directory $work, and on exit
# the processes in load_pids killed, the functions in load_exit_hooks run and $work removed
# (KEEP_WORK=1 keeps it and skips the hooks, for a look afterwards). Everything runs on loopback.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d /tmp/tavro-load-XXXXXX)"
load_pids=()
load_exit_hooks=()

load_cleanup() {
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && { echo "load: kept $work" >&2; return; }
  for hook in "${load_exit_hooks[@]}"; do "$hook" || true; done
  rm -rf "$work"
}
trap load_cleanup EXIT

# Installs the Debian packages of the named commands that are missing (wrk, nginx).
need_tools() {
  local need=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || need+=("$tool")
  done
  ((${#need[@]})) || return 0
  echo "load: installing ${need[*]}" >&2
  local sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

. "$root/scripts/lib/ports.sh"
# A port nothing listens on and this run has not handed out yet, below the kernel's range for
# outgoing connections' source ports (see ports.sh).
free_port() { ports_take "$work/ports" || { echo "load: no free port found" >&2; return 1; }; }

# Waits up to 10 s until http://127.0.0.1:PORT/PATH answers at all; exits the script otherwise.
wait_up() {  # port [path]
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1${2:-/}" && return 0
    sleep 0.1
  done
  echo "load: server on port $1 did not come up" >&2
  exit 1
}

# Starts nginx with one worker on 127.0.0.1:PORT, its state below $work/nginx; HTTP_LINES go
# into the http block and SERVER_LINES into the server block.
start_nginx() {  # port http_lines server_lines
  local nginx; nginx="$(command -v nginx || echo /usr/sbin/nginx)"
  mkdir -p "$work/nginx/logs"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  $2
  server {
    listen 127.0.0.1:$1;
    $3
  }
}
CONF
  "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  load_pids+=($!)
}

# Requests per second of wrk (two threads, CONNECTIONS keep-alive connections) on one URL.
rps() {  # url seconds
  wrk -t2 -c"${CONNECTIONS:-50}" -d"$2"s "$1" | awk '/Requests\/sec:/ {print $2}'
}

# The mean of the numbers given, rounded to a whole number.
mean() { printf '%s\n' "$@" | awk '{s+=$1} END {printf "%.0f", s/NR}'; }
