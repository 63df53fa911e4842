#!/usr/bin/env bash
# korquery.exe from the deployment folder under Wine, with the SQLite driver the folder carries
# (no Qt plugin directory of the build machine in reach): --record adds samples of a stand-in
# Manager (Windows build) to a history file, to a named one and to the user's own in
# %LOCALAPPDATA%, and --report reads them back as CSV; a foreign file gives status 65.
#   korquery-history-exe-test.sh DEPLOY_DIR WINE_TEMPLATE
# Runs inside a private network namespace (netns-run.sh): the Manager listens on its ports.
set -euo pipefail
deploy=$(readlink -f "$1")
template=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
port=15671
# shellcheck source=tests/support/lib.sh
source "$here/../support/lib.sh"
kor_in_private_netns || { echo "FAIL: run this through netns-run.sh" >&2; exit 1; }

# shellcheck source=tests/win/wine-desktop.sh
source "$here/wine-desktop.sh"
wine_desktop "$template"
unset QT_PLUGIN_PATH
app="$scratch/Korvan Tools"
cp -a "$deploy" "$app"

listening() { ss -ltn "sport = :$1" | grep -q LISTEN; }
(cd "$app" && exec "$wine" manager-sim.exe --tcp-port $port --no-shared-block --clients 6 --seed 4) >/dev/null 2>&1 &
wait_for "the stand-in did not start" listening $port

korquery() { (cd "$app" && "$wine" korquery.exe "$@" 2>"$scratch/err.txt" | tr -d '\r'); }
history='C:\users\Public\history.sqlite'
for round in 1 2; do
    out=$(korquery --record --history "$history" 127.0.0.1 $port) || fail "--record (round $round): $(cat "$scratch/err.txt")"
    [[ -z "$out" ]] || fail "--record printed: $out"
done
csv=$(korquery --report --history "$history" --csv) || fail "--report: $(cat "$scratch/err.txt")"
header=$(head -n 1 <<<"$csv")
[[ "$header" == "managerIdentity,managerAddress,managerPort,application,periodStart,peakClients,peakTime,distinctUsers,samples" ]] ||
    fail "CSV header: $header"
rows=$(tail -n +2 <<<"$csv" | grep -c . || true)
((rows >= 1)) || fail "no report rows: $csv"
# Every row: this Manager, both samples of the day.
tail -n +2 <<<"$csv" | python3 -c '
import csv, sys
for row in csv.reader(sys.stdin):
    assert row[1] == "127.0.0.1" and row[2] == sys.argv[1] and row[8] == "2", row
    assert int(row[5]) >= 1 and int(row[7]) >= 1, row
' $port || fail "report rows: $csv"

# The user's own history file, the one KorMonitor keeps.
korquery --record 127.0.0.1 $port >/dev/null || fail "--record to the user's file: $(cat "$scratch/err.txt")"
own=$(find "$WINEPREFIX/drive_c/users" -path '*/Quenmark/Korvan/KorMonitor/history.sqlite' | head -n 1)
[[ -n "$own" && "$own" == *"AppData/Local/"* ]] || fail "no history file in the user's local application data"
korquery --report --json >/dev/null || fail "--report of the user's file: $(cat "$scratch/err.txt")"

echo "not a history file" >"$WINEPREFIX/drive_c/users/Public/notes.txt"
status=0
korquery --report --history 'C:\users\Public\notes.txt' >/dev/null || status=$?
[[ $status == 65 ]] || fail "a foreign file: status $status, expected 65"
echo "PASS"
