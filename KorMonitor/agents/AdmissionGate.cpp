#include "KorMonitor/agents/AdmissionGate.h"

#include <memory>
#include <utility>

class AdmissionGate::Slot final {
public:
    Slot(AdmissionGate& gate, QString source, QString key)
        : m_gate(gate)
        , m_source(std::move(source))
        , m_key(std::move(key))
    {
    }
    ~Slot() { m_gate.Release(m_source, m_key); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    AdmissionGate& m_gate;
    const QString m_source;
    const QString m_key;
};

AdmissionGate::AdmissionGate(std::size_t maxThreads, std::size_t maxQueued)
    : m_pool(maxThreads, maxQueued)
{
}

AdmissionGate::~AdmissionGate() = default;

bool AdmissionGate::TryAdmit(const QString& source, int perSource, const QString& within, std::function<void()> task)
{
    const QString key = source + QLatin1Char(' ') + within;
    bool admitted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        admitted = !m_underWay.contains(key) && m_perSource.value(source) < perSource;
        if (admitted) {
            m_underWay.insert(key);
            ++m_perSource[source];
        }
    }
    if (!admitted) {
        ++m_turnedAway;
        task = nullptr; // outside the lock: what the task owns may take a moment to close
        return false;
    }
    // The slot goes with the task: released once the task has run or thrown, or when it is
    // dropped unstarted (a refused post, DropQueued).
    auto slot = std::make_shared<Slot>(*this, source, key);
    const bool posted = m_pool.TryPost([this, slot = std::move(slot), task = std::move(task)] {
        ++m_started;
        task();
    });
    if (!posted)
        ++m_turnedAway;
    return posted;
}

void AdmissionGate::Release(const QString& source, const QString& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_underWay.remove(key);
    // Entries at zero are removed, so the hash holds no idle sources.
    if (--m_perSource[source] <= 0)
        m_perSource.remove(source);
}

int AdmissionGate::UnderWay(const QString& source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_perSource.value(source);
}

void AdmissionGate::WaitIdle()
{
    m_pool.WaitIdle();
}

void AdmissionGate::DropQueued()
{
    m_pool.DropQueued();
}

std::size_t AdmissionGate::ThreadCount() const
{
    return m_pool.ThreadCount();
}
