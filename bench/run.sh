#!/usr/bin/env bash
# Builds and runs the benchmarks, printing figures: CPU and wall times, and instruction
# counts under callgrind (stable on a busy machine). Everything runs inside a private
# network namespace.
#   bench/run.sh [polling-seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}

scripts/install-deps.sh native
if ! command -v valgrind >/dev/null; then
    sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
    $sudo apt-get install -y -q --no-install-recommends valgrind
fi
cmake --preset bench >/dev/null
cmake --build build/bench -j "$(nproc)" --target bench_parse bench_query bench_polling bench_tables bench_monitor bench_history bench_korcontrol bench_usage manager-sim service-sim korquery

KORVAN_REGISTRY_FILE=$(mktemp -d)/machine.reg
export KORVAN_REGISTRY_FILE
run() { "$root/tests/support/netns-run.sh" -- "$@"; }

# callgrind_phases PROGRAM DIVISOR UNIT [ARGS]: instruction counts of the phases that the
# program marks with callgrind dumps (repeatable whatever else the machine is doing).
callgrind_phases() {
    local program=$1 divisor=$2 unit=$3
    shift 3
    local work
    work=$(mktemp -d)
    (cd "$work" && run valgrind --tool=callgrind --callgrind-out-file="$work/out" "$program" "$@" >/dev/null 2>&1) || true
    for dump in "$work"/out.*; do
        [[ -f "$dump" ]] || continue
        local phase total
        phase=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
        total=$(sed -n 's/^totals: //p' "$dump" | head -1)
        [[ -n "$phase" && -n "$total" ]] &&
            printf '  %-34s %12s instructions = %9d per %s\n' "$phase" "$total" $((total / divisor)) "$unit"
    done
    rm -rf "$work"
}

echo "== Parsing 1,000 typical clients"
run build/bench/bench/bench_parse
callgrind_phases "$root/build/bench/bench/bench_parse" 1000 record

echo "== One query against a stand-in Manager over loopback"
run build/bench/bench/bench_query 2000
callgrind_phases "$root/build/bench/bench/bench_query" 200 query 200

echo "== Polling 200 Managers for $seconds s"
run build/bench/bench/bench_polling "$seconds"

echo "== Showing client and Manager lists in KorMonitor's tables (offscreen)"
HOME=$(mktemp -d) XDG_CONFIG_HOME='' build/bench/bench/bench_tables 2>/dev/null

echo "== KorMonitor against stand-ins: start, selection, stalls and memory (offscreen)"
HOME=$(mktemp -d) XDG_CONFIG_HOME='' KORVAN_SHARED_BLOCK_NAME="Local\\korbench_$$" \
    "$root/tests/support/netns-run.sh" --veth -- build/bench/bench/bench_monitor 30 2>/dev/null

echo "== A year of licence usage history for one Manager: file size, report by day"
build/bench/bench/bench_history

echo "== KorControl's GUI thread while systemd answers late (offscreen, private bus)"
run build/bench/bench/bench_korcontrol 2 2>/dev/null

echo "== KorMonitor recording the usage of 1,000 Managers, and the floor of its way of working; a day's file growth; the usage window over a year"
history=$(mktemp -d)
HOME=$(mktemp -d) XDG_CONFIG_HOME='' XDG_DATA_HOME='' "$root/tests/support/netns-run.sh" -- \
    build/bench/bench/bench_usage record 120 2>/dev/null
HOME=$(mktemp -d) XDG_CONFIG_HOME='' XDG_DATA_HOME='' "$root/tests/support/netns-run.sh" -- \
    build/bench/bench/bench_usage floor 60 2>/dev/null
HOME=$(mktemp -d) build/bench/bench/bench_usage day 2>/dev/null
build/bench/bench/bench_history --keep "$history/year.sqlite" >/dev/null
HOME=$(mktemp -d) build/bench/bench/bench_usage window "$history/year.sqlite" 00112233445566778899aabbccddeeff 2>/dev/null
rm -rf "$history"

echo "== korquery --discover --clients against 200 stand-ins"
bench/korquery_discover.sh build/bench 200
