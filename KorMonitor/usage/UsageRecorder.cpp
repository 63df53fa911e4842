#include "KorMonitor/usage/UsageRecorder.h"

#include "KorMonitor/usage/UsageRecorderWorker.h"
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/history/SampleClients.h"

#include <QMetaObject>

UsageRecorder::UsageRecorder(const QString& path, QObject* parent)
    : QObject(parent)
    , m_path(path)
    , m_worker(new UsageRecorderWorker(&m_queue))
{
    m_thread.setObjectName(QStringLiteral("usage history"));
    m_worker->moveToThread(&m_thread);
    // Queued: the worker's news reach the recorder in its own thread's event loop, whatever
    // thread the worker emits them on.
    connect(m_worker, &UsageRecorderWorker::Opened, this, &UsageRecorder::OnOpened, Qt::QueuedConnection);
    connect(m_worker, &UsageRecorderWorker::Failed, this, &UsageRecorder::OnFailed, Qt::QueuedConnection);
    connect(m_worker, &UsageRecorderWorker::SamplesWritten, this, &UsageRecorder::OnWritten, Qt::QueuedConnection);
    connect(m_worker, &UsageRecorderWorker::ReportReady, this, &UsageRecorder::ReportReady, Qt::QueuedConnection);
}

UsageRecorder::~UsageRecorder()
{
    // Without a running event loop the blocking call below would never return.
    if (m_thread.isRunning()) {
        // The samples still waiting are written, and the file is closed on the thread that
        // opened it; then the thread ends and is joined.
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker] { worker->Close(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // The thread has ended by now, so nothing can still be running in the worker.
    delete m_worker;
}

void UsageRecorder::Start()
{
    if (m_thread.isRunning())
        return;
    m_thread.start(QThread::LowPriority);
    // Call Start before recording: a flush posted earlier would run ahead of Open, find no file
    // and discard its samples.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, path = m_path] { worker->Open(path); });
}

void UsageRecorder::RecordClients(const QByteArray& identity, const QString& address, quint16 port,
    const QVector<CClientRecord>& clients, const QDateTime& timeUtc)
{
    UsageSample sample;
    sample.manager.identity = identity;
    sample.manager.address = address;
    sample.manager.port = port;
    sample.time = timeUtc;
    SampleClients counted;
    for (const CClientRecord& client : clients)
        counted.Add(client.GetApplication(), client.GetUserId());
    sample.clients = counted.Take();
    Record(std::move(sample));
}

void UsageRecorder::Record(UsageSample sample)
{
    switch (m_queue.Push(std::move(sample))) {
    case UsageSampleQueue::Wake::Flush:
        QMetaObject::invokeMethod(m_worker, &UsageRecorderWorker::Flush);
        break;
    case UsageSampleQueue::Wake::Gather:
        QMetaObject::invokeMethod(m_worker, &UsageRecorderWorker::Gather);
        break;
    case UsageSampleQueue::Wake::None:
        break;
    }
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

qint64 UsageRecorder::DroppedCount() const
{
    return m_queue.DroppedCount();
}

int UsageRecorder::RequestReport(const ReportQuery& query)
{
    // Numbers start at 1. The answer is queued to the recorder's thread, so a caller on that
    // thread has the number before ReportReady can arrive.
    const int request = m_nextRequest++;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, request, query] { worker->RunReport(request, query); });
    return request;
}

void UsageRecorder::SetKeptDays(int days)
{
    // KeptDays() gives the new value at once, before the worker has stored it.
    m_keptDays = days;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, days] { worker->ApplyKeptDays(days); });
}

void UsageRecorder::OnOpened(int keptDays)
{
    m_keptDays = keptDays;
    // Set before the signal, so that slots reading LastError() see the matching state.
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
