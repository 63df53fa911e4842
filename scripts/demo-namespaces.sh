#!/usr/bin/env bash
# Runs one of the demos in private namespaces of its own (user, network, mount, IPC, host
# name, process ids): nothing it starts reaches this machine's network, and everything it
# starts ends with it. The demo gets a directory of its own in KOR_DEMO_DIR; at the end only
# its pictures/ stay, and their place is printed.
#   scripts/demo-namespaces.sh NAME COMMAND [ARGS...]     (exits with the command's status)
set -uo pipefail
name=${1:?usage: demo-namespaces.sh NAME COMMAND [ARGS...]}
shift
demo=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
status=0
KOR_DEMO_DIR="$demo" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" \
    unshare --user --map-root-user --net --mount --ipc --uts --pid --mount-proc --fork --kill-child -- "$@" \
    || status=$?
find "$demo" -mindepth 1 -maxdepth 1 ! -name pictures -exec rm -rf {} +
if [[ -d "$demo/pictures" ]]; then
    echo "Pictures kept in $demo/pictures"
else
    rmdir "$demo"
fi
exit $status
