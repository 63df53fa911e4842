#!/usr/bin/env bash
# Renders every picture of this directory into a multi-size Windows .ico beside its sources.
#
#   render-icons.sh            renders all pictures
#   render-icons.sh NAME...    renders only the named pictures (e.g. AgentOK KorMonitor)
#
# Each picture NAME has up to three SVG sources, each drawn on its own pixel grid:
#   NAME-16.svg  the 16 px picture
#   NAME-24.svg  the 24 px picture
#   NAME.svg     the large picture, drawn on a 32 px grid, used for 32, 48 and 256 px
# A missing -16 or -24 source falls back to NAME.svg. The .ico holds 16, 24, 32 and 48 px as
# 32-bit images and 256 px as a PNG entry. Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pictures=(KorMonitor KorMonitorAlarm AgentOK AgentBad AgentOKM AgentBadM AgentNoM KorControl start stop restart)
sizes=(16 24 32 48 256)

need() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "render-icons.sh: '$1' not found; install the Debian package '$2' (apt-get install $2)" >&2
        exit 1
    fi
}
need rsvg-convert librsvg2-bin
need icotool icoutils

[[ $# -gt 0 ]] && pictures=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source_for() { # picture size
    local candidate="$here/$1-$2.svg"
    if [[ -f "$candidate" ]]; then
        echo "$candidate"
    else
        echo "$here/$1.svg"
    fi
}

for picture in "${pictures[@]}"; do
    if [[ ! -f "$here/$picture.svg" ]]; then
        echo "render-icons.sh: no source $here/$picture.svg" >&2
        exit 1
    fi
    pngs=()
    for size in "${sizes[@]}"; do
        src=$(source_for "$picture" "$size")
        png="$work/$picture-$size.png"
        rsvg-convert --width "$size" --height "$size" --format png --output "$png" "$src"
        if [[ "$size" -eq 256 ]]; then
            pngs+=(--raw="$png")
        else
            pngs+=("$png")
        fi
    done
    icotool --create --bit-depth=32 --output "$work/$picture.ico" "${pngs[@]}"
    mv -f "$work/$picture.ico" "$here/$picture.ico"
    echo "rendered $picture.ico"
done
