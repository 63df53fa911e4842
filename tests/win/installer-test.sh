#!/usr/bin/env bash
# The installer package under Wine's msiexec, in a private prefix on a virtual display:
# installation puts the deployment folder into Program Files\Quenmark\Korvan, the two Start menu
# shortcuts, its registry values, and runs Drivemate's `i` (the stand-in vendor library records
# its calls); the installed KorMonitor.exe shows its window; removal takes all of it away again,
# runs `u`, and leaves the Manager's own settings alone. The stand-in asks for a restart on both
# actions (result -1), which must not stop either.
#   installer-test.sh PACKAGE DEPLOY_DIR WINE_TEMPLATE
# Runs only inside a private network namespace (netns-run.sh): KorMonitor broadcasts its search
# and asks the DNS. Needs Xvfb, openbox, xdotool and xprop.
set -euo pipefail
package=$(readlink -f "$1")
deploy=$(readlink -f "$2")
template=$(readlink -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/support/lib.sh
source "$here/../support/lib.sh"
kor_in_private_netns || { echo "FAIL: KorMonitor searches the network: run this through netns-run.sh" >&2; exit 1; }

# shellcheck source=tests/win/wine-desktop.sh
source "$here/wine-desktop.sh"
wine_desktop "$template"
drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/Quenmark/Korvan"
ours='HKLM\Software\Quenmark\Korvan\Installer'
manager='HKLM\Software\Quenmark\Korvan\Менеджер защиты'
monitor_link="Монитор защиты Korvan.lnk"
control_link="Управление Менеджером защиты Korvan.lnk"
# Wine takes command-line text in the locale's encoding.
reg() { LC_ALL=C.UTF-8 "$wine" reg "$@"; }

# The stand-in vendor library: its calls are recorded in C:\standin\calls.txt.
mkdir -p "$drive_c/standin"
printf 'install-reboot=1\nuninstall-reboot=1\n' > "$drive_c/standin/script.txt"
export GRDDRV_STANDIN_DIR='C:\standin'
calls="$drive_c/standin/calls.txt"
cp "$package" "$drive_c/Korvan.msi"
reg add "$manager" /v TcpPort /t REG_DWORD /d 3185 /f >/dev/null

# msiexec's exit status reaches Linux cut to 8 bits: the log and the registration tell.
"$wine" msiexec /i 'C:\Korvan.msi' /qn /l*v 'C:\install.log' || true
log="$drive_c/install.log"
[[ -f "$log" ]] || fail "msiexec wrote no log"
grep -a -q "Action ended .*: INSTALL\. Return value 1\." "$log" || fail "the installation did not succeed"
product=$(grep -a -o "Property(S): ProductCode = {[0-9A-F-]*}" "$log" | head -1 | sed 's/.*= //')
[[ -n "$product" ]] || fail "no product code in the log"
reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product" >/dev/null 2>&1 \
    || fail "the product is not registered as installed"

diff <(cd "$deploy" && find . | sort) <(cd "$installed" && find . | sort) >&2 \
    || fail "the installed files differ from the deployment folder"
diff -r "$deploy" "$installed" >/dev/null || fail "an installed file's contents differ from the deployment folder's"

menu=$(grep -a -o "Property(S): ProgramMenuFolder = .*" "$log" | head -1 | sed 's/.*= //; s/\r$//')
[[ -n "$menu" ]] || fail "no Start menu folder in the log"
menu=$("$wine" winepath -u "$menu" 2>/dev/null)Korvan
[[ -f "$menu/$monitor_link" ]] || fail "no shortcut \"$monitor_link\" in $menu"
[[ -f "$menu/$control_link" ]] || fail "no shortcut \"$control_link\" in $menu"
grep -a -q 'KorMonitor\.exe' "$menu/$monitor_link" || fail "the KorMonitor shortcut does not lead to KorMonitor.exe"
grep -a -q 'KorControl\.exe' "$menu/$control_link" || fail "the KorControl shortcut does not lead to KorControl.exe"

[[ -f "$calls" ]] && grep -q "^GrdDrvInstall " "$calls" || fail "Drivemate's i did not install the driver"
reg query "$ours" /v InstallDir >/dev/null 2>&1 || fail "no registry value of the package under $ours"

(cd "$installed" && exec "$wine" KorMonitor.exe) >/dev/null 2>&1 &
monitor=$!
has_main_window() { [[ -n "$(windows '^Монитор защиты Korvan$')" ]]; }
wait_for "the installed KorMonitor's window did not appear" has_main_window
# Closing the window only hides KorMonitor in the tray: end the prefix's processes.
"$wineserver" -k 2>/dev/null || true
wait "$monitor" 2>/dev/null || true

"$wine" msiexec /x 'C:\Korvan.msi' /qn /l*v 'C:\remove.log' || true
grep -a -q "Action ended .*: INSTALL\. Return value 1\." "$drive_c/remove.log" || fail "the removal did not succeed"
if reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product" >/dev/null 2>&1; then
    fail "the product is still registered after its removal"
fi
grep -q "^GrdDrvUnInstall " "$calls" || fail "Drivemate's u did not remove the driver"
if [[ -e "$installed" ]]; then
    find "$installed" >&2
    fail "Program Files\\Quenmark\\Korvan is left after the removal"
fi
[[ ! -e "$drive_c/Program Files/Quenmark" ]] || fail "the empty folder Program Files\\Quenmark is left after the removal"
[[ ! -e "$menu/$monitor_link" && ! -e "$menu/$control_link" ]] || fail "a shortcut is left after the removal"
[[ ! -e "$menu" ]] || fail "the Start menu folder Korvan is left after the removal"
if reg query "$ours" >/dev/null 2>&1; then
    reg query "$ours" >&2 || true
    fail "the package's registry values under $ours are left after the removal"
fi
reg query "$manager" /v TcpPort >/dev/null 2>&1 || fail "the removal deleted the Manager's settings"
echo "PASS"
