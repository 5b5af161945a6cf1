#!/usr/bin/env bash
# Times the whole test command as CI sees it: scripts/test in a fresh clone of a commit, and prints
# the phases it reports (deps, each build, each test run, total).
#   bench/build/test_phases.sh cold [REV]   no compiler cache at all (CCACHE_DISABLE)
#   bench/build/test_phases.sh warm [REV]   a first clone fills an empty private cache, then a
#                                           second clone in another folder runs with it; prints
#                                           the second run's phases and its cache hits
#   bench/build/test_phases.sh second [REV] only the second clone, on the user's own cache, when
#                                           another clone of REV has just run scripts/test
# REV defaults to HEAD. Needs the packages of scripts/deps installed (the first clone installs
# them otherwise, and that time shows in its deps phase). Clones go to a scratch folder that is
# removed at the end (KEEP=1 keeps it); the full logs stay in /tmp/tavro-test-phases-*.log.
set -euo pipefail
mode="${1:-cold}"
rev="${2:-HEAD}"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/tavro-test-phases.XXXXXX)"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

clone() {
  git clone -q --no-hardlinks "$repo" "$1"
  git -C "$1" checkout -q --detach "$rev"
}

# Runs scripts/test in the clone, keeping its log; prints the phase table it ends with.
run_test() {
  local dir="$1" log="$2"
  echo "bench: scripts/test in $dir (log $log)" >&2
  local rc=0
  (cd "$dir" && CI=true scripts/test </dev/null >"$log" 2>&1) || rc=$?
  sed -n '/^== phases ==$/,$p' "$log"
  grep -E '^[0-9]+% tests passed|tests failed out of' "$log" || true
  [ $rc = 0 ] || echo "bench: scripts/test failed with status $rc (see $log)"
}

case "$mode" in
  cold)
    clone "$work/a"
    CCACHE_DISABLE=1 run_test "$work/a" /tmp/tavro-test-phases-cold.log
    ;;
  warm|second)
    if [ "$mode" = warm ]; then
      export CCACHE_DIR="$work/ccache"
      clone "$work/first"
      run_test "$work/first" /tmp/tavro-test-phases-warm-first.log >/dev/null
    fi
    ccache -z >/dev/null
    clone "$work/second/in/another/folder"
    run_test "$work/second/in/another/folder" /tmp/tavro-test-phases-warm-second.log
    echo "== compiler cache, second clone =="
    ccache -s | grep -E 'Hits|Misses|Cacheable|Uncacheable' || ccache -s
    ;;
  *)
    echo "usage: $0 cold|warm [REV]" >&2
    exit 2
    ;;
esac
