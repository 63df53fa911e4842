#!/usr/bin/env bash
# Runs the native suite RUNS times (default 10) with as many tests at once as there are
# processors, while another build tree compiles from scratch beside it, and prints each run's
# failures: a suite that holds under load passes every run.
#   scripts/flake-check.sh [RUNS]
# Uses build/native (configured and built here first) and build/flake-load (the load: the
# sanitizer configuration compiled again and again without the compiler cache). Each run's
# output, with the failed tests' own output, is kept in build/native/flake-run-N.log.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
runs=${1:-10}
jobs=$(nproc)

cmake --preset native >/dev/null && cmake --build build/native -j "$jobs" >/dev/null \
    || { echo "flake-check: the native build failed"; exit 1; }
cmake -S . -B build/flake-load -G Ninja -DKOR_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug >/dev/null \
    || { echo "flake-check: could not configure the load tree"; exit 1; }

# The load: a parallel compile for as long as the runs last.
(
    for _ in $(seq 1 100); do
        CCACHE_DISABLE=1 cmake --build build/flake-load -j "$jobs" --clean-first >/dev/null 2>&1
    done
) &
load=$!
trap 'kill $load 2>/dev/null; pkill -f "build/flake-load" 2>/dev/null' EXIT

bad_runs=0
for run in $(seq 1 "$runs"); do
    log=build/native/flake-run-$run.log
    (cd build/native && ctest -j "$jobs" --timeout 600 --output-on-failure) >"$log" 2>&1
    summary=$(grep -E 'tests passed, [0-9]+ tests? failed' "$log" | tail -1)
    echo "run $run: ${summary:-no summary (see $log)}"
    if ! grep -q ' 0 tests failed' <<<"$summary"; then
        bad_runs=$((bad_runs + 1))
        grep -E '^\s+[0-9]+ - ' "$log" | sed 's/^/    /'
    fi
done
echo "$((runs - bad_runs)) of $runs runs passed"
[[ $bad_runs -eq 0 ]]
