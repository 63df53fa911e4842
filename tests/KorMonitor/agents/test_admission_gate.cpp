// The admission gate on its own: which finds it lets through, when a slot is given back, and
// what becomes of a task it turns away. No network: the tasks wait on a latch of the test.
#include "KorMonitor/agents/AdmissionGate.h"

#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// Holds admitted tasks running until it is opened (at most ten seconds).
class Latch {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// One find offered: its source, what tells it from the source's other finds, and the limit
// for its source.
struct Offer {
    QString source;
    QString within;
    int perSource;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Offer>)
Q_DECLARE_METATYPE(QVector<bool>)

class TestAdmissionGate : public QObject {
    Q_OBJECT

private slots:
    void limits_data();
    void limits();
    void slotIsReleased_data();
    void slotIsReleased();
};

void TestAdmissionGate::limits_data()
{
    // A gate of two threads and two waiting places; every admitted task stays under way.
    QTest::addColumn<QVector<Offer>>("offers");
    QTest::addColumn<QVector<bool>>("admitted");
    const QString a = QStringLiteral("passive 1"), b = QStringLiteral("passive 2");
    const QString p1 = QStringLiteral("5001"), p2 = QStringLiteral("5002"), p3 = QStringLiteral("5003");
    QTest::newRow("one admission per find") << QVector<Offer> {{a, p1, 32}, {a, p1, 32}} << QVector<bool> {true, false};
    QTest::newRow("the same port from another source")
        << QVector<Offer> {{a, p1, 32}, {b, p1, 32}} << QVector<bool> {true, true};
    QTest::newRow("one per source") << QVector<Offer> {{a, p1, 1}, {a, p2, 1}, {b, p2, 1}}
                                    << QVector<bool> {true, false, true};
    QTest::newRow("two per source") << QVector<Offer> {{a, p1, 2}, {a, p2, 2}, {a, p3, 2}, {b, p3, 2}}
                                    << QVector<bool> {true, true, false, true};
    QTest::newRow("the limit is the caller's at each offer")
        << QVector<Offer> {{a, p1, 32}, {a, p2, 32}, {a, p3, 2}} << QVector<bool> {true, true, false};
    QTest::newRow("two running, two waiting, no more") << QVector<Offer> {{a, p1, 32}, {a, p2, 32}, {a, p3, 32},
        {b, p1, 32}, {b, p2, 32}} << QVector<bool> {true, true, true, true, false};
}

void TestAdmissionGate::limits()
{
    QFETCH(QVector<Offer>, offers);
    QFETCH(QVector<bool>, admitted);
    Latch latch;
    AdmissionGate gate(2, 2);
    int expectedRunning = 0;
    QHash<QString, int> underWay;
    for (int i = 0; i < offers.size(); ++i) {
        const Offer& offer = offers.at(i);
        // What the task owns: released at once when the task is turned away.
        auto owned = std::make_shared<int>(i);
        std::weak_ptr<int> watch = owned;
        const bool result
            = gate.TryAdmit(offer.source, offer.perSource, offer.within, [&latch, owned] { latch.Wait(); });
        owned.reset();
        QVERIFY2(result == admitted.at(i), qPrintable(QStringLiteral("offer %1").arg(i)));
        QCOMPARE(watch.expired(), !result);
        if (result) {
            ++underWay[offer.source];
            // Each admitted task is taken by a thread before the next offer, while threads are free,
            // so that the waiting places hold only what the threads cannot.
            expectedRunning = std::min(expectedRunning + 1, 2);
            QTRY_COMPARE(gate.Started(), expectedRunning);
        }
        QCOMPARE(gate.UnderWay(offer.source), underWay.value(offer.source));
    }
    QVERIFY(gate.ThreadCount() <= 2);
    latch.Open();
    gate.WaitIdle();
    // Every admitted task ran, and none that was turned away; each of those was counted.
    QCOMPARE(gate.Started(), int(std::count(admitted.begin(), admitted.end(), true)));
    QCOMPARE(gate.TurnedAway(), int(std::count(admitted.begin(), admitted.end(), false)));
    for (const Offer& offer : offers)
        QCOMPARE(gate.UnderWay(offer.source), 0);
}

void TestAdmissionGate::slotIsReleased_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("the task ran") << QStringLiteral("ran");
    QTest::newRow("the task threw") << QStringLiteral("threw");
    QTest::newRow("dropped before it started") << QStringLiteral("dropped");
    QTest::newRow("no waiting place") << QStringLiteral("no room");
}

void TestAdmissionGate::slotIsReleased()
{
    // One thread and one waiting place; a blocker holds the thread where the case needs it.
    QFETCH(QString, ending);
    const QString source = QStringLiteral("dns srv.lab.test");
    const QString port = QStringLiteral("5001");
    Latch latch;
    AdmissionGate gate(1, 1);
    const bool blocked = ending == QStringLiteral("dropped") || ending == QStringLiteral("no room");
    if (blocked) {
        QVERIFY(gate.TryAdmit(QStringLiteral("blocker"), 1, QString(), [&latch] { latch.Wait(); }));
        QTRY_COMPARE(gate.Started(), 1);
    }
    if (ending == QStringLiteral("no room"))
        QVERIFY(gate.TryAdmit(QStringLiteral("waiting"), 1, QString(), [] {}));

    bool ran = false;
    const bool admitted = gate.TryAdmit(source, 1, port, [&ran, &ending] {
        ran = true;
        if (ending == QStringLiteral("threw"))
            throw std::runtime_error("the admission failed");
    });
    QCOMPARE(admitted, ending != QStringLiteral("no room"));
    if (ending == QStringLiteral("dropped")) {
        QCOMPARE(gate.UnderWay(source), 1);
        gate.DropQueued();
    }
    if (!blocked)
        gate.WaitIdle();
    // Whatever became of it, the find may be offered again at once.
    QCOMPARE(gate.UnderWay(source), 0);
    QCOMPARE(ran, !blocked);
    latch.Open();
    gate.WaitIdle();
    bool again = false;
    QVERIFY(gate.TryAdmit(source, 1, port, [&again] { again = true; }));
    gate.WaitIdle();
    QVERIFY(again);
}

QTEST_GUILESS_MAIN(TestAdmissionGate)
#include "test_admission_gate.moc"
