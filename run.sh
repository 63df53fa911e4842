#!/usr/bin/env bash
# Builds KorMonitor and shows it at work on a small network of stand-in Managers whose
# clients come and go. The network is made of private namespaces joined by virtual cables:
# nothing is sent on this machine's network and its resolver is never asked.
#
#   ./run.sh            the demo. With a display, KorMonitor opens there and the demo runs
#                       until its window is closed. Without one, KorMonitor runs on a virtual
#                       display, the demo selects a Manager, saves pictures of the main window,
#                       the settings dialog and the licence usage window, prints their paths
#                       and stops.
#   ./run.sh --alone    KorMonitor alone, on this machine's real network, with your own
#                       settings: for an administrator whose network has real Managers.
#   ./run.sh korcontrol KorControl managing a stand-in Manager run as the service
#                       korvan.service by a stand-in of systemd on a bus of the demo's own
#                       (scripts/korcontrol-demo.sh). With a display KorControl opens there;
#                       without one, pictures of it with the Manager running and after a
#                       changed service port.
#   ./run.sh windows    the Windows programs: builds the deployment folder with the Qt for
#                       MinGW in QT_MINGW_ARCHIVE and runs KorMonitor.exe and KorControl.exe
#                       under Wine against Windows stand-ins (scripts/windows-demo.sh); on a
#                       display, or pictures from a virtual one.
#
# The demo's network ("monitor" is where KorMonitor runs):
#   monitor   the local Manager (found through its shared block), a DNS server for the
#             SRV record, KorMonitor
#   10.63.1.2 announces itself every 5 s (passive search), 20 clients, one changes every 3 s
#   10.63.2.2 answers the broadcast search (active search), 8 clients
#   10.63.3.2 published by the SRV record _korman._tcp.demo.lan (DNS search)
#   10.63.4.2 bound by address in the demo's settings; switched off after 20 s: the alarm
#   10.63.5.2 announces itself, 300 clients, one changes every second
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build=${KOR_BUILD_DIR:-build/native}
# shellcheck source=tests/support/lib.sh
source "$root/tests/support/lib.sh"

if [[ "${1:-}" == "windows" && $# -eq 1 ]]; then
    exec scripts/windows-demo.sh
fi

if [[ "${1:-}" == "korcontrol" && $# -eq 1 ]]; then
    scripts/install-deps.sh demo
    cmake --preset native -B "$build" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target KorControl manager-sim service-sim
    KOR_BUILD_DIR="$build" exec scripts/demo-namespaces.sh korcontrol-demo scripts/korcontrol-demo.sh
fi

if [[ "${KOR_DEMO_STAGE:-}" != "inside" ]]; then
    if [[ "${1:-}" == "--alone" ]]; then
        scripts/install-deps.sh native
    else
        scripts/install-deps.sh demo
    fi
    cmake --preset native -B "$build" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target KorMonitor manager-sim

    if [[ "${1:-}" == "--alone" ]]; then
        exec "$build/KorMonitor/KorMonitor"
    fi
    if [[ $# -gt 0 ]]; then
        echo "usage: ./run.sh [--alone | korcontrol | windows]" >&2
        exit 64
    fi

    KOR_DEMO_STAGE=inside KOR_BUILD_DIR="$build" exec scripts/demo-namespaces.sh kordemo bash "$0"
fi

# --- From here on: inside the demo's own namespaces. ---
demo=$KOR_DEMO_DIR
sim=$root/$build/manager-sim/manager-sim
monitor=$root/$build/KorMonitor/KorMonitor
mkdir -p "$demo/home/.config/Quenmark/Korvan" "$demo/tmp" "$demo/logs"
chmod 0700 "$demo/tmp"

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    kor_stop_hosts
    wait 2>/dev/null || true
}
trap cleanup EXIT

# A private HOME and temporary directory: KorMonitor's settings and window layout, the
# stand-ins' registry files and shared block live in the demo's directory only.
export HOME=$demo/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$demo/tmp
export TMPDIR=$demo/tmp
export KORVAN_SHARED_BLOCK_NAME="Local\\kordemo_$$"

# The monitor's own name service: a hosts file and a resolver that is the demo's dnsmasq.
cat > "$demo/hosts" <<'EOF'
127.0.0.1   localhost
10.63.1.2   srv-buh.demo.lan
10.63.2.2   srv-sklad.demo.lan
10.63.3.2   lic-dns.demo.lan
10.63.4.2   tver.demo.lan
10.63.5.2   srv-cad.demo.lan
EOF
printf 'nameserver 127.0.0.1\nsearch demo.lan\noptions timeout:1 attempts:1\n' > "$demo/resolv.conf"
kor_bind_name_files "$demo/hosts" "$demo/resolv.conf"
ip link set lo up

# stand_in NAME HOST-OR-'' ARGS...: a stand-in Manager with a registry file of its own.
stand_in() {
    local name=$1 n=$2
    shift 2
    local run=()
    [[ -n "$n" ]] && run=(nsenter --net="/proc/${kor_hosts[n]}/ns/net" --)
    KORVAN_REGISTRY_FILE="$demo/$name.reg" "${run[@]}" "$sim" --tcp-port 3185 "$@" \
        > "$demo/logs/$name.out" 2> "$demo/logs/$name.err" &
    pids+=($!)
    eval "pid_$name=$!"
    for _ in $(seq 100); do
        grep -q ready "$demo/logs/$name.out" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "The stand-in $name did not start:" >&2
    cat "$demo/logs/$name.err" >&2
    return 1
}

# Hosts 10.63.N.2, each cabled to the monitor's 10.63.N.1.
for n in 1 2 3 4 5; do kor_host "$n"; done

echo "Starting the demo network of stand-in Managers:"
stand_in local "" --identity 4b6f7276111111111111111111111111 --clients 5 --seed 11 --fault mute-search
stand_in announcing 1 --identity 4b6f7276222222222222222222222222 --no-shared-block --clients 20 --seed 12 --churn 3 --monitoring-port 22222 --interval 5 --fault mute-search
stand_in searched 2 --identity 4b6f7276333333333333333333333333 --no-shared-block --clients 8 --seed 13 --broadcast-port 5555
stand_in dns 3 --identity 4b6f7276444444444444444444444444 --no-shared-block --clients 6 --seed 14 --fault mute-search
stand_in bound 4 --identity 4b6f7276555555555555555555555555 --no-shared-block --clients 4 --seed 15 --fault mute-search
stand_in big 5 --identity 4b6f7276666666666666666666666666 --no-shared-block --clients 300 --seed 16 --churn 1 --monitoring-port 22222 --interval 5 --fault mute-search
echo "  local Manager on this machine, shared block $KORVAN_SHARED_BLOCK_NAME"
echo "  srv-buh.demo.lan    10.63.1.2  announces itself, 20 clients"
echo "  srv-sklad.demo.lan  10.63.2.2  answers the broadcast search, 8 clients"
echo "  lic-dns.demo.lan    10.63.3.2  in the DNS: _korman._tcp.demo.lan"
echo "  tver.demo.lan       10.63.4.2  bound by address; switched off after 20 s"
echo "  srv-cad.demo.lan    10.63.5.2  announces itself, 300 clients"

dnsmasq -d --user=root --group=root --port=53 --listen-address=127.0.0.1 --bind-interfaces --no-resolv \
    --no-hosts --addn-hosts="$demo/hosts" --pid-file= --log-facility=- \
    --srv-host=_korman._tcp.demo.lan,lic-dns.demo.lan,3185,0 > "$demo/logs/dnsmasq.log" 2>&1 &
pids+=($!)

# The demo's own KorMonitor settings: every search on, short search cycle, one bound Manager.
cat > "$HOME/.config/Quenmark/Korvan/Монитор защиты.conf" <<'EOF'
[Search]
UsePassive=true
PassivePort=22222
UseActive=true
ActivePort=5555
UseDns=true
Interval=5

[Settings]
UpdateSelectedInterval=2
UpdateUnselectedInterval=3
Resolve=true
SendRecvTimeout=3
Managers="10.63.4.2,3185,\x424\x438\x43b\x438\x430\x43b \x422\x432\x435\x440\x44c,"
EOF

# Switch the bound Manager off after about 20 seconds: the alarm blinks, the balloon shows.
# shellcheck disable=SC2154 # pid_bound: set by stand_in
( sleep 20; kill "$pid_bound" 2>/dev/null && echo "Switched off the bound Manager tver.demo.lan (10.63.4.2)." ) &
pids+=($!)

if kor_have_display; then
    echo
    echo "KorMonitor is open on your display; close its window (or choose Выход in its tray menu) to end the demo."
    "$monitor" 2> "$demo/logs/kormonitor.err" || true
    echo "KorMonitor ended; stopping the demo network."
    exit 0
fi

# No display: a virtual one, and pictures.
kor_start_xvfb 1280x900x24 "$demo/logs/xvfb.err" || { echo "Xvfb did not start" >&2; cat "$demo/logs/xvfb.err" >&2; exit 1; }
pids+=("$kor_xvfb_pid")
"$monitor" 2> "$demo/logs/kormonitor.err" &
monitor_pid=$!
pids+=("$monitor_pid")

has_main_window() { [[ -n "$(kor_windows '^Монитор защиты Korvan$')" ]]; }
kor_poll 100 has_main_window || { echo "KorMonitor's window did not appear" >&2; cat "$demo/logs/kormonitor.err" >&2; exit 1; }
window=$(kor_windows '^Монитор защиты Korvan$' | head -1)
xdotool windowmove --sync "$window" 40 40 windowsize --sync "$window" 1000 560
echo
echo "KorMonitor runs on a virtual display; waiting for it to find the Managers..."
sleep 12

# Select the Manager with 300 clients: the Managers' rows are sorted by name, the local one
# first; srv-cad.demo.lan is the fifth of the six rows here (row height about 30 pixels).
pictures=$demo/pictures
mkdir -p "$pictures"
xdotool mousemove --window "$window" 60 $((42 + 4 * 30)) click 1
sleep 4
kor_screenshot "$window" "$pictures/main-window.png" "Main window with the clients of srv-cad.demo.lan"

# The settings dialog, through the menu: Монитор, then its last entry (Настройки...).
xdotool mousemove --window "$window" 30 10 click 1
sleep 0.5
xdotool key Up Return
sleep 1.5
dialog=$(kor_windows '^Настройка Монитора защиты Korvan$' | head -1)
if [[ -n "$dialog" ]]; then
    kor_screenshot "$dialog" "$pictures/settings-dialog.png" "Settings dialog"
    xdotool key --window "$dialog" Escape
else
    echo "The settings dialog did not open" >&2
fi

# Wait for the bound Manager to be lost (five failed polls, three seconds apart), then a
# last picture with the alarm.
sleep 22
kor_screenshot "$window" "$pictures/main-window-lost.png" "After the bound Manager was switched off"

# The licence usage window, after about 40 s of recording every Manager's client lists:
# Монитор, then the entry above the last (Использование лицензий...).
usage_window() { [[ -n "$(kor_windows '^Использование лицензий$')" ]]; }
for _ in 1 2 3; do
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    xdotool mousemove --window "$window" 30 10 click 1
    sleep 0.5
    xdotool key Up Up Return
    kor_poll 30 usage_window && break
    xdotool key Escape
done
if usage_window; then
    usage=$(kor_windows '^Использование лицензий$' | head -1)
    xdotool windowmove --sync "$usage" 60 60 windowsize --sync "$usage" 1000 700
    sleep 3
    kor_screenshot "$usage" "$pictures/usage-window.png" "Licence usage of srv-cad.demo.lan"
else
    echo "The licence usage window did not open" >&2
fi
kill "$monitor_pid" 2>/dev/null || true
echo "Stopping the demo network."
