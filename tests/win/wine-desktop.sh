# Sourced by the scripts that run a Windows program on a virtual display under Wine:
#   wine_desktop TEMPLATE   a private copy of the Wine prefix TEMPLATE, a HOME, Xvfb and openbox;
#                           all of it goes when the script ends (scratch is its directory)
#   fail TEXT               ends the script with "FAIL: TEXT"
#   wait_for TEXT COMMAND   waits up to 30 s for COMMAND to succeed, else fails with TEXT
#   windows TITLE           the visible windows whose title matches the pattern TITLE
# Needs Xvfb, openbox and xprop; sets WINEPREFIX, HOME, DISPLAY, wine and wineserver.

fail() { echo "FAIL: $*" >&2; exit 1; }

wait_for() {
    local what=$1
    shift
    for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
    fail "$what"
}

windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }

wine_desktop_pids=()
wine_desktop_cleanup() {
    "$wineserver" -k 2>/dev/null || true
    for pid in "${wine_desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}

wine_desktop() {
    local template=$1
    "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh" "$template" >&2
    scratch=$(mktemp -d)
    export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    wine=/usr/lib/wine/wine64
    wineserver=/usr/lib/wine/wineserver
    trap wine_desktop_cleanup EXIT
    cp -a "$template" "$WINEPREFIX"
    mkdir -p "$HOME"

    local display
    exec 5< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
    wine_desktop_pids+=($!)
    read -r -t 20 display <&5 || fail "Xvfb did not start"
    exec 5<&-
    export DISPLAY=":$display"
    openbox --sm-disable >/dev/null 2>&1 &
    wine_desktop_pids+=($!)
    for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
}
