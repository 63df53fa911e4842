#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// One service unit as the stand-in reads it from its unit file: the [Unit] and [Service] settings
/// that a simple service uses, with systemd's syntax (sections, comments, continued lines,
/// quoting, escapes and specifiers in ExecStart=).
struct UnitConfig {
    QString loadState = QStringLiteral("not-found"); ///< loaded, not-found, masked or bad-setting
    QString loadError; ///< why it is not loaded, for the log
    QString fragmentPath; ///< the unit file, when there is one
    QString description;
    QString type = QStringLiteral("simple"); ///< simple, exec or notify (active once the service sends READY=1)
    QStringList execStart; ///< the command's words (unquoted, specifiers expanded); [0] is the program
    bool ignoreFailure = false; ///< the "-" prefix: a failing exit status counts as success
    QStringList environment; ///< NAME=VALUE assignments of Environment=, in order
    qint64 timeoutStopMs = 90000; ///< TimeoutStopSec=; -1 for infinity
    QString restart = QStringLiteral("no"); ///< Restart=
    qint64 restartMs = 100; ///< RestartSec=

    /// Reads `unitName` from `unitDir`. A missing file gives "not-found"; an empty file or a link to
    /// /dev/null "masked"; a setting the stand-in cannot run "bad-setting" (with loadError).
    static UnitConfig Load(const QString& unitDir, const QString& unitName);
};

/// Splits a command line into words as systemd does: blanks separate, single and double quotes
/// group, C-style escapes (\n, \t, \s, \\, \", \', \xNN ...). False with `error` on a bad escape or
/// an open quote.
bool SplitCommandLine(const QString& text, QStringList* words, QString* error);

/// The environment variables in command words, as systemd expands them when it starts the
/// command: a word that is exactly $NAME becomes the words of the value (none when unset), ${NAME}
/// inside a word the value itself, $$ a dollar.
QStringList ExpandEnvironment(const QStringList& words, const QProcessEnvironment& environment);

/// Whether `name` is a valid unit name (systemd's characters, at most 255, a type suffix).
bool IsValidUnitName(const QString& name);
