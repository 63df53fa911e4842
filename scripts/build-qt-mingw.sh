#!/usr/bin/env bash
# Builds the Qt for MinGW that the Windows build uses, from Debian 12's own source packages
# (qtbase, and qttranslations for Qt's Russian catalogues), and packs it as
# qt-<version>-mingw64.tar.xz, ready for QT_MINGW_ARCHIVE.
#   scripts/build-qt-mingw.sh [WORKDIR]      (default: build/qt-source; the archive lands there)
# Installs what it needs with apt (as root, or through sudo), and adds deb-src entries beside
# the machine's Debian entries when there are none. The result holds Core, Gui, Widgets,
# Network, Concurrent, Sql, Test, PrintSupport and Xml, the windows, offscreen and minimal
# platforms, the image-format plugins, the SQLite driver (plugins/sqldrivers/qsqlite.dll,
# SQLite built in, from Debian's sqlite3 source), and translations/ with the Russian catalogues.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "${1:-$root/build/qt-source}" && cd "${1:-$root/build/qt-source}" && pwd)
jobs=$(nproc)
sudo=""
[[ $(id -u) -ne 0 ]] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive

step() { echo "=== $(date +%H:%M:%S) $*"; }

# 1. Tools: the MinGW cross-compilers with posix threads (std::thread needs them), the
#    source-package tools, tcl (SQLite's single-file source is made with it), and Qt's Linux
#    translation tools for the catalogues.
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev xz-utils perl python3 make tcl
          qttools5-dev-tools qttranslations5-l10n)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    step "Installing ${missing[*]}"
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# 2. The sources, from the same Debian archive as the machine's packages.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -rqs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        step "Adding deb-src entries (/etc/apt/sources.list.d/debian-src.sources)"
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    elif grep -qs '^deb ' /etc/apt/sources.list; then
        step "Adding deb-src entries (/etc/apt/sources.list.d/debian-src.list)"
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    else
        echo "No Debian package entries found to add deb-src entries beside; add them by hand." >&2
        exit 1
    fi
    $sudo apt-get update -q
fi
cd "$work"
source_dir() { ls -d "$work"/"$1"-opensource-src-*/ "$work"/"$1"-everywhere-src-*/ 2>/dev/null | head -n 1 || true; }
if [[ -z "$(source_dir qtbase)" ]]; then
    step "Fetching the source of qtbase"
    apt-get source -q qtbase-opensource-src
fi
# The catalogues' source is optional: some mirrors carry only its binary package.
if [[ -z "$(source_dir qttranslations)" ]]; then
    step "Fetching the source of qttranslations"
    apt-get source -q qttranslations-opensource-src || echo "    not available: Debian's built catalogues are used"
fi
qtbase=$(source_dir qtbase)
qttranslations=$(source_dir qttranslations)
[[ -n "$qtbase" ]] || { echo "the qtbase source was not unpacked in $work" >&2; exit 1; }
version=$(sed -n 's/^MODULE_VERSION = //p' "$qtbase/.qmake.conf")
prefix="$work/qt-$version-mingw64"

# 3. Debian's qtbase source leaves out Qt's bundled SQLite: SQLite's single-file source
#    (sqlite3.c, sqlite3.h) is made from Debian's own sqlite3 source package and put where
#    qtbase's SQLite driver expects it (-qt-sqlite builds it into qsqlite.dll).
if [[ ! -f "$qtbase/src/3rdparty/sqlite/sqlite3.c" ]]; then
    sqlite_dir() { ls -d "$work"/sqlite3-*/ 2>/dev/null | head -n 1 || true; }
    if [[ -z "$(sqlite_dir)" ]]; then
        step "Fetching the source of sqlite3"
        (cd "$work" && apt-get source -q sqlite3)
    fi
    sqlite=$(sqlite_dir)
    [[ -n "$sqlite" ]] || { echo "the sqlite3 source was not unpacked in $work" >&2; exit 1; }
    step "Making SQLite's single-file source from $sqlite"
    mkdir -p "$sqlite/bld"
    (cd "$sqlite/bld" && ../configure --disable-tcl > "$work/sqlite-configure.log" 2>&1 &&
        make sqlite3.c > "$work/sqlite-make.log" 2>&1) ||
        { tail -n 40 "$work/sqlite-configure.log" "$work/sqlite-make.log" >&2 2>/dev/null; exit 1; }
    mkdir -p "$qtbase/src/3rdparty/sqlite"
    cp "$sqlite/bld/sqlite3.c" "$sqlite/bld/sqlite3.h" "$qtbase/src/3rdparty/sqlite/"
fi

# 4. qtbase for 64-bit Windows. Debian's source leaves out the Wintab header, hence no tablet
#    events; no OpenGL, D-Bus or ICU, and the third-party libraries (SQLite too) built in.
# The posix thread model (std::thread needs it), whatever the machine's alternatives say.
mkdir -p "$work/posix-compilers"
for tool in gcc g++; do
    ln -sf "/usr/bin/x86_64-w64-mingw32-$tool-posix" "$work/posix-compilers/x86_64-w64-mingw32-$tool"
done
export PATH="$work/posix-compilers:$PATH"
step "Configuring Qt $version for MinGW-w64 into $prefix"
rm -rf "$work/qtbase-build" "$prefix"
mkdir -p "$work/qtbase-build" && cd "$work/qtbase-build"
"$qtbase/configure" -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
    -prefix "$prefix" -opensource -confirm-license -release -shared -strip \
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
    -no-sql-odbc -no-sql-psql -no-sql-mysql -sql-sqlite -qt-sqlite \
    -no-pch -no-feature-tabletevent -no-direct2d \
    > "$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; exit 1; }
step "Building qtbase with $jobs jobs (log: $work/make.log)"
make -j"$jobs" > "$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make install > "$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }

[[ -f "$prefix/plugins/sqldrivers/qsqlite.dll" ]] || { echo "qsqlite.dll was not built" >&2; exit 1; }

# 5. The Russian catalogues. Message catalogues are the same files on every system: they
#    are taken from Debian's build of qttranslations (qttranslations5-l10n), or made with
#    lrelease from its source when that was fetched. qt_ru.qm loads the module catalogues.
step "Adding the Russian catalogues"
mkdir -p "$prefix/translations"
for catalogue in qt_ru qtbase_ru qtscript_ru qtmultimedia_ru qtxmlpatterns_ru; do
    if [[ -n "$qttranslations" && -f "$qttranslations/translations/$catalogue.ts" ]]; then
        lrelease -silent "$qttranslations/translations/$catalogue.ts" -qm "$prefix/translations/$catalogue.qm"
    else
        cp /usr/share/qt5/translations/"$catalogue".qm "$prefix/translations/"
    fi
done

# 6. The archive.
step "Packing qt-$version-mingw64.tar.xz"
cd "$work"
tar -cJf "qt-$version-mingw64.tar.xz" "qt-$version-mingw64"
step "Done: $work/qt-$version-mingw64.tar.xz"
echo "Use it with: QT_MINGW_ARCHIVE=$work/qt-$version-mingw64.tar.xz ./test.sh"
