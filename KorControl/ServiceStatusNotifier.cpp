/*
 * Turns a blocking status watch into Qt signals. Start() creates the watch and passes a promise to
 * a new thread, where Watch() answers with the first registration's result, then alternates Wait()
 * and Register(). Both threads use m_watch without a lock, so it is replaced only while no thread
 * runs.
 */
#include "KorControl/ServiceStatusNotifier.h"

ServiceStatusNotifier::ServiceStatusNotifier(std::shared_ptr<ServiceBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{
}

ServiceStatusNotifier::~ServiceStatusNotifier()
{
    Stop();
}

quint32 ServiceStatusNotifier::Start(ServiceBackend::Handle service)
{
    Stop();
    const quint32 error = m_backend->CreateStatusWatch(service, &m_watch);
    if (error != 0) {
        m_watch.reset();
        return error;
    }
    std::promise<quint32> firstRegistration;
    std::future<quint32> result = firstRegistration.get_future();
    m_thread = std::thread(&ServiceStatusNotifier::Watch, this, std::move(firstRegistration));
    const quint32 registration = result.get();
    if (registration != 0)
        Stop(); // the thread has ended or is about to
    return registration;
}

void ServiceStatusNotifier::Stop()
{
    // Must precede the join: Wait() could otherwise block on, and the join with it.
    if (m_watch)
        m_watch->Cancel();
    if (m_thread.joinable())
        m_thread.join();
    m_watch.reset();
}

void ServiceStatusNotifier::Watch(std::promise<quint32> firstRegistration)
{
    const quint32 error = m_watch->Register();
    // Releases Start(), whose result alone reports a failure here; Disconnected is not emitted.
    firstRegistration.set_value(error);
    if (error != 0)
        return;
    for (;;) {
        quint32 waitError = 0;
        switch (m_watch->Wait(&waitError)) {
        case ServiceStatusWatch::WaitResult::Notified:
            // Registered again before the signal, so that a change during the receiver's query is
            // not missed.
            if (m_watch->Register() != 0) {
                emit Disconnected();
                return;
            }
            emit StateUpdated();
            break;
        case ServiceStatusWatch::WaitResult::Stopped:
            return;
        case ServiceStatusWatch::WaitResult::Failed:
            if (waitError != 0)
                emit Disconnected();
            return;
        }
    }
}
