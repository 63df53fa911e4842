// A stress run of the Manager connections and the agent manager for ThreadSanitizer:
// polling threads, the agent manager's tasks and readers on several threads at once,
// against an in-process loopback Manager. The threads here are started from plain code,
// not from Qt's event delivery, so that races among them are reported in full (Qt itself
// is not built for the sanitizer). Exit status 0 when every check held.
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/NetnsGuard.h"
#include "KorMonitor/link/QueryProtocol.h"
#include "KorMonitor/net/SocketLayer.h"

#include <QCoreApplication>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Answers every query with a fixed identity and three clients.
class LoopbackManager {
public:
    LoopbackManager()
        : m_thread([this] { Serve(); })
    {
    }
    ~LoopbackManager()
    {
        m_stop = true;
        m_thread.join();
    }
    std::uint16_t Port() const { return m_listener.port; }

private:
    void Serve()
    {
        std::vector<std::uint8_t> reply(kReplyHeaderSize, 0);
        reply[0] = 'K';
        reply[1] = 'O';
        reply[2] = 'R';
        const std::vector<std::uint8_t> client = {0xFF, 0xFF, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 'K', 0, 'e', 0, 'y',
            0, 'I', 0, 'D', 0, 0, 0, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
        qToLittleEndian<quint32>(quint32(client.size() * 3), reply.data() + 16);
        for (int i = 0; i < 16; ++i)
            reply[std::size_t(20 + i)] = std::uint8_t(0x40 + i);
        for (int i = 0; i < 3; ++i)
            reply.insert(reply.end(), client.begin(), client.end());
        while (!m_stop) {
            const testpeer::Handle connection = m_listener.Accept(100);
            if (connection == -1)
                continue;
            std::uint8_t request[kQueryRequestSize];
            SetReceiveTimeout(NativeSocket(connection), 2000);
            if (ReceiveExactly(NativeSocket(connection), request, sizeof request))
                testpeer::SendBytes(connection, reply);
            testpeer::CloseHandle(connection);
        }
    }

    testpeer::Listener m_listener;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

int g_failures = 0;

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

void StressAgents(std::uint16_t port)
{
    std::vector<std::unique_ptr<CNetAgent>> agents;
    for (int i = 0; i < 8; ++i) {
        agents.push_back(std::make_unique<CNetAgent>(CBoundAgentRecord(QStringLiteral("127.0.0.1"), port, QString())));
        agents.back()->StartPolling(5);
    }
    std::atomic<bool> stop {false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&agents, &stop, port, r] {
            while (!stop) {
                for (const auto& agent : agents) {
                    agent->GetVisibleName();
                    agent->GetClients();
                    agent->Matches(QStringLiteral("127.0.0.1"), port);
                    agent->GetIdentity();
                    agent->IsOnline();
                    if (r == 0) {
                        agent->SetPollInterval(3);
                        agent->PollNow();
                        agent->SetVisibleName(QStringLiteral("Имя"));
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    for (const auto& agent : agents) {
        agent->Unbind();
        agent->MakeBound(CBoundAgentRecord(QStringLiteral("127.0.0.1"), port, QStringLiteral("Снова")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    for (const auto& agent : agents)
        Check(agent->GetClients().size() == 3, "every agent holds the three clients");
    agents.clear();
    Check(CNetAgent::LiveWorkers() == 0, "no polling thread is left");
}

void StressManager(std::uint16_t port)
{
    SearchSettings settings;
    settings.UsePassive = settings.UseActive = settings.UseDns = false;
    settings.UpdateSelectedInterval = 1;
    settings.UpdateUnselectedInterval = 1;
    auto manager = std::make_unique<CAgentManager>(settings, nullptr, QString());
    std::atomic<bool> stop {false};
    std::thread reader([&] {
        while (!stop) {
            for (const CAgentVisibleInfo& info : manager->GetAgents())
                manager->GetClients(info.GetIdentity());
        }
    });
    for (int round = 0; round < 30; ++round) {
        QVector<CBoundAgentRecord> records;
        for (int i = 0; i < 1 + round % 6; ++i)
            records.append(
                CBoundAgentRecord(QStringLiteral("127.0.0.%1").arg(1 + i), port, QStringLiteral("M%1").arg(i)));
        manager->MergeAsync(records);
        manager->SelectAgent(QStringLiteral("127.0.0.%1").arg(1 + round % 3), port);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    manager->WaitForTasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    reader.join();
    manager.reset();
    Check(CNetAgent::LiveWorkers() == 0, "the agent manager leaves no polling thread");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (!InsidePrivateNamespace()) {
        std::fprintf(stderr, "uses the network: run it through netns-run.sh (ctest does)\n");
        return 2;
    }
    if (StartSocketLibrary() != 0)
        return 2;
    SetSendRecvTimeout(2000);
    {
        LoopbackManager manager;
        StressAgents(manager.Port());
        StressManager(manager.Port());
    }
    CNameInfoGetter::DestroyInstance();
    std::printf("%s\n", g_failures == 0 ? "engine stress run: all checks held" : "engine stress run: checks failed");
    return g_failures == 0 ? 0 : 1;
}
