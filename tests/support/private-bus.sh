#!/usr/bin/env bash
# Runs a command with a D-Bus bus of its own as the system bus (DBUS_SYSTEM_BUS_ADDRESS), and
# optionally the stand-in service manager on it; both end with the command.
#   private-bus.sh [--service-sim PATH --unit-dir DIR [--start UNIT]... [--fault KIND]...] -- command [args...]
# The bus listens on a socket in a new directory under TMPDIR and lets the current user own and
# call every name; nothing of the machine's own buses is touched.
set -euo pipefail

usage() {
    echo "usage: private-bus.sh [--service-sim PATH --unit-dir DIR [--start UNIT]... [--fault KIND]...] -- command [args...]" >&2
    exit 64
}

sim=""
sim_args=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
    case "$1" in
        --service-sim) [[ $# -ge 2 ]] || usage; sim=$2; shift 2 ;;
        --unit-dir|--start|--fault) [[ $# -ge 2 ]] || usage; sim_args+=("$1" "$2"); shift 2 ;;
        -h|--help) usage ;;
        *) echo "private-bus.sh: unknown option $1" >&2; usage ;;
    esac
done
[[ "${1:-}" == "--" ]] && shift
[[ $# -gt 0 ]] || usage
if [[ -z "$sim" && ${#sim_args[@]} -gt 0 ]]; then
    echo "private-bus.sh: --unit-dir, --start and --fault need --service-sim" >&2
    exit 64
fi
command -v dbus-daemon >/dev/null || { echo "private-bus.sh: dbus-daemon is missing (scripts/install-deps.sh)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/private-bus.XXXXXX")
daemon_pid=""
sim_pid=""
stop() { # pid: SIGTERM, then SIGKILL after 10 s
    local pid=$1
    [[ -n "$pid" ]] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$sim_pid"
    stop "$daemon_pid"
    rm -rf "$dir"
}
trap cleanup EXIT

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="$(id -un)"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=3 3>"$dir/address" &
daemon_pid=$!
for _ in $(seq 100); do
    [[ -s "$dir/address" ]] && break
    kill -0 "$daemon_pid" 2>/dev/null || { echo "private-bus.sh: dbus-daemon did not start" >&2; exit 1; }
    sleep 0.1
done
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$dir/address")
[[ -n "$DBUS_SYSTEM_BUS_ADDRESS" ]] || { echo "private-bus.sh: dbus-daemon gave no address" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS

if [[ -n "$sim" ]]; then
    "$sim" "${sim_args[@]}" >"$dir/sim.out" &
    sim_pid=$!
    for _ in $(seq 100); do
        grep -q " ready: " "$dir/sim.out" 2>/dev/null && break
        kill -0 "$sim_pid" 2>/dev/null || { echo "private-bus.sh: service-sim did not start" >&2; exit 1; }
        sleep 0.1
    done
    grep " ready: " "$dir/sim.out" >&2 || { echo "private-bus.sh: service-sim is not ready" >&2; exit 1; }
fi

status=0
"$@" || status=$?
exit "$status"
