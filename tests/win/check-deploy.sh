#!/usr/bin/env bash
# check-deploy.sh [--drivemate DLL] DEPLOY_DIR HELP_SOURCE_DIR VERSION [BUILD_PATH...]
# Checks the deployment folder of the Windows build: what each program is (GUI or console, icon,
# version, requested rights), that every DLL a module imports is in the folder or a Windows
# system DLL, Qt's Russian translation with the catalogues it names, the help file with its pages,
# and that nothing in the folder names a path of the build machine (each BUILD_PATH).
# Drivemate (the folder's drivemate.dll, or DLL when given: a build without the vendor's files
# has only its test variant) must be a DLL that exports i and u and needs nothing but Windows.
# Needs binutils-mingw-w64 (objdump), icoutils (wrestool), iconv and python3. Prints every failure;
# exits 1 when there was one.
set -uo pipefail
drivemate=""
if [[ "${1:-}" == "--drivemate" ]]; then
    drivemate=$2
    shift 2
fi
deploy=$1
help_source=$2
version=$3
shift 3
build_paths=("$@")
here=$(cd "$(dirname "$0")" && pwd)
objdump=x86_64-w64-mingw32-objdump

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for tool in $objdump wrestool python3 iconv; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done
[[ -d "$deploy" ]] || { echo "FAIL: no folder $deploy"; exit 1; }

for file in KorMonitor.exe KorControl.exe korquery.exe manager-sim.exe Korvan.chm \
    platforms/qwindows.dll imageformats/qico.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll \
    translations/qt_ru.qm \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [[ -f "$deploy/$file" ]] || fail "$file is missing"
done

# subsystem PROGRAM "Windows GUI"|"Windows CUI"
subsystem() {
    local found
    found=$($objdump -p "$deploy/$1" 2>/dev/null | sed -nE 's/^Subsystem\s+[0-9a-f]+\s+\((.*)\)$/\1/p')
    [[ "$found" == "$2" ]] || fail "$1: subsystem '$found', expected '$2'"
}

# A DLL that every Windows has.
is_system_dll() {
    case $1 in
        kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll) ;;
        comdlg32.dll | comctl32.dll | shlwapi.dll | winspool.drv | imm32.dll | uxtheme.dll | dwmapi.dll) ;;
        ws2_32.dll | iphlpapi.dll | dnsapi.dll | netapi32.dll | mpr.dll | userenv.dll | wtsapi32.dll) ;;
        winmm.dll | version.dll | crypt32.dll | secur32.dll | rpcrt4.dll | setupapi.dll | msi.dll) ;;
        bcrypt.dll) ;;
        d3d9.dll | d3d11.dll | d3d12.dll | dxgi.dll | opengl32.dll | msvcrt.dll | ucrtbase.dll) ;;
        api-ms-win-*.dll) ;;
        *) return 1 ;;
    esac
}

# The product version in the fixed part of a version resource (VS_FIXEDFILEINFO, after its
# signature 0xFEEF04BD), as "major.minor.patch.build".
product_version() {
    wrestool -x --raw --type=16 "$1" 2>/dev/null | python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0 or at + 24 > len(data):
    sys.exit(1)
ms, ls = struct.unpack_from("<II", data, at + 16)
print("%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))'
}

for program in KorMonitor.exe KorControl.exe; do
    [[ -f "$deploy/$program" ]] || continue
    subsystem "$program" "Windows GUI"
    grep -q 'type=group_icon' <<<"$(wrestool -l --type=14 "$deploy/$program" 2>/dev/null)" \
        || fail "$program has no icon"
    found=$(product_version "$deploy/$program")
    [[ "$found" == "$version.0" ]] || fail "$program: product version '$found', expected $version.0"
done
for program in korquery.exe manager-sim.exe; do
    [[ -f "$deploy/$program" ]] && subsystem "$program" "Windows CUI"
done
# The command-line tool: its own version, and none of Qt's GUI libraries (it runs on servers
# without a desktop session).
if [[ -f "$deploy/korquery.exe" ]]; then
    found=$(product_version "$deploy/korquery.exe")
    [[ "$found" == "$version.0" ]] || fail "korquery.exe: product version '$found', expected $version.0"
    grep -qiE 'DLL Name: Qt5(Gui|Widgets)\.dll' <<<"$($objdump -p "$deploy/korquery.exe")" \
        && fail "korquery.exe imports Qt's GUI libraries"
fi
# The version resources carry the language of their text block, Russian (1049).
for program in KorMonitor.exe KorControl.exe korquery.exe; do
    [[ -f "$deploy/$program" ]] || continue
    grep -q -- '--language=1049' <<<"$(wrestool -l --type=16 "$deploy/$program" 2>/dev/null)" \
        || fail "$program: the version resource is not in Russian (1049)"
done

# Drivemate runs inside the installer before the tool set is on the disk: Windows' own DLLs only.
[[ -z "$drivemate" && -f "$deploy/drivemate.dll" ]] && drivemate=$deploy/drivemate.dll
if [[ -n "$drivemate" ]]; then
    name=$(basename "$drivemate")
    if dump=$($objdump -p "$drivemate" 2>/dev/null); then
        characteristics=$(sed -nE 's/^Characteristics\s+0x([0-9a-f]+)$/\1/p' <<<"$dump" | head -1)
        (( 0x${characteristics:-0} & 0x2000 )) || fail "$name is not a DLL"
        for export in i u; do
            grep -qE "^\s+\[\s*[0-9]+\] $export\$" <<<"$dump" || fail "$name does not export $export"
        done
        imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
        grep -qx msi.dll <<<"$imports" || fail "$name does not import msi.dll"
        for dll in $imports; do
            is_system_dll "$dll" || fail "$name imports $dll, which Windows does not have"
        done
        found=$(product_version "$drivemate")
        [[ "$found" == "$version.0" ]] || fail "$name: product version '$found', expected $version.0"
    else
        fail "$name is not a readable PE file"
    fi
fi

# The requested rights, from the application manifest (resource type 24).
manifest() {
    wrestool -x --raw --type=24 "$deploy/$1" 2>/dev/null
}
if [[ -f "$deploy/KorControl.exe" ]]; then
    grep -q 'level="requireAdministrator"' <<<"$(manifest KorControl.exe)" \
        || fail "KorControl.exe does not request administrator rights"
fi
if [[ -f "$deploy/KorMonitor.exe" ]]; then
    grep -q 'requireAdministrator' <<<"$(manifest KorMonitor.exe)" \
        && fail "KorMonitor.exe requests administrator rights"
fi

# Every import of every module: a DLL of the folder (plugins too load theirs from beside the
# programs) or one that every Windows has.
declare -A present
while IFS= read -r -d '' file; do
    name=$(basename "$file")
    present[${name,,}]=1
done < <(find "$deploy" -maxdepth 1 -type f -print0)
modules=0
while IFS= read -r -d '' module; do
    modules=$((modules + 1))
    relative=${module#"$deploy"/}
    dump=$($objdump -p "$module" 2>/dev/null) || { fail "$relative is not a readable PE file"; continue; }
    for dll in $(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u); do
        [[ -n "${present[$dll]:-}" ]] || is_system_dll "$dll" || fail "$relative imports $dll, which is neither in the folder nor in Windows"
    done
done < <(find "$deploy" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)

# Qt's Russian translation loads only with every catalogue it names beside it: the names are in
# its dependencies section (tag 0x96: UTF-16BE strings, each after its 32-bit length).
if [[ -f "$deploy/translations/qt_ru.qm" ]]; then
    named=$(python3 - "$deploy/translations/qt_ru.qm" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos = 16
while pos + 5 <= len(data):
    tag, length = data[pos], struct.unpack_from(">I", data, pos + 1)[0]
    pos += 5
    if tag == 0x96:
        end, at = min(pos + length, len(data)), pos
        while at + 4 <= end:
            size = struct.unpack_from(">I", data, at)[0]
            print(data[at + 4:at + 4 + size].decode("utf-16-be"))
            at += 4 + size
    pos += length
EOF
)
    [[ -n "$named" ]] || fail "translations/qt_ru.qm names no catalogues"
    for catalogue in $named; do
        [[ -f "$deploy/translations/$catalogue.qm" ]] || fail "translations/$catalogue.qm (named by qt_ru.qm) is missing"
    done
fi

# The help file holds the pages, the style sheet and the pictures at its root, whole; the pages in
# windows-1251, the code page of the help's language, which they declare.
if [[ -f "$deploy/Korvan.chm" ]]; then
    if listing=$("$here/chm-list.py" "$deploy/Korvan.chm"); then
        pages=(index.htm kormonitor.htm kormonitor-history.htm korquery.htm korcontrol.htm support.htm help.css)
        for picture in "$help_source"/img/*.png; do
            pages+=("img/$(basename "$picture")")
        done
        for page in "${pages[@]}"; do
            [[ -f "$help_source/$page" ]] || {
                fail "no $help_source/$page"
                continue
            }
            if [[ "$page" == *.htm ]]; then
                expected=$(iconv -f UTF-8 -t WINDOWS-1251 "$help_source/$page" \
                    | sed "s/charset=utf-8/charset=windows-1251/" | wc -c)
            else
                expected=$(stat -c %s "$help_source/$page")
            fi
            grep -qxF "/$page $expected" <<<"$listing" || fail "Korvan.chm lacks /$page of $expected bytes"
        done
    else
        fail "Korvan.chm is not a readable compiled help file"
    fi
fi

# Nothing may lead back to the build machine: no qt.conf, no build path in a text file.
[[ -e "$deploy/qt.conf" ]] && fail "qt.conf in the folder"
for path in "${build_paths[@]}"; do
    while IFS= read -r file; do
        fail "${file#"$deploy"/} names $path"
    done < <(grep -rIlF -- "$path" "$deploy")
done

if [[ $failures -gt 0 ]]; then
    echo "$failures failures in $deploy"
    exit 1
fi
echo "$deploy: $modules modules, imports resolved; programs, translations and help checked"
