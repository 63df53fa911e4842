#!/usr/bin/env bash
# Builds everything and runs every test: natively, under the sanitizers, and the Windows
# build under Wine. Prints "N passed, N failed" at the end; fails when any test fails.
# A Qt for MinGW (QT_MINGW_ARCHIVE=path/to/qt-5.15.8-mingw64.tar.xz) adds the Qt code to
# the Windows build. The build configurations are CMakePresets.json's (build/PRESET); each
# stage prints its time, and a table of them comes before the totals.
set -uo pipefail
cd "$(dirname "$0")" || exit 1
jobs=$(nproc)

scripts/install-deps.sh test || { echo "Could not install the packages the tests need."; exit 1; }

passed=0
failed=0
failures=()
stage_times=()

# stage_done NAME START RESULT: records and prints how long a stage took, beside its result.
stage_done() {
    local seconds=$((SECONDS - $2))
    stage_times+=("$(printf '%-12s %6d s  %s' "$1" "$seconds" "$3")")
    echo "=== $1: $3 (${seconds} s)"
}

# run_ctest NAME DIR [ctest args]: runs the tests of one build tree and counts them.
run_ctest() {
    local name=$1 dir=$2
    shift 2
    local log="$dir/ctest.log"
    (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@") 2>&1 | tee "$log"
    local summary
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
    if [[ -z "$summary" ]]; then
        echo "[$name] no test results"
        failed=$((failed + 1))
        failures+=("$name: no test results")
        return
    fi
    local total bad
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    if [[ $bad -gt 0 ]]; then
        while read -r line; do failures+=("$name: $line"); done < <(grep -E '^\s+[0-9]+ - ' "$log")
    fi
}

# build NAME PRESET [targets]: configures build/PRESET with the preset and builds; a failure
# counts.
build() {
    local name=$1 preset=$2
    shift 2
    local dir=build/$preset targets=("$@")
    echo "=== $name: building in $dir"
    mkdir -p build
    if ! cmake --preset "$preset" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"
        failed=$((failed + 1)); failures+=("$name: configure failed"); return 1
    fi
    local target_args=()
    for target in "${targets[@]}"; do target_args+=(--target "$target"); done
    if ! cmake --build "$dir" -j "$jobs" "${target_args[@]}"; then
        failed=$((failed + 1)); failures+=("$name: build failed"); return 1
    fi
}

# run_stage NAME PRESET CTEST-ARGS... -- TARGETS...: builds, runs the tests, prints the time.
run_stage() {
    local name=$1 preset=$2 start=$SECONDS before=$failed ctest_args=()
    shift 2
    while [[ $# -gt 0 && "$1" != "--" ]]; do ctest_args+=("$1"); shift; done
    [[ $# -gt 0 ]] && shift
    if build "$name" "$preset" "$@"; then
        echo "=== $name: tests"
        run_ctest "$name" "build/$preset" "${ctest_args[@]}"
    fi
    if [[ $failed -eq $before ]]; then
        stage_done "$name" "$start" "passed"
    else
        stage_done "$name" "$start" "$((failed - before)) failed"
    fi
}

# 1. Native build, every test.
run_stage native native

# 2. The parsers under AddressSanitizer and UndefinedBehaviorSanitizer: hostile bytes must
#    never lead to a read outside the buffer. Then a 20 s soak of the engine against 30
#    misbehaving stand-in Managers under the same sanitizers and LeakSanitizer (a long one:
#    bench/soak.sh SECONDS).
#    The tests labelled parser or soak, and what they need, are CMake's target sanitizer_tests.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_stage sanitizers asan -L 'parser|soak' -- sanitizer_tests

# 3. The engine's threads under ThreadSanitizer: polling threads, the agent manager's tasks
#    and concurrent readers, started from plain code so that the sanitizer sees them whole.
QT_NO_GLIB=1 TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=0 \
    run_stage threads tsan -R '^tsan_engine_stress$' -- tsan_engine_stress

# 3b. Every parser of bytes from outside under libFuzzer (clang, with the address and
#     undefined-behaviour sanitizers) for a bounded time each; longer: fuzz/run.sh SECONDS.
echo "=== fuzzing: ${KOR_FUZZ_SECONDS:-20} s per target"
start=$SECONDS
if fuzz/run.sh "${KOR_FUZZ_SECONDS:-20}"; then
    passed=$((passed + 1))
    stage_done fuzzing "$start" "passed"
else
    failed=$((failed + 1))
    failures+=("fuzzing: a target found a fault or did not build (see above)")
    stage_done fuzzing "$start" "failed"
fi

# 4. The Windows build under Wine: the plain code always, the Qt code when a Qt for MinGW
#    is given.
if [[ -n "${QT_MINGW_ARCHIVE:-}" ]]; then
    qt_dir=$(scripts/unpack-qt-mingw.sh "$QT_MINGW_ARCHIVE") || { echo "Could not unpack $QT_MINGW_ARCHIVE."; exit 1; }
    KOR_QT_MINGW_DIR=$qt_dir run_stage windows win-qt
else
    echo "=== Windows: no Qt for MinGW given (set QT_MINGW_ARCHIVE to qt-5.15.8-mingw64.tar.xz);"
    echo "    the Windows build and its Wine run cover the plain code only."
    run_stage windows win
fi

echo
echo "Stage times:"
for line in "${stage_times[@]}"; do echo "  $line"; done
echo "  total        $(printf '%6d' "$SECONDS") s"
echo
for failure in "${failures[@]}"; do echo "FAILED $failure"; done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
