#!/usr/bin/env bash
# KorMonitor.exe under Wine on a virtual display, with two stand-in Managers (Windows builds) on
# this machine: one publishes the local Manager's shared block, the other announces itself to
# 127.0.0.1. KorMonitor finds both and polls them: each Manager's port sees KorMonitor's queries.
# Their client lists go into the user's usage history through the SQLite driver of the folder:
# korquery.exe reads them back from there while KorMonitor runs.
#   kormonitor-exe-test.sh DEPLOY_DIR WINE_TEMPLATE
# Runs only inside a private network namespace (netns-run.sh): KorMonitor broadcasts its search
# and asks the DNS. Needs Xvfb, openbox, xdotool, xprop and ss. KOR_PICTURES_DIR, when set, gets a
# picture of the main window.
set -euo pipefail
deploy=$(readlink -f "$1")
template=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/support/lib.sh
source "$here/../support/lib.sh"
kor_in_private_netns || { echo "FAIL: KorMonitor searches the network: run this through netns-run.sh" >&2; exit 1; }
local_port=3185
announcing_port=3186

# shellcheck source=tests/win/wine-desktop.sh
source "$here/wine-desktop.sh"
wine_desktop "$template"
app="$scratch/Korvan Tools"
cp -a "$deploy" "$app"

listening() { ss -ltn "sport = :$1" | grep -q LISTEN; }
# A connection to a Manager's port, open or just closed, on either side (whichever closes first
# keeps it in TIME-WAIT). Only KorMonitor connects to the Managers here.
polled() { ss -tan "( dport = :$1 or sport = :$1 )" | grep -q -E "ESTAB|TIME-WAIT|FIN-WAIT|CLOSE-WAIT|LAST-ACK"; }

(cd "$app" && exec "$wine" manager-sim.exe --tcp-port $local_port --clients 7 --seed 3 --fault mute-search) >/dev/null 2>&1 &
(cd "$app" && exec "$wine" manager-sim.exe --tcp-port $announcing_port --broadcast-port 5556 --no-shared-block \
    --clients 12 --seed 5 --monitoring-addr 127.0.0.1 --monitoring-port 22222 --interval 2) >/dev/null 2>&1 &
wait_for "the local stand-in did not start" listening $local_port
wait_for "the announcing stand-in did not start" listening $announcing_port

(cd "$app" && exec "$wine" KorMonitor.exe) >/dev/null 2>&1 &
has_main_window() { [[ -n "$(windows '^Монитор защиты Korvan$')" ]]; }
wait_for "KorMonitor's window did not appear" has_main_window
window=$(windows '^Монитор защиты Korvan$' | head -1)
wait_for "KorMonitor did not poll the local Manager (found through its shared block)" polled $local_port
wait_for "KorMonitor did not poll the Manager that announces itself" polled $announcing_port

# The report of the user's own history file (KorMonitor's, korquery's default) names both Managers.
recorded() {
    (cd "$app" && "$wine" korquery.exe --report --csv 2>/dev/null) | tr -d '\r' >"$scratch/report.csv" || return 1
    grep -q ",$local_port,[^,]*,[^,]*,[1-9]" "$scratch/report.csv" && grep -q ",$announcing_port,[^,]*,[^,]*,[1-9]" "$scratch/report.csv"
}
for _ in $(seq 30); do
    recorded && break
    sleep 1
done
recorded || fail "the usage history has no samples of both Managers: $(cat "$scratch/report.csv")"
own=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Quenmark/Korvan/KorMonitor/history.sqlite' | head -n 1)
[[ -n "$own" ]] || fail "no history file in the user's local application data"

if [[ -n "${KOR_PICTURES_DIR:-}" ]]; then
    xdotool windowmove --sync "$window" 20 20 windowsize --sync "$window" 1000 560 >/dev/null 2>&1 || true
    xdotool mousemove --window "$window" 60 72 click 1
    sleep 3
    kor_screenshot "$window" "$KOR_PICTURES_DIR/kormonitor-wine.png" picture || true
fi
echo "PASS"
