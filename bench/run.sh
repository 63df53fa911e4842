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
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOR_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)" --target bench_parse bench_query bench_polling manager-sim

export KORVAN_REGISTRY_FILE=$(mktemp -d)/machine.reg
run() { tests/support/netns-run.sh -- "$@"; }

echo "== Parsing 1,000 typical clients"
run build/bench/bench/bench_parse
work=$(mktemp -d)
(cd "$work" && run valgrind --tool=callgrind --callgrind-out-file=parse.out "$root/build/bench/bench/bench_parse" >/dev/null 2>&1) || true
for dump in "$work"/parse.out.*; do
    [[ -f "$dump" ]] || continue
    phase=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
    total=$(sed -n 's/^totals: //p;s/^summary: //p' "$dump" | head -1)
    [[ -n "$phase" ]] && printf '  %-28s %10s instructions = %6d per record\n' "$phase" "$total" $((total / 1000))
done
rm -rf "$work"

echo "== One query against a stand-in Manager over loopback"
run build/bench/bench/bench_query 2000
echo "   instructions (callgrind, 200 queries each):"
work=$(mktemp -d)
(cd "$work" && run valgrind --tool=callgrind --callgrind-out-file=query.out "$root/build/bench/bench/bench_query" 200 2>/dev/null | sed 's/^/   /') || true
rm -rf "$work"

echo "== Polling 200 Managers for $seconds s"
run build/bench/bench/bench_polling "$seconds"
