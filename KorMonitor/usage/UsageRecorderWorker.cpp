#include "KorMonitor/usage/UsageRecorderWorker.h"

#include "KorMonitor/usage/UsageSampleQueue.h"

#include <QDir>
#include <QtGlobal>

UsageRecorderWorker::UsageRecorderWorker(UsageSampleQueue* queue)
    : m_queue(queue)
{
}

UsageRecorderWorker::~UsageRecorderWorker() = default;

void UsageRecorderWorker::Open(const QString& path)
{
    m_file = std::make_unique<HistoryFile>();
    const HistoryFile::OpenResult result = m_file->Open(path);
    if (result != HistoryFile::OpenResult::Opened) {
        qWarning("usage history: %s", qPrintable(m_file->LastError()));
        const QString reason = result == HistoryFile::OpenResult::NotHistoryFile
            ? QStringLiteral("файл «%1» не является файлом истории Монитора.")
            : QStringLiteral("не удалось открыть или создать файл «%1».");
        emit Failed(QStringLiteral("История использования лицензий не записывается: ")
            + reason.arg(QDir::toNativeSeparators(path)));
        m_file.reset();
        return;
    }
    const int kept = m_file->KeptDays();
    emit Opened(kept);
    Prune();
    m_pruneTimer = new QTimer(this);
    m_pruneTimer->setInterval(kPruneIntervalMs);
    connect(m_pruneTimer, &QTimer::timeout, this, &UsageRecorderWorker::Prune);
    m_pruneTimer->start();
}

void UsageRecorderWorker::StartOnce(QTimer** timer, int intervalMs, void (UsageRecorderWorker::*slot)())
{
    if (!*timer) {
        *timer = new QTimer(this);
        (*timer)->setSingleShot(true);
        (*timer)->setInterval(intervalMs);
        connect(*timer, &QTimer::timeout, this, slot);
    }
    if (!(*timer)->isActive())
        (*timer)->start();
}

void UsageRecorderWorker::Gather()
{
    StartOnce(&m_gatherTimer, UsageSampleQueue::kGatherMs, &UsageRecorderWorker::Flush);
}

void UsageRecorderWorker::Flush()
{
    const QVector<UsageSample> samples = m_queue->Take();
    if (samples.isEmpty() || !m_file)
        return; // without a file the samples are lost: the window says why
    if (!m_file->Append(samples)) {
        if (!m_failedWrite) {
            m_failedWrite = true; // said once, until a write succeeds again
            qWarning("usage history: %s", qPrintable(m_file->LastError()));
            emit Failed(QStringLiteral("Не удалось записать историю использования лицензий в файл «%1».")
                            .arg(QDir::toNativeSeparators(m_file->Path())));
        }
        return;
    }
    m_failedWrite = false;
    m_unreported += samples.size();
    StartOnce(&m_reportTimer, kWrittenReportMs, &UsageRecorderWorker::ReportWritten);
}

void UsageRecorderWorker::ReportWritten()
{
    if (m_unreported == 0)
        return;
    const int count = m_unreported;
    m_unreported = 0;
    emit SamplesWritten(count);
}

void UsageRecorderWorker::RunReport(int request, const ReportQuery& query)
{
    // Samples waiting go in first, so that the answer includes everything recorded so far.
    Flush();
    QVector<ReportRow> rows;
    QVector<HistoryManager> managers;
    if (m_file) {
        rows = m_file->Report(query);
        managers = m_file->Managers();
    }
    emit ReportReady(request, rows, managers);
}

void UsageRecorderWorker::ApplyKeptDays(int days)
{
    if (!m_file)
        return;
    if (!m_file->SetKeptDays(days)) {
        qWarning("usage history: %s", qPrintable(m_file->LastError()));
        emit Failed(QStringLiteral("Не удалось сохранить срок хранения истории в файле «%1».")
                        .arg(QDir::toNativeSeparators(m_file->Path())));
        return;
    }
    Prune();
}

void UsageRecorderWorker::Prune()
{
    if (m_file)
        m_file->RemoveOlderThan(m_file->KeptDays());
}

void UsageRecorderWorker::Close()
{
    Flush();
    ReportWritten();
    delete m_pruneTimer; // a timer is stopped on its own thread
    m_pruneTimer = nullptr;
    delete m_reportTimer;
    m_reportTimer = nullptr;
    delete m_gatherTimer;
    m_gatherTimer = nullptr;
    m_file.reset();
}
