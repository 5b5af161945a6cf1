# Sourced by the load scripts that need the whole blog on a database of their own: builds the
# blog and pages_db, starts a MariaDB in a scratch directory (so stopping it touches no other
# server), seeds 10 catalogs and 200 articles, and starts the blog on a free loopback port.
# After `blog_fixture_start [extra conf line]...`: $root $work $port $bin $blog_pid $blog_log $db,
# $H $P $U $W (the database's host, port, user and password), mdb ARGS (scripts/mariadb for this
# server) and sqlc ARGS (client as the test user). Extra conf lines come last, so their keys
# replace the defaults. Everything is stopped and removed on exit (load_common.sh).
# BUILD_TYPE picks the build (Release by default); BLOG_CPUS (a taskset list) pins the blog to
# those cores, and it runs one loop per core it may use.
source "$(dirname "${BASH_SOURCE[0]}")/load_common.sh"
export TAVRO_MARIADB_DIR="$work/mariadb"

mdb() { "$root/scripts/mariadb" "$@"; }
sqlc() { mariadb --no-defaults -h "$H" -P "$P" -u "$U" -p"$W" "$@"; }
blog_fixture_stop_db() { mdb stop >/dev/null 2>&1; }
load_exit_hooks+=(blog_fixture_stop_db)

blog_fixture_start() {
  need_tools wrk
  local type="${BUILD_TYPE:-Release}"
  bin="$root/build/${type,,}"
  (cd "$root" && scripts/build "$type" blog pages_db >/dev/null)
  eval "$(mdb start)"
  H="$TAVRO_TEST_MYSQL_HOST" P="$TAVRO_TEST_MYSQL_PORT" U="$TAVRO_TEST_MYSQL_USER" W="$TAVRO_TEST_MYSQL_PASSWORD"
  db=bench_load
  sqlc -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8"
  sqlc "$db" <"$root/db/schema.sql"
  "$bin/bench/load/pages_db" seed "$H" "$P" "$U" "$W" "$db"

  port="$(free_port)"
  mkdir -p "$work/blog/conf"
  ln -s "$root/views" "$work/blog/views"
  # The repository's static tree, plus a 1.4 KB text file for the static-file row.
  mkdir -p "$work/blog/static"
  for entry in "$root"/static/*; do ln -s "$entry" "$work/blog/static/"; done
  head -c 1400 /dev/zero | tr '\0' 's' >"$work/blog/static/bench.txt"
  echo "load notice" >"$work/blog/flag"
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
db_max_idle_conn = 30
db_max_open_conn = 30
root_name = admin
root_pass = load
blog_title = Load
$(printf '%s\n' "$@")
CONF
  blog_log="$work/blog.log"
  local pin=()
  [ -n "${BLOG_CPUS:-}" ] && pin=(taskset -c "$BLOG_CPUS")
  (cd "$work/blog" && exec "${pin[@]}" "$bin/blog" >"$blog_log" 2>&1) &
  blog_pid=$!
  load_pids+=("$blog_pid")
  local up=""
  for _ in $(seq 200); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/article/a001" && { up=1; break; }
    sleep 0.1
  done
  if [ -z "$up" ]; then
    echo "load: the blog does not serve; log:" >&2
    cat "$blog_log" >&2
    return 1
  fi
  db_settle
}

# Waits (at most 30 s) until the database has written out what seeding and the blog's start-up
# indexing left behind (purge done, nothing written for a second), so that no row of a benchmark
# pays for that background work.
db_settle() {
  local last="" now
  for _ in $(seq 30); do
    now="$(sqlc -N -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('Innodb_history_list_length', 'Innodb_data_written')" |
      awk '{v[$1] = $2} END {print v["Innodb_history_list_length"], v["Innodb_data_written"]}')"
    if [ "${now%% *}" = 0 ] && [ "$now" = "$last" ]; then return 0; fi
    last="$now"
    sleep 1
  done
  echo "load: the database was still writing after 30 s; measuring anyway" >&2
}

# Resident memory (kB), open descriptors and threads of a process.
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
fd_count() { ls "/proc/$1/fd" | wc -l; }
thread_count() { awk '/^Threads/ {print $2}' "/proc/$1/status"; }
