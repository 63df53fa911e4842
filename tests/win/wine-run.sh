#!/usr/bin/env bash
# Runs a Windows test program under Wine, headless.
#   wine-run.sh [--qtest] program.exe [args...]
# The prefix is a copy of a template made once per build tree (KOR_WINE_TEMPLATE, default
# <program's build tree>/wine/template). Every run gets a fresh copy of its own, so that no
# test sees another's registry (the user's settings live there) and, inside a private network
# namespace, its Wine server and sockets live in that namespace. WINE_PRIVATE_PREFIX=0 shares
# one working prefix between runs instead (for trying things by hand).
# --qtest: Qt Test's console output can get lost under Wine, so results go to a file
# that is printed afterwards.
# WINE_XVFB=1: on a virtual display of its own (Xvfb), for programs that open real windows.
# KOR_WINEDEBUG: Wine's debug channels for the run (none by default), for tracing a fault by hand;
# with --qtest the program's error output goes to KOR_WINE_STDERR (a file) when that is set (it is
# shown anyway when the program leaves no results).
set -euo pipefail

qtest=0
if [[ "${1:-}" == "--qtest" ]]; then
    qtest=1
    shift
fi
program=$(readlink -f "$1")
shift

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/support/lib.sh
source "$here/../support/lib.sh"
build_root=${KOR_WINE_ROOT:-$(dirname "$program")}
# Walk up to the build tree's top (the directory with CMakeCache.txt).
while [[ ! -f "$build_root/CMakeCache.txt" && "$build_root" != "/" ]]; do
    build_root=$(dirname "$build_root")
done
template=${KOR_WINE_TEMPLATE:-$build_root/wine/template}
"$here/wine-prefix.sh" "$template" >&2

export WINEDEBUG=${KOR_WINEDEBUG:--all}
kor_wine_tools

scratch=$(mktemp -d)
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    if [[ -n "${private_prefix:-}" ]]; then
        WINEPREFIX="$private_prefix" "$wineserver" -k 2>/dev/null || true
    fi
    if [[ -n "${xvfb_pid:-}" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

if [[ "${WINE_PRIVATE_PREFIX:-1}" == "1" ]]; then
    private_prefix="$scratch/prefix"
    cp -a "$template" "$private_prefix"
    export WINEPREFIX="$private_prefix"
else
    export WINEPREFIX="$build_root/wine/shared"
    if [[ ! -d "$WINEPREFIX" ]]; then
        # Several tests may start at once: copy aside, then move into place.
        cp -a "$template" "$WINEPREFIX.$$" && mv -T "$WINEPREFIX.$$" "$WINEPREFIX" 2>/dev/null \
            || rm -rf "$WINEPREFIX.$$"
    fi
fi
export HOME="$scratch"

if [[ "${WINE_XVFB:-0}" == "1" ]]; then
    kor_start_xvfb 1024x768x24 "$scratch/xvfb.err" || {
        echo "wine-run: Xvfb did not start" >&2
        cat "$scratch/xvfb.err" >&2
        exit 1
    }
    xvfb_pid=$kor_xvfb_pid
fi

# The Qt DLLs, when the program needs them, and the MinGW runtime's where its compiler finds them
# (KOR_MINGW_CXX_COMPILER and KOR_MINGW_ROOT, given by CMake; Debian's compiler otherwise).
if [[ -n "${KOR_QT_MINGW_DIR:-}" ]]; then
    compiler=${KOR_MINGW_CXX_COMPILER:-x86_64-w64-mingw32-g++-posix}
    runtime=$(dirname "$("$compiler" -print-file-name=libstdc++-6.dll)")
    if [[ -n "${KOR_MINGW_ROOT:-}" ]]; then
        mingw_root=$KOR_MINGW_ROOT
    else
        mingw_root=$(dirname "$(dirname "$("$compiler" -print-file-name=libwinpthread-1.dll)")")
    fi
    winepath=""
    for dir in "$KOR_QT_MINGW_DIR/bin" "$runtime" "$mingw_root/lib"; do
        winepath+="Z:${dir//\//\\};"
    done
    export WINEPATH="$winepath"
    export QT_PLUGIN_PATH="Z:${KOR_QT_MINGW_DIR//\//\\}\\plugins"
    # Widgets on the offscreen platform draw with fonts from a directory of their own.
    if [[ -d /usr/share/fonts/truetype/dejavu ]]; then
        export QT_QPA_FONTDIR="Z:\\usr\\share\\fonts\\truetype\\dejavu"
    fi
fi

status=0
if [[ $qtest == 1 ]]; then
    result="$scratch/result.txt"
    errors=${KOR_WINE_STDERR:-$scratch/stderr.txt}
    "$wine" "$program" "$@" -o "Z:${result//\//\\},txt" >/dev/null 2>"$errors" || status=$?
    if [[ -f "$result" ]]; then
        cat "$result"
    else
        echo "wine-run: no result file from $program (exit status $status); its last error output:" >&2
        tail -n 30 "$errors" >&2
        [[ $status == 0 ]] && status=1
    fi
else
    "$wine" "$program" "$@" || status=$?
fi
exit $status
