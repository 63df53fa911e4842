#!/usr/bin/env bash
# Unpacks a Qt for MinGW archive (qt-5.15.8-mingw64.tar.xz) into build/qt-mingw once per
# archive, and prints the Qt directory.
#   scripts/unpack-qt-mingw.sh ARCHIVE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
archive=${1:?usage: unpack-qt-mingw.sh ARCHIVE}
[[ -f "$archive" ]] || { echo "no Qt for MinGW archive at $archive" >&2; exit 1; }
name=$(tar -tJf "$archive" 2>/dev/null | head -n 1 | cut -d/ -f1 || true)
[[ "$name" == qt-*-mingw64 ]] || { echo "$archive does not hold a qt-VERSION-mingw64 directory" >&2; exit 1; }
stamp="$root/build/qt-mingw/.unpacked-$(stat -c %s-%Y "$archive")"
if [[ ! -f "$stamp" || ! -d "$root/build/qt-mingw/$name" ]]; then
    echo "=== Unpacking $archive" >&2
    rm -rf "$root/build/qt-mingw" && mkdir -p "$root/build/qt-mingw"
    tar -xJf "$archive" -C "$root/build/qt-mingw"
    touch "$stamp"
fi
echo "$root/build/qt-mingw/$name"
