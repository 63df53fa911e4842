#!/usr/bin/env bash
# A longer flood of KorMonitor as the user runs it (controller, main window and tray on the
# offscreen platform), inside a private network namespace: announcements with random
# identities, garbage datagrams, garbage and silent connections to the active-search
# listener, and 200 Managers whose replies carry CONTAINERS bare client containers each.
# Prints what was sent, threads and memory before, at the peak and at the end, the GUI
# thread's longest stall and the teardown time. The ctest test "test_program_flood" is
# the 15 s version of the same run.
#   bench/flood.sh [SECONDS] [CONTAINERS]       (defaults 120 s and 600000)
# KOR_FLOOD_BUILD names the build tree (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${KOR_FLOOD_BUILD:-build/native}

cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target test_program_flood manager-sim

export KOR_FLOOD_SECONDS=${1:-120} KOR_FLOOD_CONTAINERS=${2:-600000} QT_QPA_PLATFORM=offscreen
"$root/tests/support/netns-run.sh" -- "$root/tests/support/private-env.sh" program_flood -- \
    "$build/tests/KorMonitor/test_program_flood"
