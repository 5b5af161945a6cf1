#!/usr/bin/env bash
# scripts/run --provision-only in a scratch state directory: the first start creates the
# database, its user, tables and demo content and prints the login; the second start reuses
# all of it; the secrets stay private; a second run command is refused while one holds the lock.
set -euo pipefail
src="$(cd "${1:-$(dirname "$0")/../../..}" && pwd)"
command -v mariadbd >/dev/null || { echo "skipped: no mariadbd (run scripts/deps)"; exit 77; }

scratch="$(mktemp -d /tmp/tavro-run-test-XXXXXX)"
export TAVRO_RUN_DIR="$scratch/state" TAVRO_RUN_UPLOADS="$scratch/uploads"
unset BLOG_DB_HOST BLOG_DB_PORT BLOG_DB_USER BLOG_DB_PASS BLOG_DB_NAME BLOG_ROOT_NAME BLOG_ROOT_PASS
mariadb_dir="$TAVRO_RUN_DIR/mariadb"
cleanup() {
  TAVRO_MARIADB_DIR="$mariadb_dir" "$src/scripts/mariadb" stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"
  else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
same() { [ "$1" = "$2" ] || { echo "  got '$1', want '$2'"; return 1; }; }
contains() { grep -qF -- "$2" <<<"$1" || { echo "  '$2' not in output:"; sed 's/^/  | /' <<<"$1"; return 1; }; }
lacks() { ! grep -qF -- "$2" <<<"$1" || { echo "  '$2' unexpectedly in output"; return 1; }; }
mode_of() { stat -c %a "$1"; }
secret() { sed -n "s/^$1=//p" "$TAVRO_RUN_DIR/secrets"; }

# Starts the provisioned server and queries it as the blog would: its user, over TCP.
port=""
db_up() {
  port="$(TAVRO_MARIADB_DIR="$mariadb_dir" "$src/scripts/mariadb" serve 2>/dev/null |
    sed -n "s/^export TAVRO_MARIADB_LISTEN_PORT='\(.*\)'\$/\1/p")"
  [ -n "$port" ]
}
db_down() { TAVRO_MARIADB_DIR="$mariadb_dir" "$src/scripts/mariadb" stop 2>/dev/null; }
as_blog() { MYSQL_PWD="$(secret BLOG_DB_PASS)" mariadb --no-defaults -h127.0.0.1 -P"$port" -ublog -N blog "$@"; }
rows() { as_blog -e "$1"; }

# The whole seeded data set, so that a second start can be compared to the first.
snapshot() {
  rows "SELECT id, ident, name, img_url FROM bb_catalog ORDER BY id;
        SELECT id, ident, catalog_id, blog_content_id, blog_content_last_update, status, created FROM bb_blog ORDER BY id;
        SELECT id, MD5(content) FROM bb_blog_content ORDER BY id"
}

echo "== first start"
out1="$("$src/scripts/run" --provision-only 2>&1)" && rc=0 || rc=$?
check "first provisioning succeeds" same "$rc" 0
[ "$rc" = 0 ] || { echo "$out1"; echo "$passed passed, $((failed)) failed"; exit 1; }
root_pass="$(secret BLOG_ROOT_PASS)"
db_pass="$(secret BLOG_DB_PASS)"
check "secrets file is readable by its owner only" same "$(mode_of "$TAVRO_RUN_DIR/secrets")" 600
check "state directory is private" same "$(mode_of "$TAVRO_RUN_DIR")" 700
check "passwords were generated" test "${#root_pass}" -ge 12 -a "${#db_pass}" -ge 16
check "the login is printed on first start" contains "$out1" "password: $root_pass"
check "the administrator's name is printed" contains "$out1" "name:     $(secret BLOG_ROOT_NAME)"

check "provisioned server starts again" db_up
check "the three tables exist" same "$(rows "SHOW TABLES" | tr '\n' ' ')" "bb_blog bb_blog_content bb_catalog "
check "demo catalogs are seeded" test "$(rows "SELECT COUNT(*) FROM bb_catalog")" -ge 3
check "published and draft articles are seeded" same \
  "$(rows "SELECT SUM(status = 1) >= 4, SUM(status = 0) >= 1, SUM(status NOT IN (0, 1)) FROM bb_blog" | tr '\t' ' ')" "1 1 0"
check "every article has its body and an existing catalog" same "$(rows "
  SELECT COUNT(*) FROM bb_blog b
  LEFT JOIN bb_blog_content c ON c.id = b.blog_content_id
  LEFT JOIN bb_catalog k ON k.id = b.catalog_id
  WHERE c.id IS NULL OR k.id IS NULL")" 0
check "no body row without its article" same \
  "$(rows "SELECT COUNT(*) FROM bb_blog_content c LEFT JOIN bb_blog b ON b.blog_content_id = c.id WHERE b.id IS NULL")" 0
now="$(date +%s)"
check "last-update times are recent Unix seconds" same "$(rows "
  SELECT COUNT(*) FROM bb_blog
  WHERE blog_content_last_update NOT BETWEEN $now - 40 * 86400 AND $now + 60")" 0
published="$(as_blog --raw -e "SELECT c.content FROM bb_blog b JOIN bb_blog_content c ON c.id = b.blog_content_id WHERE b.status = 1")"
check "published Markdown has headings" grep -qE '^## ' <<<"$published"
check "published Markdown has a table" grep -qE '^\|[-:| ]+\|$' <<<"$published"
check "published Markdown has a fenced code block" grep -qE '^```[a-z]+$' <<<"$published"
images="$(grep -oE '!\[[^]]*\]\(/static/uploads/[^)]+\)' <<<"$published" | sed 's/.*(\/static\/uploads\///; s/)$//' | sort -u)"
check "published Markdown shows an image" test -n "$images"
missing_images() {
  local f
  for f in $images $(rows "SELECT img_url FROM bb_catalog WHERE img_url <> ''" | sed 's|^/static/uploads/||'); do
    [ -s "$TAVRO_RUN_UPLOADS/$f" ] || { echo "  missing $TAVRO_RUN_UPLOADS/$f"; return 1; }
  done
}
check "every image the demo refers to was copied below uploads" missing_images
check "the blog's user cannot change the tables" \
  bash -c '! "$@" -e "CREATE TABLE intruder (i INT)" 2>/dev/null' _ \
  env MYSQL_PWD="$db_pass" mariadb --no-defaults -h127.0.0.1 -P"$port" -ublog blog
check "root has no passwordless way in over TCP" \
  bash -c '! mariadb --no-defaults -h127.0.0.1 -P"$1" -uroot -e "SELECT 1" 2>/dev/null' _ "$port"
before="$(snapshot)"
db_down

echo "== second start"
out2="$("$src/scripts/run" --provision-only 2>&1)" && rc=0 || rc=$?
check "second provisioning succeeds" same "$rc" 0
check "passwords are kept" same "$(secret BLOG_ROOT_PASS) $(secret BLOG_DB_PASS)" "$root_pass $db_pass"
check "the login is not printed again" lacks "$out2" "$root_pass"
check "server with the old data starts" db_up
check "data reused, no second seed" same "$(snapshot)" "$before"
db_down

echo "== login and lock"
check "--show-login prints the password" contains "$("$src/scripts/run" --show-login 2>&1)" "password: $root_pass"
exec 8>"$TAVRO_RUN_DIR/run.lock"
flock 8
out3="$("$src/scripts/run" --provision-only 2>&1)" && rc=0 || rc=$?
exec 8>&-
check "a second run command is refused while one runs" same "$rc" 1
check "the refusal says why" contains "$out3" "already running"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
