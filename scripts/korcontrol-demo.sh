#!/usr/bin/env bash
# KorControl managing a stand-in Manager through a stand-in of systemd on a D-Bus bus of the
# demo's own. Run by "./run.sh korcontrol" inside private namespaces (nothing reaches this
# machine's network, its system bus or its services):
#   KOR_DEMO_DIR   the demo's directory (pictures are kept in pictures/ there)
#   KOR_BUILD_DIR  the build with KorControl, manager-sim and service-sim
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/support/lib.sh
source "$root/tests/support/lib.sh"
demo=$KOR_DEMO_DIR
build=$root/$KOR_BUILD_DIR
control=$build/KorControl/KorControl
mkdir -p "$demo/home" "$demo/tmp" "$demo/logs"
chmod 0700 "$demo/tmp"
ip link set lo up

# The demo's own names: the Manager's settings, its shared block, KorControl's geometry.
export HOME=$demo/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$demo/tmp
export TMPDIR=$demo/tmp
export KORVAN_REGISTRY_FILE=$demo/machine.reg
export KORVAN_SHARED_BLOCK_NAME="Local\\korcontrol_demo_$$"
export KORVAN_MANAGER_OPTIONS="--clients 6"

# The Manager serves on port 5555 with monitoring on, announcing to loopback only.
cat > "$KORVAN_REGISTRY_FILE" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Quenmark\Korvan\Менеджер защиты\Service]
"Enabled"=dword:00000001
"BroadcastPort"=dword:000015b3
"TcpPort"=dword:000015b3
"WindowsIdentification"=dword:00000000
"QuenIDIdentification"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Quenmark\Korvan\Менеджер защиты\Monitoring]
"Enabled"=dword:00000001
"SearchPort"=dword:000056ce
"DatagramSendInterval"=dword:00000014
"UseMonitoringAddrs"=dword:00000001
"MonitoringAddrs"=hex(7):31,00,32,00,37,00,2e,00,30,00,2e,00,30,00,2e,00,31,00,00,00,00,00

[HKEY_LOCAL_MACHINE\Software\Quenmark\Korvan\Менеджер защиты\Log]
"Path"=""
"Lifetime"=dword:0000001e
REG

inside() { # the rest runs with the bus and the service manager, the Manager started as at boot
    if kor_have_display; then
        echo "KorControl is open on your display; close it to end the demo."
        "$control" 2> "$demo/logs/korcontrol.err" || true
        echo "KorControl ended; stopping the Manager and the service manager."
        return 0
    fi

    # No display: a virtual one, a window manager, and pictures.
    kor_start_xvfb 1024x768x24 "$demo/logs/xvfb.err" || { echo "Xvfb did not start" >&2; cat "$demo/logs/xvfb.err" >&2; return 1; }
    kor_start_window_manager "$demo/logs/openbox.log"

    "$control" 2> "$demo/logs/korcontrol.err" &
    local control_pid=$!
    local title='^Управление Менеджером защиты Korvan$'
    # shellcheck disable=SC2317 # called through kor_poll
    has_window() { [[ -n "$(kor_windows "$title")" ]]; }
    kor_poll 100 has_window || { echo "KorControl's window did not appear" >&2; cat "$demo/logs/korcontrol.err" >&2; return 1; }
    local window
    window=$(kor_windows "$title" | head -1)
    local pictures=$demo/pictures
    mkdir -p "$pictures"
    sleep 1
    kor_screenshot "$window" "$pictures/korcontrol-running.png" "KorControl with the Manager running"

    # The service port: the focus is on the stop button; five steps on is the port's field.
    xdotool key --window "$window" Tab Tab Tab Tab Tab ctrl+a
    xdotool type --window "$window" 6001
    sleep 0.5
    kor_screenshot "$window" "$pictures/korcontrol-port-changed.png" "The service port changed, not yet applied"
    # Apply (six steps on), then "Нет" to the restart question: the settings are saved and the
    # running Manager differs from them.
    xdotool key --window "$window" Tab Tab Tab Tab Tab Tab space
    sleep 1
    local question
    question=$(kor_windows "$title" | grep -v "^$window$" | head -1 || true)
    if [[ -n "$question" ]]; then
        kor_screenshot "$question" "$pictures/korcontrol-restart-question.png" "The restart question"
        xdotool key Escape
        sleep 1
    else
        echo "The restart question did not appear" >&2
    fi
    kor_screenshot "$window" "$pictures/korcontrol-applied.png" "Applied without a restart (the running Manager differs)"
    echo "The Manager's settings now: $(grep -a -i tcpport "$KORVAN_REGISTRY_FILE" | tr -d '\r')"

    # The restart button (two steps on from Defaults, which has the focus now): the Manager
    # starts again with the saved settings and the warning goes.
    xdotool key --window "$window" Tab Tab space
    sleep 3
    kor_screenshot "$window" "$pictures/korcontrol-restarted.png" "After a restart the Manager runs with the saved settings"

    kill "$control_pid" 2>/dev/null || true
    wait "$control_pid" 2>/dev/null || true
    kill "$kor_wm_pid" 2>/dev/null || true
}
export -f inside
export demo control

echo "Starting a bus of the demo's own, the service manager on it, and the Manager as korvan.service."
# shellcheck disable=SC2016 # expanded by the inner shell
"$root/tests/support/private-bus.sh" --service-sim "$build/service-sim/service-sim" --unit-dir "$build/units" \
    --start korvan.service -- bash -c 'source "$1" && inside' bash "$root/tests/support/lib.sh"
