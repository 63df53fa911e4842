#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those missing (ccache
# too: the build compiles through it when present).
#   install-deps.sh [native|demo|test]   (native: build and run on Linux; demo: also what
#                                          ./run.sh uses; test: also the Windows cross-build,
#                                          Wine and the virtual display of the program tests)
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qtbase5-dev qtbase5-dev-tools zlib1g-dev iproute2 util-linux
          googletest libgtest-dev dnsmasq-base qttranslations5-l10n dbus-daemon ccache libqt5sql5-sqlite)
if [[ "${1:-native}" == "demo" || "${1:-native}" == "test" ]]; then
    packages+=(xvfb xdotool imagemagick x11-utils fonts-dejavu-core openbox)
fi
if [[ "${1:-native}" == "test" ]]; then
    packages+=(g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev xz-utils wixl msitools fp-utils icoutils
              clang libclang-rt-14-dev prometheus python3)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
