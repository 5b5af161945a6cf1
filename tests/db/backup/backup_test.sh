#!/usr/bin/env bash
# scripts/backup and scripts/restore on a private server of their own, in a scratch directory:
# a round trip (provision with demo content, back up, wipe, restore, same rows and files), the
# refusal to replace a blog that is not empty, damaged archives and a failing load that leave the
# blog as it was, an external server reached through BLOG_DB_*, and a restore onto a new machine.
set -euo pipefail
src="$(cd "${1:-$(dirname "$0")/../../..}" && pwd)"
command -v mariadbd >/dev/null || { echo "skipped: no mariadbd (run scripts/deps)"; exit 77; }

scratch="$(mktemp -d /tmp/tavro-backup-test-XXXXXX)"
export TAVRO_RUN_DIR="$scratch/state" TAVRO_RUN_UPLOADS="$scratch/uploads"
unset BLOG_DB_HOST BLOG_DB_PORT BLOG_DB_USER BLOG_DB_PASS BLOG_DB_NAME BLOG_ROOT_NAME BLOG_ROOT_PASS
cleanup() {
  local d
  for d in "$scratch"/state*/mariadb; do
    [ -d "$d" ] && TAVRO_MARIADB_DIR="$d" "$src/scripts/mariadb" stop >/dev/null 2>&1
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"
  else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
same() { [ "$1" = "$2" ] || { echo "  got:"; sed 's/^/  | /' <<<"$1"; echo "  want:"; sed 's/^/  | /' <<<"$2"; return 1; }; }
contains() { grep -qF -- "$2" <<<"$1" || { echo "  '$2' not in output:"; sed 's/^/  | /' <<<"$1"; return 1; }; }
lacks() { ! grep -qF -- "$2" <<<"$1" || { echo "  '$2' unexpectedly found"; return 1; }; }
fails() { [ "$1" != 0 ] || { echo "  exit status 0"; return 1; }; }

mariadb_dir() { echo "$TAVRO_RUN_DIR/mariadb"; }
root_sql() { TAVRO_MARIADB_DIR="$(mariadb_dir)" "$src/scripts/mariadb" sql "$@"; }
running() { root_sql -e "SELECT 1" >/dev/null 2>&1; }
stopped() { ! running; }
db_up() { TAVRO_MARIADB_DIR="$(mariadb_dir)" "$src/scripts/mariadb" serve >/dev/null 2>&1; }
db_down() { TAVRO_MARIADB_DIR="$(mariadb_dir)" "$src/scripts/mariadb" stop >/dev/null 2>&1; }
port() { cat "$(mariadb_dir)/port"; }
secret() { sed -n "s/^$1=//p" "$TAVRO_RUN_DIR/secrets"; }
as_blog() { MYSQL_PWD="$(secret BLOG_DB_PASS)" mariadb --no-defaults -h127.0.0.1 -P"$(port)" -ublog -N blog "$@"; }

# Every row and every uploaded file (names and contents), to compare before and after.
snapshot() {
  root_sql -N blog -e "
    SELECT * FROM bb_catalog ORDER BY id;
    SELECT * FROM bb_blog ORDER BY id;
    SELECT id, MD5(content), LENGTH(content) FROM bb_blog_content ORDER BY id"
  (cd "$TAVRO_RUN_UPLOADS" && find . -mindepth 1 -print0 | sort -z | xargs -0 -r stat -c '%n %F' &&
    find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}
leftovers() {
  local found
  found="$(root_sql -N -e "SHOW DATABASES LIKE 'blog\_\_%'")
$(find "$TAVRO_RUN_UPLOADS" "$TAVRO_RUN_DIR" -maxdepth 1 \( -name '.restore-*' -o -name '.replaced-*' -o -name 'restore-*' \))
$(find "$scratch" -maxdepth 2 -name '.blog-backup-*')"
  [ -z "$(tr -d '\n' <<<"$found")" ] || { echo "  left over:"; sed 's/^/  | /' <<<"$found"; return 1; }
}
run() { out="$("$@" 2>&1)" && rc=0 || rc=$?; }

echo "== provisioning with demo content, plus awkward data"
run "$src/scripts/run" --provision-only
check "provisioning succeeds" same "$rc" 0
[ "$rc" = 0 ] || { echo "$out"; exit 1; }
db_up
# Quotes, backslashes, control characters and non-ASCII text must survive the dump.
root_sql blog <<'SQL'
INSERT INTO bb_blog_content (content) VALUES (CONCAT('It''s a "test" \\ with', CHAR(9), 'tab', CHAR(13), CHAR(10), 'naïve — ✓ 字'));
INSERT INTO bb_blog (ident, title, keywords, catalog_id, blog_content_id, status, created)
  VALUES ('awkward', 'Quotes '' and \\ back', NULL, 1, LAST_INSERT_ID(), 1, '2024-02-29 23:59:59');
SQL
mkdir -p "$TAVRO_RUN_UPLOADS/2024/05" "$TAVRO_RUN_UPLOADS/empty folder"
head -c 300000 /dev/urandom >"$TAVRO_RUN_UPLOADS/2024/05/photo one.bin"
printf 'x' >"$TAVRO_RUN_UPLOADS/.hidden"
: >"$TAVRO_RUN_UPLOADS/2024/empty.txt"
original="$(snapshot)"
check "the fixture holds the demo images and the added files" \
  test "$(find "$TAVRO_RUN_UPLOADS" -type f | wc -l)" -ge 6
db_down

echo "== backup with the database stopped"
run "$src/scripts/backup" "$scratch/first.tar.gz"
check "backup succeeds" same "$rc" 0
[ "$rc" = 0 ] || echo "$out"
check "the archive is readable by its owner only" same "$(stat -c %a "$scratch/first.tar.gz" 2>&1)" 600
check "the database it started is stopped again" stopped
check "progress names the tables" contains "$out" "table bb_blog_content"
listing="$(tar -tzf "$scratch/first.tar.gz")"
check "the archive holds the dump, manifest, checksums and uploads" same \
  "$(grep -E '^blog-backup/([A-Za-z0-9.]+|uploads/2024/05/photo one.bin|uploads/.hidden)$' <<<"$listing" | sort)" \
  "$(printf '%s\n' blog-backup/MANIFEST blog-backup/SHA256SUMS blog-backup/db.sql \
    'blog-backup/uploads/.hidden' 'blog-backup/uploads/2024/05/photo one.bin' | sort)"
check "no secrets file in the archive" lacks "$listing" "secrets"
contents="$(tar -xzOf "$scratch/first.tar.gz" | tr -c '[:alnum:]\n' ' ')"
check "no database password in the archive" lacks "$contents" "$(secret BLOG_DB_PASS)"
check "no administrator password in the archive" lacks "$contents" "$(secret BLOG_ROOT_PASS)"
check "no database root password in the archive" lacks "$contents" \
  "$(sed -n 's/^password=//p' "$(mariadb_dir)/root.cnf")"

echo "== backup while the database runs"
db_up
mkdir "$scratch/out"
run "$src/scripts/backup" "$scratch/out/second.tar.gz"
check "backup of a running database succeeds" same "$rc" 0
check "the running database keeps running" running
run "$src/scripts/backup" "$scratch/out/second.tar.gz"
check "an existing archive is not overwritten" fails "$rc"
check "the refusal names --force" contains "$out" "--force"
run "$src/scripts/backup" --force "$scratch/out/second.tar.gz"
check "--force overwrites it" same "$rc" 0
(cd "$scratch/out" && "$src/scripts/backup" >/dev/null 2>&1)
check "without a name the archive lands in the current folder" \
  test "$(find "$scratch/out" -name 'blog-backup-*.tar.gz' | wc -l)" = 1
check "no work folders are left beside the archives" leftovers

echo "== beside a running scripts/run (its lock held)"
exec 7>"$TAVRO_RUN_DIR/run.lock"
flock 7
run "$src/scripts/backup" --force "$scratch/out/second.tar.gz"
check "backup uses the database scripts/run started" same "$rc" 0
check "and leaves it running" running
db_down
run "$src/scripts/backup" --force "$scratch/out/second.tar.gz"
check "backup while scripts/run starts up is refused" fails "$rc"
check "the refusal says why" contains "$out" "scripts/run is starting"
check "and starts no database of its own" stopped
exec 7>&-
db_up

echo "== wipe and restore"
as_blog -e "DELETE FROM bb_blog; DELETE FROM bb_blog_content; DELETE FROM bb_catalog"
find "$TAVRO_RUN_UPLOADS" -mindepth 1 -delete
run "$src/scripts/restore" "$scratch/out/second.tar.gz"
check "restore into the wiped blog needs no --force" same "$rc" 0
[ "$rc" = 0 ] || echo "$out"
check "the same rows and files are back" same "$(snapshot)" "$original"
check "the blog's user still reads its tables" same "$(as_blog -e "SELECT title FROM bb_blog WHERE ident = 'awkward'")" \
  "Quotes ' and \\\\ back"
cannot_drop() { ! as_blog -e "DROP TABLE bb_blog" 2>/dev/null; }
check "the blog's user still may not change them" cannot_drop
check "no staging database or folder is left" leftovers
check "the running database keeps running" running

echo "== a blog that is not empty"
as_blog -e "UPDATE bb_blog SET title = 'changed' WHERE ident = 'awkward'; INSERT INTO bb_catalog (ident, name) VALUES ('new', 'New')"
echo new >"$TAVRO_RUN_UPLOADS/new.txt"
changed="$(snapshot)"
run "$src/scripts/restore" "$scratch/first.tar.gz"
check "restore over a blog that is not empty is refused" fails "$rc"
check "the refusal says why and names --force" contains "$out" "the blog is not empty"
check "the refusal counts what is there" contains "$out" "bb_catalog 4"
check "the refused restore changed nothing" same "$(snapshot)" "$changed"
run "$src/scripts/restore" --force "$scratch/first.tar.gz"
check "restore --force replaces it" same "$rc" 0
check "rows and files are those of the archive, the added ones gone" same "$(snapshot)" "$original"
check "nothing is left over" leftovers

echo "== damaged archives and failing loads leave the blog as it was"
as_blog -e "UPDATE bb_blog SET title = 'changed again' WHERE ident = 'awkward'"
echo newer >"$TAVRO_RUN_UPLOADS/newer.txt"
changed="$(snapshot)"
size="$(stat -c %s "$scratch/first.tar.gz")"
head -c $((size / 2)) "$scratch/first.tar.gz" >"$scratch/truncated.tar.gz"
cp "$scratch/first.tar.gz" "$scratch/flipped.tar.gz"
printf '\xff\x00\xff' | dd of="$scratch/flipped.tar.gz" bs=1 seek=$((size / 2)) conv=notrunc status=none
echo "not an archive" >"$scratch/text.tar.gz"
# Repacked archives: a changed upload under the old checksums; a dump that fails halfway through
# the load (its checksums made to fit); an extra file; another format.
repack() {  # repack NAME EDIT-COMMAND
  local dir="$scratch/repack-$1"
  mkdir -p "$dir" && tar -xzf "$scratch/first.tar.gz" -C "$dir" && (cd "$dir/blog-backup" && eval "$2") &&
    tar -czf "$scratch/$1.tar.gz" -C "$dir" blog-backup
}
resum() { sha256sum MANIFEST db.sql >SHA256SUMS.new && grep ' uploads/' SHA256SUMS >>SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS; }
repack tampered 'echo changed >>"uploads/2024/05/photo one.bin"'
repack failing-load "sed -i '\$i INSERT INTO no_such_table VALUES (1);' db.sql && resum"
repack extra-file 'echo extra >uploads/unlisted.txt'
repack other-format "sed -i '1s/.*/blog backup format 9/' MANIFEST && resum"
repack other-database "sed -i '1i USE mysql;' db.sql && resum"
while IFS='|' read -r name expect; do
  run "$src/scripts/restore" --force "$scratch/$name"
  check "$name: refused" fails "$rc"
  check "$name: the message says why" contains "$out" "$expect"
  check "$name: the blog is as it was" same "$(snapshot)" "$changed"
  check "$name: nothing is left over" leftovers
done <<'EOF'
truncated.tar.gz|is damaged or not a blog backup
flipped.tar.gz|is damaged or not a blog backup
text.tar.gz|is damaged or not a blog backup
tampered.tar.gz|checksums do not match
failing-load.tar.gz|the database dump did not load
extra-file.tar.gz|files but
other-format.tar.gz|unknown format
other-database.tar.gz|switches or creates databases
missing.tar.gz|no such archive
EOF
check "the database kept running through the failures" running

echo "== restore with the database stopped"
db_down
run "$src/scripts/restore" --force "$scratch/first.tar.gz"
check "restore starts the database for the duration" same "$rc" 0
check "and stops it again" stopped
db_up
check "the archive's rows and files are back" same "$(snapshot)" "$original"

echo "== an external server through BLOG_DB_*"
restorer_pass="$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
root_sql -e "CREATE USER 'restorer'@'127.0.0.1' IDENTIFIED BY '$restorer_pass';
             GRANT ALL PRIVILEGES ON *.* TO 'restorer'@'127.0.0.1'"
external() { BLOG_DB_HOST=127.0.0.1 BLOG_DB_PORT="$(port)" BLOG_DB_NAME=blog "$@"; }
run external env BLOG_DB_USER=blog BLOG_DB_PASS="$(secret BLOG_DB_PASS)" "$src/scripts/backup" "$scratch/external.tar.gz"
check "the blog's own user takes a backup" same "$rc" 0
[ "$rc" = 0 ] || echo "$out"
check "the output does not show the password" lacks "$out" "$(secret BLOG_DB_PASS)"
as_blog -e "DELETE FROM bb_blog; DELETE FROM bb_blog_content; DELETE FROM bb_catalog"
find "$TAVRO_RUN_UPLOADS" -mindepth 1 -delete
wiped="$(snapshot)"
run external env BLOG_DB_USER=blog BLOG_DB_PASS="$(secret BLOG_DB_PASS)" "$src/scripts/restore" "$scratch/external.tar.gz"
check "the blog's own user may not restore" fails "$rc"
check "and the blog stays as it was" same "$(snapshot)" "$wiped"
check "nothing is left over" leftovers
run external env BLOG_DB_USER=restorer BLOG_DB_PASS="$restorer_pass" "$src/scripts/restore" "$scratch/external.tar.gz"
check "an administrator restores" same "$rc" 0
[ "$rc" = 0 ] || echo "$out"
check "the rows and files are back" same "$(snapshot)" "$original"
check "nothing is left over" leftovers
db_down
run external env BLOG_DB_USER=blog BLOG_DB_PASS="$(secret BLOG_DB_PASS)" "$src/scripts/backup" "$scratch/unreachable.tar.gz"
check "an unreachable external server fails the backup" fails "$rc"
check "and starts no private database" stopped
check "and leaves no archive" test ! -e "$scratch/unreachable.tar.gz"

echo "== restore onto a new machine"
export TAVRO_RUN_DIR="$scratch/state-new" TAVRO_RUN_UPLOADS="$scratch/uploads-new"
run "$src/scripts/backup"
check "backup without a private database says there is nothing to back up" contains "$out" "nothing to back up"
run "$src/scripts/restore" "$scratch/first.tar.gz"
check "restore creates the private database and needs no --force" same "$rc" 0
[ "$rc" = 0 ] || echo "$out"
check "it stops it again" stopped
check "its secrets are new and private" same "$(stat -c %a "$TAVRO_RUN_DIR/secrets")" 600
db_up
check "the archive's rows and files are there" same "$(snapshot)" "$original"
check "the new blog user reads them" same "$(as_blog -e "SELECT COUNT(*) FROM bb_blog WHERE ident = 'awkward'")" 1
db_down
export TAVRO_RUN_DIR="$scratch/state-new2" TAVRO_RUN_UPLOADS="$scratch/uploads-new2"
mkdir -p "$TAVRO_RUN_UPLOADS" && echo mine >"$TAVRO_RUN_UPLOADS/mine.txt"
run "$src/scripts/restore" "$scratch/first.tar.gz"
check "a new machine whose uploads folder holds files still needs --force" fails "$rc"
check "the refusal counts the files" contains "$out" "holds 1 files"
check "the file stays" same "$(cat "$TAVRO_RUN_UPLOADS/mine.txt")" mine

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
