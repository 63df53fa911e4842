#pragma once

// Real readers of korquery's output: Python's csv module for CSV and promtool for the
// Prometheus text format. Each says when its program is missing, so that a test can skip.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVector>

namespace checkers {

/// Standard output and error of `program` given `input`; false when it did not run to its end.
inline bool RunWithInput(
    const QString& program, const QStringList& arguments, const QByteArray& input, int* status, QByteArray* output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    *output = process.readAllStandardOutput() + process.readAllStandardError();
    return true;
}

inline bool HavePython()
{
    return !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
}

inline bool HavePromtool()
{
    return !QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty();
}

/// The records of `csv` as Python's csv module reads them (strict RFC 4180 quoting); empty
/// when Python refused the text or is missing.
inline QVector<QStringList> ReadCsv(const QByteArray& csv)
{
    const QString script = QStringLiteral(
        "import csv, io, json, sys\n"
        "data = sys.stdin.buffer.read().decode('utf-8')\n"
        "rows = list(csv.reader(io.StringIO(data, newline=''), strict=True))\n"
        "assert all(line.endswith('\\r\\n') for line in io.StringIO(data, newline='').readlines()[-1:]), 'no CRLF'\n"
        "print(json.dumps(rows))\n");
    int status = -1;
    QByteArray output;
    QVector<QStringList> rows;
    if (!RunWithInput(QStandardPaths::findExecutable(QStringLiteral("python3")), {QStringLiteral("-c"), script}, csv,
            &status, &output)
        || status != 0)
        return rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(output).array()) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray())
            fields << field.toString();
        rows.append(fields);
    }
    return rows;
}

/// promtool's verdict on `text`: empty when it passes, else what promtool said.
inline QByteArray PromtoolComplaint(const QByteArray& text)
{
    int status = -1;
    QByteArray output;
    if (!RunWithInput(QStandardPaths::findExecutable(QStringLiteral("promtool")),
            {QStringLiteral("check"), QStringLiteral("metrics")}, text, &status, &output))
        return "promtool did not run";
    return status == 0 ? QByteArray() : output + "\n" + text;
}

} // namespace checkers
