#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the checkout's .clang-format.
#   scripts/format.sh           rewrites every source file that differs
#   scripts/format.sh --check   lists the files that differ and how many; exits 1 when any does
# CLANG_FORMAT names the program (default: clang-format). The build's targets format and
# format-check run this script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format}
check=0
case "${1:-}" in
    --check) check=1 ;;
    "") ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 64 ;;
esac
command -v "$clang_format" >/dev/null || { echo "format: $clang_format is missing (Debian package clang-format)" >&2; exit 1; }

cd "$root"
# The project's own sources: what git tracks, or outside a clone every source but the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
[[ ${#files[@]} -gt 0 ]] || { echo "format: no sources found" >&2; exit 1; }

if [[ $check == 0 ]]; then
    "$clang_format" -i "${files[@]}"
    exit 0
fi
mapfile -t differing < <("$clang_format" --dry-run "${files[@]}" 2>&1 \
    | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
for file in "${differing[@]}"; do echo "$file"; done
echo "${#differing[@]} of ${#files[@]} files differ from .clang-format"
[[ ${#differing[@]} -eq 0 ]]
