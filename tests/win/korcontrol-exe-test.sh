#!/usr/bin/env bash
# KorControl.exe under Wine on a virtual display, against the stand-in Manager installed as the
# Wine service "Korvan": it starts and stops the service from the dialog (the Manager's port
# answers, then no longer), its settings land in Wine's registry under HKEY_LOCAL_MACHINE, a
# changed port applied with a restart moves the running Manager to it, and a Manager whose
# version resource says 3.8.45 ends it at start with one warning box over the dialog. Settings
# that cannot be written (their keys' access lists deny it, through registry-key-access.exe)
# keep the dialog open behind the error box, OK included, and stay unsaved until a write
# succeeds; closing the dialog during a restart keeps the program until the Manager runs again.
#   korcontrol-exe-test.sh DEPLOY_DIR WINE_TEMPLATE KEY_ACCESS_EXE
# Runs inside a private network namespace (netns-run.sh): the Manager listens on its ports.
# Needs Xvfb, openbox, xdotool, xprop and python3. KOR_PICTURES_DIR, when set, gets a picture.
set -euo pipefail
deploy=$(readlink -f "$1")
template=$(readlink -f "$2")
key_access=$(readlink -f "$3")
here=$(cd "$(dirname "$0")" && pwd)
title='^Управление Менеджером защиты Korvan$'
port=15655

# shellcheck source=tests/win/wine-desktop.sh
source "$here/wine-desktop.sh"
wine_desktop "$template"
# The programs in a folder of their own whose name has a space, as under Program Files.
app="$scratch/Korvan Tools"
cp -a "$deploy" "$app"

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
window_count() { windows "$title" | grep -c . || true; }
# The dialog is at least 425 x 325; a message box is lower. (Wine gives an unowned box the same
# window type as the dialog.)
is_dialog() { [[ $(xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p') -ge 325 ]]; }
has_windows() { [[ $(window_count) -ge "$1" ]]; }
no_window() { [[ $(window_count) -eq 0 ]]; }
not_answering() { ! answers; }
shown() { windows "$title" | grep -qx "$1"; }
not_shown() { ! shown "$1"; }
# other_window: the visible window of the title that is not the dialog
other_window() { windows "$title" | grep -vx "$window" | head -1; }
# answer_box KEY: presses KEY in the box over the dialog and waits until the box is gone
answer_box() {
    local box
    box=$(other_window)
    [[ -n "$box" ]] || fail "no box over the dialog"
    press "$box" "$1"
    wait_for "the box over the dialog did not close" not_shown "$box"
}
registry_port() {
    "$wine" reg query 'HKLM\Software\Quenmark\Korvan' /s 2>/dev/null | tr -d '\r' \
        | sed -n 's/.*TcpPort.*REG_DWORD.*0x\([0-9a-f]*\).*/\1/p' | head -1
}
# The Manager's settings keys: read only, or every right again (both let the access list change).
settings_unwritable() { "$wine" "$key_access" 'Software\Quenmark\Korvan' 'D:(A;;KRWD;;;WD)' || fail "cannot lock the settings"; }
settings_writable() { "$wine" "$key_access" 'Software\Quenmark\Korvan' 'D:(A;;KA;;;WD)' || fail "cannot unlock the settings"; }
# The dialog shows at once; the service's state, and with it the button that has the keyboard,
# follows a moment later.
await_first_state() { sleep 1; }

# start_control: KorControl.exe in the background; control_pid
start_control() {
    (cd "$app" && exec "$wine" KorControl.exe) >/dev/null 2>&1 &
    control_pid=$!
}
press() { kor_press "$@"; }
ended() { ! kill -0 "$control_pid" 2>/dev/null; }

install_service() { # executable
    (cd "$app" && "$wine" "$1" --install-service --tcp-port "$port" --broadcast-port $((port + 1))) >/dev/null 2>&1 \
        || fail "cannot install $1 as the service"
}
remove_service() { (cd "$app" && "$wine" manager-sim.exe --remove-service) >"$scratch/remove.log" 2>&1 || true; }
# What manager-sim said when it last removed the service, for a failure's message.
removal_said() { tr -d '\r' <"$scratch/remove.log" 2>/dev/null || true; }

echo "--- start and stop from the dialog"
install_service manager-sim.exe
start_control
wait_for "KorControl's window did not appear" has_windows 1
window=$(windows "$title" | head -1)
is_dialog "$window" || fail "KorControl's first window is not its dialog"
await_first_state
# Stopped: the start button has the focus.
press "$window" space
wait_for "the Manager did not start" answers
if [[ -n "${KOR_PICTURES_DIR:-}" ]]; then
    sleep 1
    kor_screenshot "$window" "$KOR_PICTURES_DIR/korcontrol-wine-running.png" picture || true
fi
# Running: the stop button has the focus.
sleep 1
press "$window" space
wait_for "the Manager did not stop" not_answering
press "$window" Escape
wait_for "KorControl did not end" ended
wait "$control_pid" || fail "KorControl ended with $?"

echo "--- the settings in Wine's registry"
# What KorControl wrote (the defaults, as nothing was stored), read through Wine's own registry tool.
settings=$("$wine" reg query 'HKLM\Software\Quenmark\Korvan' /s 2>/dev/null | tr -d '\r')
grep -q 'TcpPort.*REG_DWORD.*0x15b3' <<<"$settings" || fail "no Manager settings under HKEY_LOCAL_MACHINE: $settings"
grep -q 'SearchPort.*REG_DWORD.*0x56ce' <<<"$settings" || fail "the monitoring group was not written"

echo "--- a restart from the dialog after a changed port"
remove_service
# Network service on, so that the port fields take input; the service reads the registry at
# each start (no port option this time).
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' <<REG; } | iconv -f UTF-8 -t UTF-16LE > "$scratch/service.reg"
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Quenmark\Korvan\Менеджер защиты\Service]
"Enabled"=dword:00000001
"TcpPort"=dword:$(printf %08x $port)
REG
"$wine" reg import "$scratch/service.reg" >/dev/null 2>&1 || fail "cannot import the service settings"
(cd "$app" && "$wine" manager-sim.exe --install-service) >"$scratch/install.log" 2>&1 \
    || fail "cannot install the service without a port option: $(tr -d '\r' <"$scratch/install.log") (the removal before: $(removal_said))"
new_port=$((port + 10))
new_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$new_port") 2>/dev/null; }
start_control
wait_for "KorControl's window did not appear" has_windows 1
window=$(windows "$title" | head -1)
await_first_state
press "$window" space
wait_for "the Manager did not start on its stored port" answers
sleep 1
# From the stop button, five steps on is the service port; with monitoring off, five more is
# Apply. The restart question's default answer is "Да".
press "$window" Tab Tab Tab Tab Tab ctrl+a
xdotool type "$new_port"
press "$window" Tab Tab Tab Tab Tab space
wait_for "no restart question after Apply" has_windows 2
answer_box Return
wait_for "the Manager did not come back on the new port" new_answers
answers && fail "the Manager still answers on the old port after the restart"
settings=$("$wine" reg query 'HKLM\Software\Quenmark\Korvan' /s 2>/dev/null | tr -d '\r')
grep -q "TcpPort.*REG_DWORD.*0x$(printf %x $new_port)" <<<"$settings" || fail "the new port is not in the registry: $settings"
if [[ -n "${KOR_PICTURES_DIR:-}" ]]; then
    sleep 1
    kor_screenshot "$window" "$KOR_PICTURES_DIR/korcontrol-wine-restarted.png" picture || true
fi
press "$window" Escape
wait_for "KorControl did not end" ended
wait "$control_pid" || fail "KorControl ended with $?"

echo "--- settings that cannot be written"
# The Manager still runs on new_port from the restart above.
settings_unwritable
start_control
wait_for "KorControl's window did not appear" has_windows 1
window=$(windows "$title" | head -1)
await_first_state
# Running: the stop button has the focus; eight steps on is OK. Nothing was edited, so OK only
# writes the settings again: it fails, the error box comes over the dialog, and the dialog
# stays with the program behind it.
press "$window" Tab Tab Tab Tab Tab Tab Tab Tab space
wait_for "no error box after OK with unwritable settings" has_windows 2
answer_box Return
sleep 0.5
ended && fail "KorControl ended after a failed write from OK"
shown "$window" || fail "the dialog closed although its settings were not written"
# Back to the service port (three steps before OK), a new one, Apply (five steps on) without
# a restart ("Нет" is the question's Escape): the write fails again.
locked_port=$((port + 20))
press "$window" shift+Tab shift+Tab shift+Tab ctrl+a
xdotool type "$locked_port"
press "$window" Tab Tab Tab Tab Tab space
wait_for "no restart question after Apply" has_windows 2
answer_box Escape
wait_for "no error box after Apply with unwritable settings" has_windows 2
answer_box Return
[[ $(registry_port) == "$(printf %x $new_port)" ]] || fail "the registry changed although the write failed"
# With the rights back, Apply (it still has the focus) is the first write of the new port: the
# Manager runs on another one, so the restart question comes again.
settings_writable
press "$window" space
wait_for "no restart question when the settings were at last written" has_windows 2
answer_box Escape
sleep 0.5
[[ $(window_count) -eq 1 ]] || fail "a box came after the successful write"
[[ $(registry_port) == "$(printf %x $locked_port)" ]] || fail "the new port is not in the registry: $(registry_port)"
press "$window" Escape
wait_for "KorControl did not end" ended
wait "$control_pid" || fail "KorControl ended with $?"

echo "--- the dialog closed during a restart"
remove_service
# A Manager that stays start-pending for 6 s, on the port stored above: time enough to close the
# dialog while the restart runs, even on a loaded machine.
(cd "$app" && "$wine" manager-sim.exe --install-service --fault service-start-delay=6000) >/dev/null 2>&1 \
    || fail "cannot install the slow service"
port=$locked_port
start_control
wait_for "KorControl's window did not appear" has_windows 1
window=$(windows "$title" | head -1)
await_first_state
press "$window" space
wait_for "the slow Manager did not start" answers
sleep 1
# Running: the stop button has the focus, the restart button is the next.
press "$window" Tab space
wait_for "the restart did not stop the Manager" not_answering
press "$window" Escape
wait_for "the dialog did not close during the restart" no_window
ended && fail "KorControl ended before the restart finished"
wait_for "KorControl did not end after the restart" ended
wait "$control_pid" || fail "KorControl ended with $? after the restart"
answers || fail "the Manager does not run after the restart the closed dialog waited for"

echo "--- a Manager of another version"
remove_service
# The build number of the version resource's product version (VS_FIXEDFILEINFO) made 45.
python3 - "$app/manager-sim.exe" "$app/manager-3845.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(struct.pack("<I", 0xFEEF04BD))
assert at >= 0, "no version resource"
ms, ls = struct.unpack_from("<II", data, at + 16)
assert (ms, ls >> 16) == ((3 << 16) | 8, 44), "unexpected version"
struct.pack_into("<I", data, at + 20, (45 << 16) | (ls & 0xFFFF))
open(sys.argv[2], "wb").write(data)
PY
install_service manager-3845.exe
start_control
# The dialog, and the warning box over it.
wait_for "no warning box appeared" has_windows 2
box=""
for shown in $(windows "$title"); do
    is_dialog "$shown" || box=$shown
done
[[ -n "$box" ]] || fail "no warning box among the windows"
sleep 0.5
[[ $(window_count) -eq 2 ]] || fail "more than the dialog and the warning box appeared"
press "$box" Return
wait_for "KorControl did not end after the warning" ended
wait "$control_pid" || fail "KorControl ended with $? after the warning"
no_window || fail "a window is left"
remove_service
echo "PASS"
