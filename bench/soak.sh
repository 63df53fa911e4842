#!/usr/bin/env bash
# A long soak run of KorMonitor's engine under AddressSanitizer and LeakSanitizer: 30
# misbehaving stand-in Managers, restarts and stops, moving selection and concurrent
# readers, inside a private network namespace. Prints threads and resident memory every
# 10 s, the totals and the teardown time; exits non-zero when a check failed or a sanitizer
# reported. The ctest test "soak_engine" (label soak) is the 20 s version of the same run.
#   bench/soak.sh [SECONDS] [SEED]        (default 600 s; SEED default random, printed)
# KOR_SOAK_BUILD names the build tree (default build/asan, the AddressSanitizer tree).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
seed=${2:-}
build=${KOR_SOAK_BUILD:-build/asan}

cmake --preset asan -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target soak_engine manager-sim

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$root/tests/support/netns-run.sh" --veth --hosts "$root/tests/support/data/engine-hosts.txt" \
    --resolv "$root/tests/support/data/engine-resolv.conf" -- \
    "$root/tests/support/private-env.sh" soak_engine -- \
    "$build/tests/KorMonitor/agents/soak_engine" "$seconds" ${seed:+"$seed"}
