#!/usr/bin/env bash
# Builds the tool set and runs the main job.
# KorMonitor and the stand-in Manager are still being built; until they exist this runs
# what there is: the Manager link's data layer (socket layer, discovery formats, query
# protocol, records, name resolution), exercised by its test programs with their output.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh native
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$(nproc)"

cat <<'TEXT'

KorMonitor is not built yet. What runs now is the layer it stands on:
  - the socket layer: connects with time-outs, local addresses, broadcast from each
    interface (inside a private network namespace), closing every socket at once;
  - the discovery datagrams and the query protocol, byte for byte;
  - the Manager and client records with their sort orders;
  - host names of client addresses looked up in the background.
Each line below is one check of that layer.

TEXT
cd build/native
ctest -V 2>&1 | grep -E '^[0-9]+: (PASS|FAIL|\[ +(OK|FAILED) +\])' | sed -E 's/^[0-9]+: //'
ctest 2>&1 | tail -n 3
