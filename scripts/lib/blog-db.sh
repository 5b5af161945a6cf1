# shellcheck shell=bash
# Shared by scripts/backup and scripts/restore (sourced, not run): reaches the blog's database
# and uploads folder the way scripts/run does.
#
# Private server (BLOG_DB_HOST unset): the one scripts/run keeps in $TAVRO_RUN_DIR (else .run/),
# used as root over its socket; started for the duration when it is not running, and kept from
# a concurrent scripts/run start by run.lock. External server (BLOG_DB_HOST set): BLOG_DB_PORT
# (3306), BLOG_DB_USER (blog), BLOG_DB_PASS and BLOG_DB_NAME (blog), over TCP, the password in a
# private option file rather than on a command line.
#
# The caller sets $tool (its name, for messages) and $root, and must call db_close on exit.

state="${TAVRO_RUN_DIR:-$root/.run}"
uploads="${TAVRO_RUN_UPLOADS:-$root/static/uploads}"
external=""
[ -n "${BLOG_DB_HOST:-}" ] && external=1
db="blog"
[ -n "$external" ] && db="${BLOG_DB_NAME:-blog}"
# The name goes into statements as an identifier; the suffixed staging names must fit 64 bytes.
if ! [[ "$db" =~ ^[A-Za-z0-9_]{1,50}$ ]]; then
  echo "$tool: BLOG_DB_NAME must be 1 to 50 letters, digits or underscores" >&2
  exit 2
fi

say() { echo "$tool: $*" >&2; }
step() { printf '==> %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

# meter_read FILE COMMAND... runs COMMAND with stdin from FILE; meter_write FILE COMMAND... with
# stdout into FILE. When someone watches the terminal, a line shows every second how far it got.
meter_pid=""
meter_read() { meter read "$@"; }
meter_write() { meter write "$@"; }
meter() {
  local way="$1" file="$2" total="" got rc=0
  shift 2
  if [ ! -t 2 ]; then
    if [ "$way" = read ]; then "$@" <"$file"; else "$@" >"$file"; fi
    return
  fi
  if [ "$way" = read ]; then
    total="$(stat -c %s "$file")"
    "$@" <"$file" &
  else
    "$@" >"$file" &
  fi
  meter_pid=$!
  while kill -0 "$meter_pid" 2>/dev/null; do
    # Children share the shell's open file, so its offset is what they read so far.
    if [ "$way" = read ]; then
      got="$(sed -n 's/^pos:[[:space:]]*//p' "/proc/$meter_pid/fdinfo/0" 2>/dev/null || true)"
    else
      got="$(stat -c %s "$file" 2>/dev/null || true)"
    fi
    if [ -n "$got" ]; then
      if [ -n "$total" ] && [ "$total" -gt 0 ]; then
        printf '\r    %s of %s (%d%%)\033[K' "$(human_size "$got")" "$(human_size "$total")" $((got * 100 / total)) >&2
      else
        printf '\r    %s\033[K' "$(human_size "$got")" >&2
      fi
    fi
    sleep 1
  done
  wait "$meter_pid" || rc=$?
  meter_pid=""
  printf '\r\033[K' >&2
  return "$rc"
}
# Called on exit: a command still running under the meter must not outlive the script.
meter_stop() { [ -z "$meter_pid" ] || kill "$meter_pid" 2>/dev/null || true; }

human_size() { numfmt --to=iec --suffix=B "$1"; }

opened_private=""   # this run started the private server and stops it again
private_mariadb() { TAVRO_MARIADB_DIR="$state/mariadb" "$root/scripts/mariadb" "$@"; }
private_running() { private_mariadb sql -e "SELECT 1" >/dev/null 2>&1; }

# db_open [create]: makes db_sql (the mariadb client, statements on stdin) and db_dump
# (mariadb-dump) reach the server. With "create" a private database that does not exist yet is
# provisioned; db_fresh then tells that it only holds the demo content made just now.
db_fresh=""
db_open() {
  if [ -n "$external" ]; then
    local cnf
    cnf="$(mktemp "${TMPDIR:-/tmp}/blog-db-XXXXXX.cnf")"
    db_cnf="$cnf"
    chmod 600 "$cnf"
    {
      echo "[client]"
      echo "host=$BLOG_DB_HOST"
      echo "port=${BLOG_DB_PORT:-3306}"
      echo "user=${BLOG_DB_USER:-blog}"
      [ -n "${BLOG_DB_PASS:-}" ] && printf 'password="%s"\n' "$(sed 's/[\\"]/\\&/g' <<<"$BLOG_DB_PASS")"
      echo "protocol=tcp"
    } >"$cnf"
    step "Using the MySQL server at $BLOG_DB_HOST:${BLOG_DB_PORT:-3306}, database '$db' (BLOG_DB_HOST is set)"
    db_sql() { mariadb --defaults-extra-file="$db_cnf" "$@"; }
    db_dump() { mariadb-dump --defaults-extra-file="$db_cnf" "$@"; }
    db_sql -e "SELECT 1" >/dev/null || die "cannot reach the database server (see the message above)"
    return 0
  fi

  if [ "${1:-}" != create ] && [ ! -d "$state/mariadb/data/$db" ]; then
    die "no private database in $state yet (the first scripts/run makes it): nothing to back up"
  fi
  mkdir -p "$state"
  chmod 700 "$state"
  # Two of these at once would trip over each other's staging names.
  exec 8>"$state/backup.lock"
  flock -n 8 || die "another backup or restore is running (lock $state/backup.lock held)"
  local owns_run=""
  exec 9>"$state/run.lock"
  flock -n 9 && owns_run=1
  if private_running; then
    step "Using the private database in $state/mariadb (it is running)"
  elif [ -z "$owns_run" ]; then
    die "scripts/run is starting (lock $state/run.lock held) and its database is not up yet; try again when the blog runs"
  else
    if [ ! -d "$state/mariadb/data/$db" ]; then
      db_fresh=1
      step "Creating the private database in $state/mariadb (its demo content gives way to the archive)"
    else
      step "Starting the private database in $state/mariadb for the duration"
    fi
    opened_private=1
    # The server must not inherit the locks (it would hold them after this script ends).
    "$root/scripts/provision" start 8>&- 9>&- >/dev/null || die "the private database did not start"
  fi
  # Not while we use the server: scripts/run would stop it when it ends.
  [ -n "$owns_run" ] || exec 9>&-
  db_sql() { private_mariadb sql "$@"; }
  db_dump() { private_mariadb dump "$@"; }
}

db_close() {
  meter_stop
  [ -n "${db_cnf:-}" ] && rm -f "$db_cnf"
  if [ -n "$opened_private" ]; then
    opened_private=""
    step "Stopping the private database again"
    "$root/scripts/provision" stop 8>&- 9>&- || true
  fi
}

# The tables of database $1, one per line; refuses names that would need quoting.
db_tables() {
  local t
  while IFS= read -r t; do
    [[ "$t" =~ ^[A-Za-z0-9_]+$ ]] || die "unexpected table name '$t' in database '$1'"
    echo "$t"
  done < <(db_sql -N -B -e "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '$1' ORDER BY TABLE_NAME")
}
