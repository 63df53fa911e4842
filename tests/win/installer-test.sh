#!/usr/bin/env bash
# The installer package under Wine's msiexec, in a private prefix on a virtual display:
# installation puts the deployment folder (less the stand-in Manager and drivemate.dll) into
# Program Files\Quenmark\Korvan, the two Start menu shortcuts, its registry values, and runs
# Drivemate's `i` (the stand-in vendor library records its calls), which asks for a restart that
# the installer then reports; the installed KorMonitor.exe shows its window. The next version
# (NEXT_PACKAGE) replaces it: one product left, its files and the Manager's settings kept, and the
# vendor's failing update shown as a warning (the removal an upgrade performs, made as Windows
# makes it, keeps the driver: no `u`); the older version is refused
# over it; starting the same version again repairs it. Removal takes all of it away again, runs
# `u`, and leaves the Manager's own settings alone. The stand-in's restart requests (result -1)
# stop nothing.
#   installer-test.sh PACKAGE DEPLOY_DIR WINE_TEMPLATE NEXT_PACKAGE
# Runs only inside a private network namespace (netns-run.sh): KorMonitor broadcasts its search
# and asks the DNS. Needs Xvfb, openbox, xdotool and xprop.
set -euo pipefail
package=$(readlink -f "$1")
deploy=$(readlink -f "$2")
template=$(readlink -m "$3")
next_package=$(readlink -f "$4")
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
cp "$next_package" "$drive_c/KorvanNext.msi"
reg add "$manager" /v TcpPort /t REG_DWORD /d 3185 /f >/dev/null
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# msiexec PACKAGE_AND_OPTIONS... LOG: runs msiexec quietly, without restarting, logging into C:\LOG;
# its exit status in `status`. That reaches Linux cut to 8 bits: the log and the registration tell
# the rest.
msiexec() {
    local log=${*: -1}
    status=0
    "$wine" msiexec "${@:1:$#-1}" /qn /norestart /l*v "C:\\$log" || status=$?
    [[ -f "$drive_c/$log" ]] || fail "msiexec wrote no log $log"
}
restart_required=$((3010 % 256)) # ERROR_SUCCESS_REBOOT_REQUIRED
succeeded() { grep -a -q "Action ended .*: INSTALL\. Return value 1\." "$drive_c/$1"; }
product_code() { grep -a -o "Property(S): ProductCode = {[0-9A-F-]*}" "$drive_c/$1" | head -1 | sed 's/.*= //'; }
registered() { reg query "$uninstall_key\\$1" >/dev/null 2>&1; }
# The products of ours registered as installed.
our_products() {
    reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | grep -a -c '^ *DisplayName *REG_SZ *Korvan$' || true
}
# The files the package installs: the folder without the stand-in Manager and drivemate.dll.
expected_files() { (cd "$deploy" && find . | grep -v -x -e './manager-sim.exe' -e './drivemate.dll' | sort); }
check_installed_files() {
    diff <(expected_files) <(cd "$installed" && find . | sort) >&2 \
        || fail "the installed files differ from the deployment folder's (less the stand-in and drivemate.dll)"
    diff -r -x manager-sim.exe -x drivemate.dll "$deploy" "$installed" >/dev/null \
        || fail "an installed file's contents differ from the deployment folder's"
}

msiexec /i 'C:\Korvan.msi' install.log
log="$drive_c/install.log"
succeeded install.log || fail "the installation did not succeed"
product=$(product_code install.log)
[[ -n "$product" ]] || fail "no product code in the log"
registered "$product" || fail "the product is not registered as installed"
# The driver's restart reaches the installer, which asks for it at the end.
[[ $status == "$restart_required" ]] || fail "the installation ended with $status, not with its restart request (3010)"
check_installed_files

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

# The removal an upgrade performs keeps the driver. Windows Installer gives the older product's
# removal the property UPGRADINGPRODUCTCODE (the newer product's code); Wine 8's
# RemoveExistingProducts removes with "REMOVE=ALL" alone, so under Wine the upgrade itself runs `u`.
# That removal is made here as Windows makes it, and the older version installed again.
next_code=$(msiinfo export "$next_package" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
[[ -n "$next_code" ]] || fail "no product code in $next_package"
: > "$calls"
msiexec /x 'C:\Korvan.msi' "UPGRADINGPRODUCTCODE=$next_code" upgrade-removal.log
succeeded upgrade-removal.log || fail "the removal for an upgrade did not succeed"
! registered "$product" || fail "the product is still registered after its removal for an upgrade"
! grep -q "^GrdDrvUnInstall " "$calls" || fail "the removal for an upgrade removed the driver (Drivemate's u ran)"
reg query "$manager" /v TcpPort >/dev/null 2>&1 || fail "the removal for an upgrade deleted the Manager's settings"
msiexec /i 'C:\Korvan.msi' reinstall.log
succeeded reinstall.log && registered "$product" || fail "the older version could not be installed again"

# The next version over it, with an older driver installed whose update the vendor's library
# refuses: the upgrade removes the older product.
printf 'installed=1\nversion=0x600\ninstall-result=5\n' >> "$drive_c/standin/script.txt"
: > "$calls"
msiexec /i 'C:\KorvanNext.msi' upgrade.log
succeeded upgrade.log || fail "the upgrade did not succeed"
next_product=$(product_code upgrade.log)
[[ -n "$next_product" && "$next_product" != "$product" ]] || fail "the next version has no product code of its own"
registered "$next_product" || fail "the next version is not registered as installed"
! registered "$product" || fail "the older version is still registered after the upgrade"
[[ "$(our_products)" == 1 ]] || fail "$(our_products) products named Korvan registered after the upgrade, expected 1"
check_installed_files
reg query "$manager" /v TcpPort >/dev/null 2>&1 || fail "the upgrade deleted the Manager's settings"
grep -q "^GrdDrvInstall " "$calls" || fail "Drivemate's i did not update the older driver during the upgrade"
# The failed update reaches the user as a warning with the product's name (the log loses the
# Cyrillic under Wine's default code page): a line of its own (not an INFO line "1: ...") while the
# action runs.
awk '/Action start .*: InstallGuardantDriver\./ { on = 1; next } /^Action ended/ { on = 0 }
     on && !/^1: / && /Setup\.exe .*Korvan\./ { found = 1 } END { exit !found }' "$drive_c/upgrade.log" \
    || fail "the upgrade's log shows no warning of the failed driver update"

# The older version over the newer one is refused, and changes nothing.
printf 'installed=1\nversion=0x700\nbuild=215\n' > "$drive_c/standin/script.txt"
: > "$calls"
msiexec /i 'C:\Korvan.msi' downgrade.log
! succeeded downgrade.log || fail "the older version was installed over the newer one"
# Refused by the launch condition on the newer product found (ERROR_INSTALL_FAILURE).
[[ $status == $((1603 % 256)) ]] && grep -a -q -F "Property(S): WIX_DOWNGRADE_DETECTED = $next_product" \
    "$drive_c/downgrade.log" || fail "the older version was not refused for the newer one found (status $status)"
registered "$next_product" && ! registered "$product" || fail "the refused older version changed what is registered"
[[ ! -s "$calls" ]] || fail "the refused installation ran Drivemate: $(cat "$calls")"
check_installed_files

# The same version again is a repair: a lost file comes back, and `i` checks the driver.
rm "$installed/Korvan.chm"
msiexec /i 'C:\KorvanNext.msi' repair.log
succeeded repair.log || fail "starting the installed version again did not succeed"
[[ -f "$installed/Korvan.chm" ]] || fail "starting the installed version again did not repair it"
grep -q "^GrdDrvIsInstalled" "$calls" || fail "the repair did not run Drivemate's i"
[[ "$(our_products)" == 1 ]] || fail "$(our_products) products named Korvan registered after the repair, expected 1"

msiexec /x 'C:\KorvanNext.msi' remove.log
succeeded remove.log || fail "the removal did not succeed"
! registered "$next_product" || fail "the product is still registered after its removal"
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
