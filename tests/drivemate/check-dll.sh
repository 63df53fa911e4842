#!/usr/bin/env bash
# check-dll.sh DLL EXPORT... : the DLL exports exactly the given names and imports only
# from DLLs that every Windows has.
set -euo pipefail
dll=$1
shift
dump=$(x86_64-w64-mingw32-objdump -p "$dll")

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on {print $NF}' <<<"$dump" | sort)
expected=$(printf '%s\n' "$@" | sort)
if [[ "$exports" != "$expected" ]]; then
    echo "exports of $dll:"; echo "$exports"; echo "expected:"; echo "$expected"
    exit 1
fi

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
for name in $imports; do
    case $name in
        kernel32.dll|msi.dll|msvcrt.dll|user32.dll|advapi32.dll|bcrypt.dll) ;;
        api-ms-win-crt-*.dll|ucrtbase.dll) ;;
        *) echo "$dll imports $name, which Windows does not provide"; exit 1 ;;
    esac
done
echo "$(basename "$dll"): exports $(echo $exports); imports $(echo $imports)"
