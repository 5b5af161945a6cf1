#!/usr/bin/env bash
# Search latency: 10,000 published articles of about 5 KB on a MariaDB of its own (indexed by the
# blog as it starts, which is timed too), then one-word searches with wrk: one searcher for the
# median, ten at once for the 99th percentile. ARTICLES and SECONDS change the size and the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/load_common.sh"
export TAVRO_MARIADB_DIR="$work/mariadb"
need_tools wrk
articles="${ARTICLES:-10000}"
seconds="${SECONDS_PER_RUN:-10}"
mdb() { "$root/scripts/mariadb" "$@"; }
stop_db() { mdb stop >/dev/null 2>&1; }
load_exit_hooks+=(stop_db)

(cd "$root" && scripts/build Release blog >/dev/null)
eval "$(mdb start)"
sqlc() { mariadb --no-defaults -h "$TAVRO_TEST_MYSQL_HOST" -P "$TAVRO_TEST_MYSQL_PORT" -u "$TAVRO_TEST_MYSQL_USER" -p"$TAVRO_TEST_MYSQL_PASSWORD" "$@"; }
db=bench_search
sqlc -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8"
sqlc "$db" <"$root/db/schema.sql"
python3 "$root/bench/load/search_seed.py" "$articles" 2>"$work/words" | sqlc "$db"
source "$work/words"
echo "search: $articles articles, $(sqlc -N "$db" -e 'SELECT ROUND(AVG(LENGTH(content))) FROM bb_blog_content') bytes of text each on average"

port="$(free_port)"
mkdir -p "$work/blog/conf" "$work/blog/static"
ln -s "$root/views" "$work/blog/views"
echo "" >"$work/blog/flag"
cat >"$work/blog/conf/app.conf" <<CONF
appname = blog
httpaddr = 127.0.0.1
httpport = $port
runmode = prod
enableadmin = false
db_user = $TAVRO_TEST_MYSQL_USER
db_pass = $TAVRO_TEST_MYSQL_PASSWORD
db_host = $TAVRO_TEST_MYSQL_HOST
db_port = $TAVRO_TEST_MYSQL_PORT
db_name = $db
db_max_idle_conn = 30
db_max_open_conn = 30
root_name = admin
root_pass = load
blog_title = Search bench
CONF
start=$(date +%s.%N)
(cd "$work/blog" && exec "$root/build/release/blog" >"$work/blog.log" 2>&1) &
load_pids+=("$!")
# Indexing at start takes a while on a database of this size.
for _ in $(seq 1200); do curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.5; done
echo "search: started and indexed in $(echo "$(date +%s.%N) - $start" | bc) s ($(grep -o 'search index: [0-9]* articles indexed' "$work/blog.log" || echo 'none indexed'))"

for word in "$common" "$middle" "$rare" 搜索; do
  url="http://127.0.0.1:$port/search?q=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$word")"
  matches=$(curl -s "$url" | grep -o '[0-9]* articles\? found' | head -1 || true)
  one=$(wrk -t1 -c1 -d"${seconds}s" --latency "$url" | awk '$1 == "50%" {print $2}')
  ten=$(wrk -t2 -c10 -d"${seconds}s" --latency "$url" | awk '$1 == "99%" {print $2}')
  echo "search: q=$word ($matches): one searcher median $one; ten searchers p99 $ten"
done
