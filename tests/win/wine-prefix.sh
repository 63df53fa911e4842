#!/usr/bin/env bash
# Makes a template Wine prefix at the given path once (headless, no network: the
# first start runs inside a private network namespace).
set -euo pipefail
template=$1
[[ -f "$template/.ready" ]] && exit 0

mkdir -p "$(dirname "$template")"
lock="$template.lock"
exec 9>"$lock"
flock 9
[[ -f "$template/.ready" ]] && exit 0

rm -rf "$template"
echo "Creating a Wine prefix in $template ..."
home=$(mktemp -d)
unshare --user --map-root-user --net -- env \
    WINEPREFIX="$template" HOME="$home" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    sh -c '/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1; /usr/lib/wine/wineserver -w'
rm -rf "$home"
touch "$template/.ready"
