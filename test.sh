#!/usr/bin/env bash
# Builds everything and runs every test: natively, under the sanitizers, and the Windows
# build under Wine. Prints "N passed, N failed" at the end; fails when any test fails.
# A Qt for MinGW (QT_MINGW_ARCHIVE=path/to/qt-5.15.8-mingw64.tar.xz) adds the Qt code to
# the Windows build.
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc)

scripts/install-deps.sh test || { echo "Could not install the packages the tests need."; exit 1; }

passed=0
failed=0
failures=()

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

# build NAME DIR [cmake args] -- [targets]: configures and builds; a failure counts.
build() {
    local name=$1 dir=$2
    shift 2
    local args=() targets=()
    while [[ $# -gt 0 && "$1" != "--" ]]; do args+=("$1"); shift; done
    [[ $# -gt 0 ]] && shift
    targets=("$@")
    echo "=== $name: building in $dir"
    if ! cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"
        failed=$((failed + 1)); failures+=("$name: configure failed"); return 1
    fi
    local target_args=()
    for target in "${targets[@]}"; do target_args+=(--target "$target"); done
    if ! cmake --build "$dir" -j "$jobs" "${target_args[@]}"; then
        failed=$((failed + 1)); failures+=("$name: build failed"); return 1
    fi
}

mkdir -p build

# 1. Native build, every test.
if build native build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    echo "=== native: tests"
    run_ctest native build/native
fi

# 2. The parsers under AddressSanitizer and UndefinedBehaviorSanitizer: hostile bytes must
#    never lead to a read outside the buffer. Then a 20 s soak of the engine against 30
#    misbehaving stand-in Managers under the same sanitizers and LeakSanitizer (a long one:
#    bench/soak.sh SECONDS).
parser_targets=(test_query_protocol test_discovery_datagrams test_shared_value_block test_reg_file test_packed_file drivemate-pack)
if build sanitizers build/asan -DCMAKE_BUILD_TYPE=Debug -DKOR_SANITIZE=address,undefined -- "${parser_targets[@]}" soak_engine manager-sim; then
    echo "=== sanitizers: parser tests and the engine's soak"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest sanitizers build/asan -L 'parser|soak'
fi

# 3. The engine's threads under ThreadSanitizer: polling threads, the agent manager's tasks
#    and concurrent readers, started from plain code so that the sanitizer sees them whole.
if build threads build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOR_SANITIZE=thread -- tsan_engine_stress; then
    echo "=== threads: engine under ThreadSanitizer"
    QT_NO_GLIB=1 TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=0 \
        run_ctest threads build/tsan -R '^tsan_engine_stress$'
fi

# 3b. Every parser of bytes from outside under libFuzzer (clang, with the address and
#     undefined-behaviour sanitizers) for a bounded time each; longer: fuzz/run.sh SECONDS.
echo "=== fuzzing: ${KOR_FUZZ_SECONDS:-20} s per target"
if fuzz/run.sh "${KOR_FUZZ_SECONDS:-20}"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    failures+=("fuzzing: a target found a fault or did not build (see above)")
fi

# 4. The Windows build under Wine: the plain code always, the Qt code when a Qt for MinGW
#    is given.
win_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release)
if [[ -n "${QT_MINGW_ARCHIVE:-}" ]]; then
    qt_dir=$(scripts/unpack-qt-mingw.sh "$QT_MINGW_ARCHIVE") || { echo "Could not unpack $QT_MINGW_ARCHIVE."; exit 1; }
    win_dir=build/win-qt
    win_args+=(-DKOR_QT_MINGW_DIR="$qt_dir" -DKOR_WITH_QT=ON)
else
    echo "=== Windows: no Qt for MinGW given (set QT_MINGW_ARCHIVE to qt-5.15.8-mingw64.tar.xz);"
    echo "    the Windows build and its Wine run cover the plain code only."
    win_dir=build/win
    win_args+=(-DKOR_WITH_QT=OFF)
fi
if build windows "$win_dir" "${win_args[@]}"; then
    echo "=== windows: tests under Wine"
    run_ctest windows "$win_dir"
fi

echo
for failure in "${failures[@]}"; do echo "FAILED $failure"; done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
