#include "history/HistoryFile.h"

#include <QDir>
#include <QStandardPaths>

struct HistoryFile::Private {
    QString path;
    bool open = false;
    int keptDays = kDefaultKeptDays;
};

HistoryFile::HistoryFile() : d(new Private) {}
HistoryFile::~HistoryFile() { delete d; }

QString HistoryFile::DefaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quenmark/Korvan/KorMonitor/history.sqlite"));
}

HistoryFile::OpenResult HistoryFile::Open(const QString& path, bool)
{
    d->path = path;
    d->open = true;
    return OpenResult::Opened;
}
bool HistoryFile::IsOpen() const { return d->open; }
void HistoryFile::Close() { d->open = false; }
QString HistoryFile::Path() const { return d->path; }
QString HistoryFile::LastError() const { return {}; }
bool HistoryFile::Append(const UsageSample&) { return d->open; }
bool HistoryFile::Append(const QVector<UsageSample>&) { return d->open; }
QVector<ReportRow> HistoryFile::Report(const ReportQuery&) const { return {}; }
QVector<HistoryManager> HistoryFile::Managers() const { return {}; }
int HistoryFile::KeptDays() const { return d->keptDays; }
bool HistoryFile::SetKeptDays(int days)
{
    d->keptDays = days;
    return true;
}
bool HistoryFile::RemoveOlderThan(int) { return d->open; }
