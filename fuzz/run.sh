#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz (CMakePresets.json's fuzz: clang, address and
# undefined-behaviour sanitizers, both aborting on the first report) and runs each for SECONDS (default 20) on a
# copy of its seed corpus, so that nothing the fuzzer finds lands in fuzz/corpus/.
#   fuzz/run.sh [SECONDS]
# Exits non-zero, naming the input that crashed, when any target finds a fault.
set -euo pipefail

seconds=${1:-20}
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "usage: fuzz/run.sh [SECONDS]" >&2; exit 64; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build="$root/build/fuzz"

(cd "$root" && cmake --preset fuzz >/dev/null)
cmake --build "$build" --target kor_fuzzers -j2

work=$(mktemp -d "${TMPDIR:-/tmp}/korfuzz.XXXXXX")
keep_work=0
trap '[[ $keep_work -eq 1 ]] || rm -rf "$work"' EXIT

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
# Qt must not look for a display or the user's settings.
export QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$work/home"

failed=()
while read -r target; do
    [[ -n "$target" ]] || continue
    name=${target#fuzz_}
    corpus="$work/corpus/$name"
    artifacts="$work/crashes/$name/"
    mkdir -p "$corpus" "$artifacts"
    if [[ -d "$here/corpus/$name" ]]; then
        cp -R "$here/corpus/$name/." "$corpus/"
    fi
    echo "== $target: ${seconds}s on $(find "$corpus" -type f | wc -l) seeds"
    log="$work/$name.log"
    if "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$corpus" </dev/null >"$log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|^Done ' "$log" || true
    else
        tail -n 60 "$log"
        crash=$(find "$artifacts" -type f -print -quit)
        echo "FAILED: $target, input: ${crash:-(none written; see the log above)}" >&2
        failed+=("$target")
        keep_work=1
    fi
done <"$build/fuzz/targets.txt"

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzzing found faults in: ${failed[*]} (inputs and logs kept in $work)" >&2
    exit 1
fi
echo "fuzzing: every target ran ${seconds}s without a fault"
