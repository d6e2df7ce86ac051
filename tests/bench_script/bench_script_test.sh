#!/usr/bin/env bash
# Runs the real scripts/bench with --dry-run (and --help), which decide
# everything a run would do and stop before building. Usage: bench_script_test.sh SOURCE_ROOT
set -uo pipefail
root=$1
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs scripts/bench from `folder` with the arguments after it; sets status, out and err.
run() {
    local folder=$1
    shift
    status=0
    (cd "$folder" && scripts/bench "$@") >"$scratch/out" 2>"$scratch/err" || status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}

expect() {  # what, status wanted, text that must be in the output (stdout then stderr)
    local what=$1 wanted=$2 text=$3
    [ "$status" = "$wanted" ] || fail "$what: exit $status, not $wanted"
    case "$out$err" in
    *"$text"*) ;;
    *) fail "$what: no \"$text\" in: $(printf '%s\n%s' "$out" "$err" | head -20)" ;;
    esac
}

run "$root" --help
expect "--help" 0 "Usage: scripts/bench"
[ -z "$err" ] || fail "--help wrote to standard error: $err"
case "$out" in *"--publish"*) ;; *) fail "--help does not name --publish" ;; esac

# Wrong arguments: usage on standard error, exit 2, nothing measured.
for arguments in "--bogus" "0" "five" "--filter" "--publish --filter Start"; do
    # shellcheck disable=SC2086
    run "$root" --dry-run $arguments
    [ "$status" = 2 ] || fail "'$arguments': exit $status, not 2"
    [ -n "$err" ] || fail "'$arguments': nothing on standard error"
    case "$out" in *"write:"*) fail "'$arguments': went on to plan a run" ;; esac
done

# Where a run writes: only --publish touches what the repository tracks.
run "$root" --dry-run 2
expect "a plain run" 0 "write: build-bench/results/"
expect "a plain run" 0 "2 repetitions"
case "$out" in *"table:"*) fail "a plain run plans to rewrite a page" ;; esac
run "$root" --dry-run --publish
expect "a publishing run" 0 "write: bench/results/"
expect "a publishing run" 0 "table: "
run "$root" --dry-run --filter 'Start/25'
expect "a filtered run" 0 "matching Start/25"
expect "a filtered run" 0 "write: build-bench/results/"

# A shallow clone has no history for today's Start: it says so, and the rest runs.
if ! command -v git >/dev/null || ! git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    echo "not a git checkout: the shallow clone's case is skipped" >&2
    [ "$failures" = 0 ] || exit 1
    exit 77
fi
if ! git clone --quiet --depth 1 "file://$(cd "$root" && pwd)" "$scratch/clone" 2>"$scratch/clone.err"; then
    fail "git clone --depth 1 failed: $(cat "$scratch/clone.err")"
else
    # The script under test, in a clone whose one commit is newer than the default one.
    cp "$root/scripts/bench" "$scratch/clone/scripts/bench"
    run "$scratch/clone" --dry-run
    expect "a shallow clone" 0 "shallow clone, without the commit fe53e4f"
    expect "a shallow clone" 0 "git fetch --unshallow"
    expect "a shallow clone" 0 "today's Start: left out"
    expect "a shallow clone" 0 "every benchmark and the memory probe"
fi

[ "$failures" = 0 ] || exit 1
echo "scripts/bench: usage, destinations and a shallow clone as expected"
