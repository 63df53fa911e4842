#!/usr/bin/env python3
"""check-package.py PACKAGE...

Checks the tables of built installer packages (msitools' msiinfo export) for what Windows
Installer on a machine with User Account Control needs, none of which Wine's msiexec shows:
Drivemate's actions deferred, without impersonation and in the execute script, with their
conditions; the major upgrade (Upgrade table, RemoveExistingProducts, the refusal to install over
a newer version in Russian); no stand-in Manager and no drivemate.dll among the installed files;
the shortcuts' names in the "short|long" form. Prints every failure; exits 1 when there was one.
"""

import re
import subprocess
import sys

# CustomAction types (msidbCustomActionType...).
DLL_FROM_BINARY = 1
PROPERTY_FROM_FORMATTED = 51
CONTINUE = 0x40  # the result is ignored
IN_SCRIPT = 0x400  # deferred
ROLLBACK = 0x100
COMMIT = 0x200
NO_IMPERSONATE = 0x800

# Upgrade attributes (msidbUpgradeAttributes...).
ONLY_DETECT = 0x2
VERSION_MIN_INCLUSIVE = 0x100
VERSION_MAX_INCLUSIVE = 0x200

failures = []


def fail(package, text):
    failures.append("%s: %s" % (package, text))


def table(package, name):
    """The rows of a table as dictionaries by column name ([] when the table is missing)."""
    result = subprocess.run(["msiinfo", "export", package, name], capture_output=True)
    if result.returncode != 0:
        return []
    # msiinfo writes the texts in UTF-8, whatever the database's code page.
    lines = result.stdout.decode("utf-8").split("\r\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def by_key(rows, key):
    return {row[key]: row for row in rows}


def check_actions(package, actions, sequence):
    for action, entry in (("InstallGuardantDriver", "i"), ("RemoveGuardantDriver", "u")):
        row = actions.get(action)
        if row is None:
            fail(package, "no custom action %s" % action)
            continue
        kind = int(row["Type"])
        if kind & 0x3F != DLL_FROM_BINARY or row["Source"] != "Drivemate" or row["Target"] != entry:
            fail(package, "%s is not Drivemate's %s from the Binary table: %s" % (action, entry, row))
        if not kind & IN_SCRIPT or kind & (ROLLBACK | COMMIT):
            fail(package, "%s is not a deferred action (type %d)" % (action, kind))
        if not kind & NO_IMPERSONATE:
            fail(package, "%s runs impersonating the starting user (type %d)" % (action, kind))
        if not kind & CONTINUE:
            fail(package, "%s's result ends the installation (type %d)" % (action, kind))
    data = actions.get("InstallGuardantDriverData")
    if (data is None or int(data["Type"]) & 0x3F != PROPERTY_FROM_FORMATTED
            or data["Source"] != "InstallGuardantDriver" or data["Target"] != "[ProductName]"):
        fail(package, "the product's name is not InstallGuardantDriver's data: %s" % data)

    def place(action):
        row = sequence.get(action)
        return int(row["Sequence"]) if row else None

    initialize, finalize = place("InstallInitialize"), place("InstallFinalize")
    expected = {
        "RemoveGuardantDriver": 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE',
        "InstallGuardantDriverData": 'NOT (REMOVE~="ALL")',
        "InstallGuardantDriver": 'NOT (REMOVE~="ALL")',
    }
    for action, condition in expected.items():
        at = place(action)
        if at is None:
            fail(package, "%s is not in the execute sequence" % action)
            continue
        if initialize is None or finalize is None or not initialize < at < finalize:
            fail(package, "%s (%d) is not between InstallInitialize and InstallFinalize" % (action, at))
        if sequence[action]["Condition"] != condition:
            fail(package, "%s's condition is '%s', expected '%s'" % (action, sequence[action]["Condition"], condition))
    data_at, install_at, files_at = place("InstallGuardantDriverData"), place("InstallGuardantDriver"), place(
        "InstallFiles")
    if None not in (data_at, install_at, files_at) and not (files_at < install_at and data_at < install_at):
        fail(package, "InstallGuardantDriver does not follow InstallFiles and its data")


def check_upgrade(package, properties, sequence):
    version = properties.get("ProductVersion", {}).get("Value")
    code = properties.get("UpgradeCode", {}).get("Value")
    rows = by_key(table(package, "Upgrade"), "ActionProperty")
    older = rows.get("WIX_UPGRADE_DETECTED")
    if (older is None or older["UpgradeCode"] != code or older["VersionMin"] != "" or older["VersionMax"] != version
            or int(older["Attributes"]) & (ONLY_DETECT | VERSION_MAX_INCLUSIVE)):
        fail(package, "no Upgrade row that removes every older version (below %s): %s" % (version, older))
    newer = rows.get("WIX_DOWNGRADE_DETECTED")
    if (newer is None or newer["UpgradeCode"] != code or newer["VersionMin"] != version or newer["VersionMax"] != ""
            or not int(newer["Attributes"]) & ONLY_DETECT or int(newer["Attributes"]) & VERSION_MIN_INCLUSIVE):
        fail(package, "no Upgrade row that detects a newer version (above %s): %s" % (version, newer))
    secure = properties.get("SecureCustomProperties", {}).get("Value", "").split(";")
    for name in ("WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"):
        if name not in secure:
            fail(package, "%s is not a secure property" % name)
    order = [sequence.get(name) for name in ("FindRelatedProducts", "LaunchConditions", "InstallValidate",
                                             "RemoveExistingProducts", "InstallInitialize")]
    if None in order or sorted(order, key=lambda row: int(row["Sequence"])) != order:
        fail(package, "RemoveExistingProducts is not between InstallValidate and InstallInitialize, after the "
             "search for related products and the launch conditions")
    conditions = by_key(table(package, "LaunchCondition"), "Condition")
    refusal = conditions.get("NOT WIX_DOWNGRADE_DETECTED", {}).get("Description", "")
    if "Уже установлена более новая версия [ProductName]" not in refusal:
        fail(package, "installing over a newer version is not refused in Russian: '%s'" % refusal)
    repair = sequence.get("RepairWhenInstalled")
    if repair is None or int(repair["Sequence"]) >= int(sequence["CostInitialize"]["Sequence"]):
        fail(package, "starting the installed version's package again is no repair (RepairWhenInstalled)")


def check_files(package):
    for row in table(package, "File"):
        name = row["FileName"].split("|")[-1].lower()
        if name in ("manager-sim.exe", "drivemate.dll"):
            fail(package, "the package installs %s" % name)


SHORT_NAME = re.compile(r"^[A-Za-z0-9_~!#$%&'()@^`{}-]{1,8}(\.[A-Za-z0-9_~!#$%&'()@^`{}-]{1,3})?$")


def check_shortcuts(package):
    shortcuts = table(package, "Shortcut")
    if len(shortcuts) != 2:
        fail(package, "%d shortcuts, expected 2" % len(shortcuts))
    for row in shortcuts:
        parts = row["Name"].split("|")
        if len(parts) != 2 or not SHORT_NAME.match(parts[0]) or not parts[1]:
            fail(package, "shortcut %s: name '%s' is not in the form short|long" % (row["Shortcut"], row["Name"]))


def main():
    if len(sys.argv) < 2:
        print("usage: check-package.py PACKAGE...", file=sys.stderr)
        return 2
    for package in sys.argv[1:]:
        actions = by_key(table(package, "CustomAction"), "Action")
        sequence = by_key(table(package, "InstallExecuteSequence"), "Action")
        properties = by_key(table(package, "Property"), "Property")
        if not sequence or not properties:
            fail(package, "not an installer package msiinfo can read")
            continue
        check_actions(package, actions, sequence)
        check_upgrade(package, properties, sequence)
        check_files(package)
        check_shortcuts(package)
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("%d packages checked" % (len(sys.argv) - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
