#!/usr/bin/env bash
# Builds the tool set and runs the main job.
# KorMonitor's windows are still being built. Until they exist this runs what there is:
# three stand-in Managers (one whose clients come and go) inside a private network
# namespace, and KorMonitor's Manager link asking each of them for its clients (korquery),
# three rounds a few seconds apart.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh native
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$(nproc)" --target manager-sim korquery

if [[ "${KOR_RUN_INSIDE:-}" != "1" ]]; then
    # Stand-in Managers announce themselves: keep everything inside a namespace of our own.
    KOR_RUN_INSIDE=1 exec tests/support/netns-run.sh -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export KORVAN_REGISTRY_FILE="$work/machine.reg"

sim=build/native/manager-sim/manager-sim
query=build/native/KorMonitor/korquery
start() {
    local port=$1
    shift
    "$sim" --tcp-port "$port" --broadcast-port $((port + 1)) --no-shared-block --monitoring-addr 127.0.0.1 \
        --monitoring-port 22222 --interval 5 "$@" > "$work/$port.ready" 2> "$work/$port.log" &
    pids+=($!)
    for _ in $(seq 50); do grep -q ready "$work/$port.ready" 2>/dev/null && break; sleep 0.1; done
    cat "$work/$port.ready"
}

echo "Starting three stand-in Managers on loopback:"
start 5555 --clients 8 --seed 1
start 5600 --clients 25 --seed 2 --churn 2
start 5700 --clients 3 --seed 3
for round in 1 2 3; do
    echo
    echo "=== Round $round: KorMonitor's Manager link asks every Manager for its clients"
    for port in 5555 5600 5700; do
        echo
        "$query" 127.0.0.1 "$port" || echo "(no answer from port $port)"
    done
    [[ $round -lt 3 ]] && sleep 4
done
echo
echo "The Manager on port 5600 changes its clients every 2 seconds; the others keep theirs."
