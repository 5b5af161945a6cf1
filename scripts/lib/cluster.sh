# shellcheck shell=bash
# Sourced by scripts/cluster-test and bench/load/cluster.sh (not run): the blog past one machine,
# on this one, on loopback. A MariaDB primary provisioned like the run command's (with a binary
# log), a replica of it made from a snapshot with GTID replication, blog processes reading their
# public pages from the replica, and nginx with the site of deploy/nginx/blog.conf in front.
#
# The caller sets $root (the repository, also the working directory) and $blog_bin, then calls
# cluster_init first; in order after it: cluster_primary, cluster_replica, cluster_app,
# cluster_blog PORT... and cluster_nginx. Everything lives in $scratch, and the exit trap stops
# what was started (by its process id, or the servers by their own data folders) and removes
# $scratch unless the script failed or TAVRO_CLUSTER_KEEP is set.

say() { echo "${cluster_tool:-cluster}: $*" >&2; }

. "$(dirname "${BASH_SOURCE[0]}")/ports.sh"
# A port nothing listens on and this run has not handed out yet.
free_port() { ports_take "$scratch/ports"; }
new_password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

# wait_for SECONDS COMMAND...: true once the command succeeds within the time.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

sql_primary() { TAVRO_MARIADB_DIR="$primary_dir" "$root/scripts/mariadb" sql "$@"; }
sql_replica() { TAVRO_MARIADB_DIR="$replica_dir" "$root/scripts/mariadb" sql "$@"; }
# A global counter of a server: counter sql_replica Com_select.
counter() { "$1" -N -e "SHOW GLOBAL STATUS LIKE '$2'" | awk '{print $2}'; }
replica_field() { sql_replica -e "SHOW SLAVE STATUS\G" | sed -n "s/^ *$1: //p"; }
replicating() { [ "$(replica_field Slave_IO_Running)" = Yes ] && [ "$(replica_field Slave_SQL_Running)" = Yes ]; }

cluster_init() {
  scratch="$(mktemp -d /tmp/tavro-cluster.XXXXXX)"
  chmod 755 "$scratch"  # nginx's workers read the static files below it
  primary_dir="$scratch/run/mariadb"
  replica_dir="$scratch/replica"
  app="$scratch/app"
  ngx="$scratch/nginx"
  blog_pids=()
  nginx_pid=""
  # userstat: the statements of the blog's user there are counted apart from the replicated ones.
  replica_args="--server-id=2 --read-only --log-basename=replica --userstat=1"
  trap cluster_cleanup EXIT
  trap 'exit 130' INT TERM HUP
}

cluster_cleanup() {
  local rc=$? pid
  trap - EXIT INT TERM HUP
  [ -n "$nginx_pid" ] && kill -TERM "$nginx_pid" 2>/dev/null || true
  for pid in "${blog_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  [ -n "$nginx_pid" ] && wait "$nginx_pid" 2>/dev/null || true
  for pid in "${blog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  TAVRO_MARIADB_DIR="$replica_dir" "$root/scripts/mariadb" stop 2>/dev/null || true
  TAVRO_MARIADB_DIR="$primary_dir" "$root/scripts/mariadb" stop 2>/dev/null || true
  if [ "$rc" = 0 ] && [ -z "${TAVRO_CLUSTER_KEEP:-}" ]; then
    rm -rf "$scratch"
  else
    say "kept $scratch (blog-*.log, nginx/error.log, run/mariadb/error.log, replica/error.log)"
  fi
  exit "$rc"
}

# The primary: the run command's provisioning (database, users, tables, demo content) with a
# binary log, and the schema changes applied; exports the blog's BLOG_* settings.
cluster_primary() {
  export TAVRO_RUN_DIR="$scratch/run"
  export TAVRO_RUN_UPLOADS="$app/static/uploads"
  mkdir -p "$app/static/uploads"
  local env
  env="$(TAVRO_MARIADB_ARGS="--server-id=1 --log-bin=primary-bin --log-basename=primary --binlog-format=ROW" \
    "$root/scripts/provision" start)"
  eval "$env"
  primary_port="$BLOG_DB_PORT"
  (eval "$("$root/scripts/provision" schema)" && BLOG_DB_REPLICAS='' "$root/scripts/migrate") >"$scratch/migrate.log" 2>&1 ||
    { cat "$scratch/migrate.log" >&2; return 1; }
}

# The replica, as deploy/mariadb-replica.md sets one up: a snapshot that names its GTID position,
# replication from there, and the blog's read-only user (blog_read, password $read_pass).
cluster_replica() {
  local repl_pass gtid_pos env
  repl_pass="$(new_password)"
  read_pass="$(new_password)"
  sql_primary -e "CREATE USER 'repl'@'127.0.0.1' IDENTIFIED BY '$repl_pass';
                  GRANT REPLICATION SLAVE ON *.* TO 'repl'@'127.0.0.1';"
  TAVRO_MARIADB_DIR="$primary_dir" "$root/scripts/mariadb" dump --single-transaction --gtid --master-data=2 \
    --databases blog >"$scratch/snapshot.sql"
  gtid_pos="$(sed -n "s/^-- SET GLOBAL gtid_slave_pos='\([^']*\)';\$/\1/p" "$scratch/snapshot.sql" | head -n 1)"
  [ -n "$gtid_pos" ] || { say "the snapshot names no GTID position"; return 1; }
  env="$(TAVRO_MARIADB_DIR="$replica_dir" TAVRO_MARIADB_ARGS="$replica_args" "$root/scripts/mariadb" serve)"
  replica_port="$(sed -n "s/^export TAVRO_MARIADB_LISTEN_PORT='\(.*\)'\$/\1/p" <<<"$env")"
  sql_replica <"$scratch/snapshot.sql"
  sql_replica <<SQL
CREATE USER 'blog_read'@'127.0.0.1' IDENTIFIED BY '$read_pass';
GRANT SELECT ON \`blog\`.* TO 'blog_read'@'127.0.0.1';
GRANT SLAVE MONITOR ON *.* TO 'blog_read'@'127.0.0.1';
SET GLOBAL gtid_slave_pos = '$gtid_pos';
CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=$primary_port, MASTER_USER='repl',
  MASTER_PASSWORD='$repl_pass', MASTER_USE_GTID=slave_pos, MASTER_CONNECT_RETRY=1;
START SLAVE;
SQL
  wait_for 20 replicating ||
    say "replication did not start: $(replica_field Last_IO_Error) $(replica_field Last_SQL_Error)"
}

# Stops the replica server, or starts it again on its port.
cluster_replica_stop() { TAVRO_MARIADB_DIR="$replica_dir" "$root/scripts/mariadb" stop 2>/dev/null; }
cluster_replica_start() {
  TAVRO_MARIADB_DIR="$replica_dir" TAVRO_MARIADB_PORT="$replica_port" TAVRO_MARIADB_ARGS="$replica_args" \
    "$root/scripts/mariadb" serve >/dev/null
}

# The blogs' working folder: the repository's settings, views and static files, uploads its own.
cluster_app() {
  mkdir -p "$app/conf" "$app/static/uploads"
  cp "$root/conf/app.conf" "$app/conf/app.conf"
  cp "$root/flag" "$app/flag"
  ln -s "$root/views" "$app/views"
  local f
  for f in "$root"/static/*; do
    [ "$(basename "$f")" = uploads ] || ln -s "$f" "$app/static/$(basename "$f")"
  done
  https_port="$(free_port)"
  http_port="$(free_port)"
  base="https://127.0.0.1:$https_port"
}

# cluster_blog PORT [NAME=value...]: a blog process on PORT reading from the replica (the
# settings given replace those), its output in $scratch/blog-PORT.log; waits until it answers.
cluster_blog() {
  local port="$1" monitor
  shift
  monitor="$(free_port)"
  (
    cd "$app"
    exec env BLOG_HTTP_PORT="$port" BLOG_ADMIN_PORT="$monitor" BLOG_HTTP_ADDR=127.0.0.1 TAVRO_RUNMODE=prod \
      BLOG_URL="$base" BLOG_TRUSTED_PROXIES=127.0.0.1 BLOG_DB_REPLICAS="127.0.0.1:$replica_port" \
      BLOG_DB_REPLICA_USER=blog_read BLOG_DB_REPLICA_PASS="$read_pass" BLOG_DB_REPLICA_MAX_LAG=5 "$@" \
      "$blog_bin" >>"$scratch/blog-$port.log" 2>&1
  ) &
  blog_pids+=($!)
  answers() { [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/health")" = 200 ]; }
  wait_for 20 answers || { cat "$scratch/blog-$port.log" >&2; say "the blog on $port did not answer"; return 1; }
}

# cluster_nginx PORT...: nginx with deploy/nginx/blog.conf, its names replaced by this run's:
# HTTPS on $https_port (a certificate made here), HTTP on $http_port, the blogs on PORT....
# CLUSTER_NGINX_PLAIN=1 serves the site without TLS on $https_port ($base says which);
# CLUSTER_NGINX_ACCESS_LOG=off drops the access log (benchmarks).
cluster_nginx() {
  mkdir -p "$ngx/tls" "$ngx/logs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
    -keyout "$ngx/tls/privkey.pem" -out "$ngx/tls/fullchain.pem" 2>/dev/null
  local site upstream="" port user_line="" tls=" ssl http2"
  base="https://127.0.0.1:$https_port"
  if [ -n "${CLUSTER_NGINX_PLAIN:-}" ]; then
    tls=""
    base="http://127.0.0.1:$https_port"
  fi
  site="$(cat "$root/deploy/nginx/blog.conf")"
  for port in "$@"; do upstream+="    server 127.0.0.1:$port max_fails=1 fail_timeout=5s;"$'\n'; done
  cluster_site_replace() {  # FROM TO: in the site, which must hold FROM
    if [[ "$site" != *"$1"* ]]; then
      say "deploy/nginx/blog.conf no longer holds '$1'"
      return 1
    fi
    site="${site//"$1"/"$2"}"
  }
  cluster_site_replace "listen 80;" "listen 127.0.0.1:$http_port;" &&
    cluster_site_replace "listen [::]:80;" "" &&
    cluster_site_replace "listen 443 ssl http2;" "listen 127.0.0.1:$https_port$tls;" &&
    cluster_site_replace "listen [::]:443 ssl http2;" "" &&
    cluster_site_replace "/etc/ssl/blog/fullchain.pem" "$ngx/tls/fullchain.pem" &&
    cluster_site_replace "/etc/ssl/blog/privkey.pem" "$ngx/tls/privkey.pem" &&
    cluster_site_replace "/srv/blog" "$app" &&
    cluster_site_replace "    server 127.0.0.1:28081 max_fails=1 fail_timeout=5s;"$'\n' "" &&
    cluster_site_replace "    server 127.0.0.1:28082 max_fails=1 fail_timeout=5s;"$'\n' "$upstream" || return 1
  printf '%s\n' "$site" >"$ngx/site.conf"
  [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
  cat >"$ngx/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes ${CLUSTER_NGINX_WORKERS:-1};
pid $ngx/nginx.pid;
error_log $ngx/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log ${CLUSTER_NGINX_ACCESS_LOG:-$ngx/logs/access.log};
  client_body_temp_path $ngx/body;
  proxy_temp_path $ngx/proxy;
  fastcgi_temp_path $ngx/fastcgi;
  uwsgi_temp_path $ngx/uwsgi;
  scgi_temp_path $ngx/scgi;
  include $ngx/site.conf;
}
EOF
  "$(command -v nginx || echo /usr/sbin/nginx)" -p "$ngx" -e "$ngx/error.log" -c "$ngx/nginx.conf" \
    >"$ngx/output.log" 2>&1 &
  nginx_pid=$!
  nginx_answers() { [ "$(curl -sk -o /dev/null -w '%{http_code}' "$base/api/health")" = 200 ]; }
  wait_for 15 nginx_answers || { cat "$ngx/error.log" "$ngx/output.log" >&2; say "nginx did not answer"; return 1; }
}

cluster_nginx_stop() {
  [ -n "$nginx_pid" ] || return 0
  kill -TERM "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}
