#pragma once

// Runs the korquery program of the build (KORQUERY_PATH) for a test and keeps what it said.

#include "generated/TestPrograms.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct KorqueryRun {
    int status = -1; ///< -1 when it crashed or did not end
    QString out;
    QString err;
};

/// korquery with `arguments`; a search of a few seconds, its final queries and the teardown
/// take far less than the minute it is given.
inline KorqueryRun Korquery(
    const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KORQUERY_PATH), arguments);
    KorqueryRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(2000);
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
