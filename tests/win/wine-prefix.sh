#!/usr/bin/env bash
# Makes a template Wine prefix at the given path once (headless, no network: the
# first start runs inside a private network namespace).
set -euo pipefail
# shellcheck source=tests/support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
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
kor_wine_tools
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --user --map-root-user --net -- env \
    WINEPREFIX="$template" HOME="$home" WINEDEBUG=-all \
    sh -c '"$1" wineboot -i >/dev/null 2>&1; "$2" -w' sh "$wine" "$wineserver"
rm -rf "$home"
touch "$template/.ready"
