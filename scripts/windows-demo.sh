#!/usr/bin/env bash
# The Windows programs under Wine: builds the deployment folder with the Qt for MinGW in
# QT_MINGW_ARCHIVE, then runs KorMonitor.exe and KorControl.exe from it against stand-in
# Managers (Windows builds) on a small network of the demo's own: private namespaces joined by
# virtual cables, nothing sent on this machine's network, and Wine prefixes of the demo's own.
#   admin-pc            where KorMonitor and KorControl run; its Manager is manager-sim.exe
#                       installed as the Wine service "Korvan" and started as at boot: it
#                       publishes its shared block, and KorControl manages it
#   10.63.1.2           srv-buh.demo.lan announces itself every 2 s, 14 clients, one changes
#                       every 3 s (its own Wine)
#   10.63.2.2           srv-cad.demo.lan announces itself every 2 s, 40 clients (its own Wine)
# With a display both programs open there and the demo runs until both are closed. Without
# one, a virtual display and pictures: KorMonitor with a Manager's clients, KorControl with the
# Manager running, the restart question after a changed port, and KorControl after the restart.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/support/lib.sh
source "$root/tests/support/lib.sh"

if [[ "${KOR_DEMO_STAGE:-}" != "inside" ]]; then
    [[ -n "${QT_MINGW_ARCHIVE:-}" ]] || {
        echo "Set QT_MINGW_ARCHIVE to a Qt for MinGW (qt-5.15.8-mingw64.tar.xz);" >&2
        echo "scripts/build-qt-mingw.sh makes one from Debian's sources." >&2
        exit 64
    }
    "$root/scripts/install-deps.sh" test
    qt_dir=$("$root/scripts/unpack-qt-mingw.sh" "$QT_MINGW_ARCHIVE")
    build=$root/build/win-qt
    (cd "$root" && KOR_QT_MINGW_DIR="$qt_dir" cmake --preset win-qt >/dev/null)
    cmake --build "$build" -j "$(nproc)" --target deploy
    "$root/tests/win/wine-prefix.sh" "$build/wine/template"

    KOR_DEMO_STAGE=inside KOR_DEPLOY="$build/deploy" KOR_TEMPLATE="$build/wine/template" \
        exec "$root/scripts/demo-namespaces.sh" korwin-demo bash "$0"
fi

# --- From here on: inside the demo's own namespaces. ---
demo=$KOR_DEMO_DIR
ip link set lo up
hostname admin-pc
cat > "$demo/hosts" <<'EOF'
127.0.0.1   localhost
127.0.1.1   admin-pc
10.63.1.2   srv-buh.demo.lan
10.63.2.2   srv-cad.demo.lan
EOF
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "$demo/resolv.conf"
kor_bind_name_files "$demo/hosts" "$demo/resolv.conf"

export WINEPREFIX=$demo/prefix HOME=$demo/home WINEDEBUG=-all
kor_wine_tools
mkdir -p "$HOME" "$demo/logs"
cp -a "$KOR_TEMPLATE" "$WINEPREFIX"
app="$demo/Korvan Tools"
cp -a "$KOR_DEPLOY" "$app"

pids=()
cleanup() {
    (cd "$app" && "$wine" manager-sim.exe --remove-service) >/dev/null 2>&1 || true
    "$wineserver" -k 2>/dev/null || true
    local n
    for n in "${!kor_hosts[@]}"; do WINEPREFIX=$demo/prefix-$n "$wineserver" -k 2>/dev/null || true; done
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    kor_stop_hosts
    wait 2>/dev/null || true
}
trap cleanup EXIT

in_app() { (cd "$app" && exec "$wine" "$@"); }
answers() { (exec 3<>"/dev/tcp/${2:-127.0.0.1}/$1") 2>/dev/null; }

# host N: a namespace for the machine 10.63.N.2, cabled to admin-pc's 10.63.N.1. Each has a
# Wine of its own (Wine's sockets live in its server's namespace).
host() {
    kor_host "$1"
    cp -a "$KOR_TEMPLATE" "$demo/prefix-$1"
}
# on_host N PROGRAM ARGS...: a program of the folder under host N's own Wine.
on_host() {
    local n=$1
    shift
    (cd "$app" && WINEPREFIX=$demo/prefix-$n exec nsenter --net="/proc/${kor_hosts[n]}/ns/net" -- "$wine" "$@")
}
wait_until() { # TEXT COMMAND...: up to 60 s
    local what=$1
    shift
    kor_poll 600 "$@" && return 0
    echo "$what" >&2
    return 1
}

# The display comes first: Wine's desktop takes the display it finds at the first start. With
# none, a virtual one and a window manager, and pictures.
own_display=0
if ! kor_have_display; then
    own_display=1
    kor_start_xvfb 1280x800x24 "$demo/logs/xvfb.log" || { echo "Xvfb did not start" >&2; exit 1; }
    pids+=("$kor_xvfb_pid")
    kor_start_window_manager "$demo/logs/openbox.log"
    pids+=("$kor_wm_pid")
fi

echo "Starting the stand-in Managers under Wine:"
# A persistent Wine server: without it, Wine ends its services (the Manager among them) a few
# seconds after the last ordinary program.
"$wineserver" -p
# The local Manager serves on port 5555 and announces itself to this machine only. The service
# reads these settings from the registry at each start.
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' <<'EOF'; } | iconv -f UTF-8 -t UTF-16LE > "$demo/manager.reg"
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Quenmark\Korvan\Менеджер защиты\Service]
"Enabled"=dword:00000001
"BroadcastPort"=dword:000015b3
"TcpPort"=dword:000015b3

[HKEY_LOCAL_MACHINE\Software\Quenmark\Korvan\Менеджер защиты\Monitoring]
"Enabled"=dword:00000001
"SearchPort"=dword:000056ce
"DatagramSendInterval"=dword:00000005
"UseMonitoringAddrs"=dword:00000001
"MonitoringAddrs"=hex(7):31,00,32,00,37,00,2e,00,30,00,2e,00,30,00,2e,00,31,00,00,00,00,00
EOF
"$wine" reg import "$demo/manager.reg" > "$demo/logs/reg-import.log" 2>&1 || { cat "$demo/logs/reg-import.log" >&2; exit 1; }
in_app manager-sim.exe --install-service --identity 4b6f7276111111111111111111111111 --clients 9 --seed 21 --churn 4 --fault mute-search \
    > "$demo/logs/install.log" 2>&1 || { cat "$demo/logs/install.log" >&2; exit 1; }
"$wine" net start Korvan > "$demo/logs/net-start.log" 2>&1 || true
wait_until "The Korvan service did not start:" answers 5555 || { cat "$demo/logs/net-start.log" >&2; exit 1; }
echo "  admin-pc            the local Manager: the Wine service \"Korvan\", port 5555, 9 clients"
host 1
host 2
on_host 1 manager-sim.exe --tcp-port 5555 --no-shared-block --clients 14 --seed 22 --churn 3 \
    --monitoring-addr 10.63.1.1 --monitoring-port 22222 --interval 2 > "$demo/logs/srv-buh.log" 2>&1 &
pids+=($!)
on_host 2 manager-sim.exe --tcp-port 5555 --no-shared-block --clients 40 --seed 23 \
    --monitoring-addr 10.63.2.1 --monitoring-port 22222 --interval 2 > "$demo/logs/srv-cad.log" 2>&1 &
pids+=($!)
wait_until "srv-buh.demo.lan did not start" answers 5555 10.63.1.2
wait_until "srv-cad.demo.lan did not start" answers 5555 10.63.2.2
echo "  srv-buh.demo.lan    10.63.1.2 announces itself, 14 clients"
echo "  srv-cad.demo.lan    10.63.2.2 announces itself, 40 clients"

if [[ $own_display == 0 ]]; then
    echo
    echo "KorMonitor.exe and KorControl.exe are open on your display; close both to end the demo."
    in_app KorMonitor.exe > "$demo/logs/kormonitor.log" 2>&1 &
    in_app KorControl.exe > "$demo/logs/korcontrol.log" 2>&1 || true
    wait $! || true
    echo "Both ended; stopping the stand-ins."
    exit 0
fi

pictures=$demo/pictures
mkdir -p "$pictures"
windows() { kor_windows "$1"; }
has_window() { [[ -n "$(windows "$1")" ]]; }
press() { kor_press "$@"; }
monitor_title='^Монитор защиты Korvan$'
control_title='^Управление Менеджером защиты Korvan$'

in_app KorMonitor.exe > "$demo/logs/kormonitor.log" 2>&1 &
pids+=($!)
wait_until "KorMonitor's window did not appear:" has_window "$monitor_title" || { cat "$demo/logs/kormonitor.log" >&2; exit 1; }
monitor=$(windows "$monitor_title" | head -1)
xdotool windowmove --sync "$monitor" 20 20 windowsize --sync "$monitor" 1000 560 >/dev/null 2>&1 || true
echo
echo "KorMonitor.exe runs on a virtual display; waiting for it to find the Managers..."
sleep 10
# The last of the three Managers' rows (sorted by name): srv-cad.demo.lan, 40 clients.
xdotool mousemove --window "$monitor" 60 125 click 1
sleep 3
kor_screenshot "$monitor" "$pictures/kormonitor.png" "KorMonitor.exe with a Manager's clients"

in_app KorControl.exe > "$demo/logs/korcontrol.log" 2>&1 &
control_pid=$!
pids+=("$control_pid")
wait_until "KorControl's window did not appear:" has_window "$control_title" || { cat "$demo/logs/korcontrol.log" >&2; exit 1; }
control=$(windows "$control_title" | head -1)
sleep 1.5
kor_screenshot "$control" "$pictures/korcontrol-running.png" "KorControl.exe with the Manager running"

# The service port: the focus is on the stop button; five steps on is the port's field. Then
# Apply (six steps on), and "Да" to the restart question.
press "$control" Tab Tab Tab Tab Tab ctrl+a
xdotool type 5565
press "$control" Tab Tab Tab Tab Tab Tab space
question_open() { [[ $(windows "$control_title" | grep -vc "^$control$") -ge 1 ]]; }
if wait_until "The restart question did not appear" question_open; then
    question=$(windows "$control_title" | grep -v "^$control$" | head -1)
    sleep 0.5
    kor_screenshot "$question" "$pictures/korcontrol-restart-question.png" "The restart question"
    press "$question" Return
    if wait_until "The Manager did not come back on port 5565" answers 5565; then
        sleep 1.5
        kor_screenshot "$control" "$pictures/korcontrol-restarted.png" "KorControl.exe after the restart, the Manager on port 5565"
    fi
fi
press "$control" Escape
echo "Stopping the stand-ins."
