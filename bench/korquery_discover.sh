#!/usr/bin/env bash
# korquery --discover --clients against many stand-in Managers, in a network namespace that
# this script makes (loopback only): how long the whole run takes (the goal: one search
# cycle plus at most one query time-out) and korquery's peak memory.
#   bench/korquery_discover.sh [BUILD-DIR] [INSTANCES] [SEARCH-SECONDS]
# BUILD-DIR holds built korquery and manager-sim (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
instances=${2:-200}
seconds=${3:-10}
if [[ "${KOR_BENCH_STAGE:-}" != "inside" ]]; then
    KOR_BENCH_STAGE=inside exec unshare -rn -- "$BASH" "$0" "$@"
fi
unset KOR_BENCH_STAGE
ip link set lo up

korquery=$build/korquery/korquery
sim=$build/manager-sim/manager-sim
scratch=$(mktemp -d)
sim_pid=""
cleanup() {
    [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
# Settings, registry file and shared block of this run's own; the search cycle is
# KorMonitor's default (10 s) unless given.
mkdir -p "$scratch/home"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config KORVAN_REGISTRY_FILE=$scratch/machine.reg
export KORVAN_SHARED_BLOCK_NAME="Local\\korbench_$$"

tcp=42000 broadcast=43000 passive=44444
# Every stand-in announces itself to 127.0.0.1 each second and answers the search broadcast.
"$sim" --instances "$instances" --tcp-port $tcp --broadcast-port $broadcast --monitoring-addr 127.0.0.1 \
    --monitoring-port $passive --interval 1 --clients 12 >"$scratch/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
    grep -q ready "$scratch/sim.out" 2>/dev/null && break
    sleep 0.1
done
grep -q ready "$scratch/sim.out" || { echo "the stand-ins did not start"; cat "$scratch/sim.out"; exit 1; }

timeout=10
# run NAME [korquery options...]: one search with the figures of its run.
run() {
    local name=$1
    shift
    env time -v -o "$scratch/time.txt" "$korquery" --discover --clients --json --seconds "$seconds" \
        --timeout $timeout "$@" >"$scratch/out.json" 2>"$scratch/err.txt" || true
    local found answering clients wall rss
    found=$(grep -c '"foundBy"' "$scratch/out.json" || true)
    answering=$(grep -c '"state": "answering"' "$scratch/out.json" || true)
    clients=$(sed -n 's/^        "clients": \([0-9]*\),$/\1/p' "$scratch/out.json" | tail -1)
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$scratch/time.txt")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time.txt")
    echo "korquery --discover --clients, $instances stand-ins, $name, search $seconds s, time-out $timeout s:"
    echo "  Managers found $found, answering $answering, clients in total ${clients:-?}"
    echo "  wall time $wall (goal: at most $seconds s + $timeout s), peak memory $((rss / 1024)) MiB"
}

run "found by announcements and the search broadcast" --search passive,active --passive-port $passive \
    --active-port $broadcast
bind=()
for ((i = 0; i < instances; ++i)); do
    bind+=(--bind "127.0.0.1:$((tcp + i))")
done
run "all bound" --search none "${bind[@]}"
