# shellcheck shell=bash
# Sourced by the scripts that run a Windows program on a virtual display under Wine:
#   wine_desktop TEMPLATE   a private copy of the Wine prefix TEMPLATE, a HOME, Xvfb and openbox;
#                           all of it goes when the script ends (scratch is its directory)
#   fail TEXT               ends the script with "FAIL: TEXT"
#   wait_for TEXT COMMAND   waits up to 30 s for COMMAND to succeed, else fails with TEXT
#   windows TITLE           the visible windows whose title matches the pattern TITLE
# and the helpers of tests/support/lib.sh.
# Needs Xvfb, openbox and xprop; sets WINEPREFIX, HOME, DISPLAY, wine and wineserver.

# shellcheck source=tests/support/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/lib.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

wait_for() {
    local what=$1
    shift
    kor_poll 300 "$@" || fail "$what"
}

windows() { kor_windows "$1"; }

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
    kor_wine_tools
    trap wine_desktop_cleanup EXIT
    cp -a "$template" "$WINEPREFIX"
    mkdir -p "$HOME"

    kor_start_xvfb 1280x800x24 /dev/null || fail "Xvfb did not start"
    wine_desktop_pids+=("$kor_xvfb_pid")
    kor_start_window_manager /dev/null
    wine_desktop_pids+=("$kor_wm_pid")
}
