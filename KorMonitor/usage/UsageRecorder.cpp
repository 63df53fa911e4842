#include "KorMonitor/usage/UsageRecorder.h"

#include "KorMonitor/usage/UsageRecorderWorker.h"
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/history/SampleClients.h"

#include <QMetaObject>

UsageRecorder::UsageRecorder(const QString& path, QObject* parent)
    : QObject(parent)
    , m_path(path)
    , m_worker(new UsageRecorderWorker(this))
{
    qRegisterMetaType<QVector<ReportRow>>();
    qRegisterMetaType<QVector<HistoryManager>>();
    m_clock.start();
    m_thread.setObjectName(QStringLiteral("usage history"));
    m_worker->moveToThread(&m_thread);
}

UsageRecorder::~UsageRecorder()
{
    if (m_thread.isRunning()) {
        // The samples still waiting are written, and the file is closed on the thread that
        // opened it; then the thread ends and is joined.
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker] { worker->Close(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    delete m_worker;
}

void UsageRecorder::Start()
{
    if (m_thread.isRunning())
        return;
    m_thread.start(QThread::LowPriority);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, path = m_path] { worker->Open(path); });
}

void UsageRecorder::RecordClients(const QByteArray& identity, const QString& address, quint16 port,
    const QVector<CClientRecord>& clients, const QDateTime& timeUtc)
{
    UsageSample sample;
    sample.managerIdentity = identity;
    sample.managerAddress = address;
    sample.managerPort = port;
    sample.time = timeUtc;
    SampleClients counted;
    for (const CClientRecord& client : clients)
        counted.Add(client.GetApplication(), client.GetUserId());
    sample.clients = counted.Take();
    Record(std::move(sample));
}

void UsageRecorder::Record(UsageSample sample)
{
    bool gather = false;
    bool flush = false;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (m_pending.size() >= kMaxPending) {
            ++m_dropped;
            return;
        }
        const qint64 now = m_clock.elapsed();
        const auto last = m_lastSampleMs.find(sample.ManagerKey());
        const bool soon = last == m_lastSampleMs.end() || now - last.value() < kSoonMs;
        if (last == m_lastSampleMs.end())
            m_lastSampleMs.insert(sample.ManagerKey(), now);
        else
            last.value() = now;
        m_pending.append(std::move(sample));
        // The worker is told once: the samples arriving meanwhile go with the others.
        if (soon && !m_flushPosted)
            m_flushPosted = flush = true;
        else if (!m_gatherPosted && !m_flushPosted)
            m_gatherPosted = gather = true;
    }
    if (flush)
        QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->Flush(); });
    else if (gather)
        QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->Gather(); });
}

void UsageRecorder::RecordFrom(CAgentManager* manager)
{
    // Direct: the time is the moment of the answer, and the GUI thread carries none of it.
    connect(
        manager, &CAgentManager::ClientListReceived, this,
        [this](const QByteArray& identity, const QString& host, ushort port, const QVector<CClientRecord>& clients) {
            RecordClients(identity, host, port, clients, QDateTime::currentDateTimeUtc());
        },
        Qt::DirectConnection);
}

QVector<UsageSample> UsageRecorder::TakePending()
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    QVector<UsageSample> taken;
    taken.swap(m_pending);
    // The next sample tells the worker again.
    m_gatherPosted = false;
    m_flushPosted = false;
    return taken;
}

qint64 UsageRecorder::DroppedCount() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_dropped;
}

int UsageRecorder::RequestReport(const ReportQuery& query)
{
    const int request = m_nextRequest++;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, request, query] { worker->RunReport(request, query); });
    return request;
}

void UsageRecorder::SetKeptDays(int days)
{
    m_keptDays = days;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, days] { worker->ApplyKeptDays(days); });
}

void UsageRecorder::OnOpened(int keptDays)
{
    m_keptDays = keptDays;
    m_lastError.clear();
    emit Opened(keptDays);
}

void UsageRecorder::OnFailed(const QString& message)
{
    m_lastError = message;
    emit Failed(message);
}

void UsageRecorder::OnWritten(int count)
{
    m_written += count;
    if (!m_lastError.isEmpty())
        m_lastError.clear();
    emit SamplesWritten(count);
}
