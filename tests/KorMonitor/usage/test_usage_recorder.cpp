// The usage history's recorder with the real engine: client lists of stand-in Managers reach
// the history file on the recorder's thread, a Manager that does not answer leaves no sample,
// and the recorder writes what waits and joins its thread when it goes. Runs inside a private
// namespace with only loopback.
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/net/SocketLayer.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/usage/MonitorMetaTypes.h"
#include "KorMonitor/usage/UsageRecorder.h"
#include "KorMonitor/usage/UsageRecorderWorker.h"
#include "KorMonitor/usage/UsageSampleQueue.h"

#include "tests/support/LoopbackPorts.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/StandInManager.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

SearchSettings NoSearches()
{
    SearchSettings settings;
    settings.UsePassive = false;
    settings.UseActive = false;
    settings.UseDns = false;
    settings.Interval = 600;
    settings.UpdateSelectedInterval = 1;
    settings.UpdateUnselectedInterval = 1;
    settings.SendRecvTimeout = 2;
    return settings;
}

QVector<ReportRow> Report(const QString& path, const QByteArray& identity = QByteArray())
{
    HistoryFile file;
    if (file.Open(path, true) != HistoryFile::OpenResult::Opened)
        return {};
    ReportQuery query;
    query.period = ReportQuery::Month;
    query.manager.identity = identity;
    return file.Report(query);
}

UsageSample Sample(const QDateTime& time, int clients, int manager = 0)
{
    UsageSample sample;
    sample.manager.identity = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
    sample.manager.identity[0] = char(sample.manager.identity[0] + manager);
    sample.manager.address = QStringLiteral("10.0.0.1");
    sample.manager.port = 3185;
    sample.time = time;
    for (int i = 0; i < clients; ++i)
        sample.clients.append(UsageClient {QStringLiteral("Склад 2.1"), QStringLiteral("user%1").arg(i)});
    return sample;
}

constexpr int kRecorderPaceMs = 30;

// The recorder process: records a sample every kRecorderPaceMs from sample `first` on, to
// `managers` Managers in turn (sample n to Manager n % managers, each two seconds after the
// last), a '+' on its output after each handed over, until killed.
int RunRecorder(const QString& path, int first, int managers)
{
    const QDateTime start = QDateTime(QDate(2026, 6, 10), QTime(8, 0), Qt::UTC);
    UsageRecorder recorder(path);
    QSignalSpy opened(&recorder, &UsageRecorder::Opened);
    recorder.Start();
    if (!opened.wait(20000))
        return 2;
    int next = first;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        recorder.Record(Sample(start.addSecs(qint64(next) * 2), 1 + next / managers % 5, next % managers));
        ++next;
        std::fputc('+', stdout);
        std::fflush(stdout);
    });
    pace.start(kRecorderPaceMs);
    return QCoreApplication::exec();
}

// Samples in the file of each Manager of the recorder process.
QVector<int> SampleCounts(const QString& path, int managers)
{
    QVector<int> samples(managers);
    for (const ReportRow& row : Report(path)) {
        const int manager = int(quint8(row.manager.identity[0])) - 0x01;
        if (manager >= 0 && manager < managers)
            samples[manager] += row.samples;
    }
    return samples;
}

} // namespace

class TestUsageRecorder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void answeringManagersOnly();
    void exitWritesWhatWaitsAndJoins();
    void clientListsAreCountedByUser();
    void samplesFromManyThreads();
    void writtenSamplesAreToldAFewTimesASecond();
    void unusableFileIsReported();
    void killedRecorderLosesAtMostTheLastSample_data();
    void killedRecorderLosesAtMostTheLastSample();
};

void TestUsageRecorder::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("uses the network: run it through netns-run.sh (ctest does)");
    QVERIFY(StartSocketLibrary() == 0);
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    CNameInfoGetter::instance();
}

void TestUsageRecorder::answeringManagersOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE)}));
    const quint16 silentPort = FreePort(); // nothing listens there

    auto recorder = std::make_unique<UsageRecorder>(path);
    QSignalSpy opened(recorder.get(), &UsageRecorder::Opened);
    recorder->Start();
    QVERIFY(recorder->IsRunning());
    QVERIFY(opened.wait(10000));
    QCOMPARE(opened.first().first().toInt(), HistoryFile::kDefaultKeptDays);

    auto manager = std::make_unique<CAgentManager>(NoSearches(), nullptr, QStringLiteral("lab.test"));
    recorder->RecordFrom(manager.get());
    manager->MergeAsync({CBoundAgentRecord(QStringLiteral("127.0.0.1"), sim.tcpPort, QStringLiteral("Филиал")),
        CBoundAgentRecord(QStringLiteral("127.0.0.1"), silentPort, QStringLiteral("Молчит"))});
    // Polled every second: three answers and as many failed queries of the silent one.
    QTRY_VERIFY_WITH_TIMEOUT(recorder->WrittenCount() >= 3, 15000);
    manager.reset();
    const qint64 written = recorder->WrittenCount();
    recorder.reset();

    HistoryFile file;
    QCOMPARE(file.Open(path, true), HistoryFile::OpenResult::Opened);
    const QVector<HistoryManager> managers = file.Managers();
    QCOMPARE(managers.size(), 1); // the silent Manager gave no sample
    QCOMPARE(QString::fromLatin1(managers.first().manager.identity.toHex()), kIdentity);
    QCOMPARE(managers.first().manager.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(managers.first().manager.port, sim.tcpPort);
    file.Close();

    // The clients of the fixture: two of "Склад 2.1" (two users), one of the other.
    const QVector<ReportRow> rows = Report(path);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].application, QStringLiteral("Касса, \"Розница\""));
    QCOMPARE(rows[0].peakClients, 1);
    QCOMPARE(rows[0].distinctUsers, 1);
    QCOMPARE(rows[1].application, QStringLiteral("Склад 2.1"));
    QCOMPARE(rows[1].peakClients, 2);
    QCOMPARE(rows[1].distinctUsers, 2);
    // Every answer is a sample (those that came after the count was read as well).
    QVERIFY2(rows[1].samples >= written, qPrintable(QStringLiteral("%1 < %2").arg(rows[1].samples).arg(written)));
}

void TestUsageRecorder::exitWritesWhatWaitsAndJoins()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    {
        UsageRecorder recorder(path);
        recorder.Start();
        // Handed over and gone at once: the destructor writes them before the thread ends.
        for (int i = 0; i < 500; ++i)
            recorder.Record(Sample(start.addSecs(i * 2), 1 + i % 7));
    }
    const QVector<ReportRow> rows = Report(path);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().samples, 500);
    QCOMPARE(rows.first().peakClients, 7);
    QCOMPARE(rows.first().distinctUsers, 7);
}

// A Manager's list as it comes: many clients of one user and application, clients without
// an application name or user id. The sample keeps their numbers, not a copy of each client.
void TestUsageRecorder::clientListsAreCountedByUser()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QVector<CClientRecord> clients;
    for (int i = 0; i < 3000; ++i)
        clients.append(CClientRecord(QString(), 1, QStringLiteral("Склад"), 0, QStringLiteral("ivanov"), 0, true));
    for (int i = 0; i < 2; ++i)
        clients.append(CClientRecord(QString(), 1, QStringLiteral("Склад"), 0, QStringLiteral("petrov"), 0, true));
    for (int i = 0; i < 5; ++i)
        clients.append(CClientRecord(QString(), 1, QString(), 0, QString(), 0, false));
    {
        UsageRecorder recorder(path);
        recorder.Start();
        const QByteArray identity = QByteArray::fromHex(kIdentity.toLatin1());
        recorder.RecordClients(identity, QStringLiteral("10.0.0.1"), 3185, clients, start);
        clients.removeLast();
        recorder.RecordClients(identity, QStringLiteral("10.0.0.1"), 3185, clients, start.addSecs(15));
    }
    QStringList rows; // application, peak, distinct users, samples
    for (const ReportRow& row : Report(path))
        rows << QStringLiteral("%1,%2,%3,%4")
                    .arg(row.application)
                    .arg(row.peakClients)
                    .arg(row.distinctUsers)
                    .arg(row.samples);
    QCOMPARE(rows, QStringList({QStringLiteral(",5,1,2"), QStringLiteral("Склад,3002,2,2")}));
}

void TestUsageRecorder::writtenSamplesAreToldAFewTimesASecond()
{
    // Samples written one by one as they arrive wake the GUI thread a few times a second, not
    // once each, and every one of them is told.
    QTemporaryDir dir;
    UsageRecorder recorder(dir.filePath(QStringLiteral("history.sqlite")));
    QSignalSpy written(&recorder, &UsageRecorder::SamplesWritten);
    recorder.Start();
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QElapsedTimer elapsed;
    elapsed.start();
    constexpr int kSamples = 150;
    for (int i = 0; i < kSamples; ++i) {
        recorder.Record(Sample(start.addSecs(i * 2), 1 + i % 3));
        QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.WrittenCount(), qint64(kSamples), 20000);
    int told = 0;
    for (const QList<QVariant>& arguments : written)
        told += arguments.first().toInt();
    QCOMPARE(told, kSamples);
    QVERIFY2(written.size() <= elapsed.elapsed() / UsageRecorderWorker::kWrittenReportMs + 1,
        qPrintable(QStringLiteral("%1 times in %2 ms").arg(written.size()).arg(elapsed.elapsed())));
}

void TestUsageRecorder::samplesFromManyThreads()
{
    // The polling threads hand their samples over at once, never waiting for the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-7200);
    UsageRecorder recorder(path);
    recorder.Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&recorder, start, t] {
            for (int i = 0; i < 250; ++i) {
                UsageSample sample = Sample(start.addSecs(i * 4), 1);
                sample.manager.identity[0] = char(0x40 + t);
                recorder.Record(sample);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.WrittenCount(), qint64(2000), 20000);
    QCOMPARE(recorder.DroppedCount(), qint64(0));
    HistoryFile file;
    QCOMPARE(file.Open(path, true), HistoryFile::OpenResult::Opened);
    QCOMPARE(file.Managers().size(), 8);
}

void TestUsageRecorder::unusableFileIsReported()
{
    QTemporaryDir dir;
    // Not a history file: it stays as it is, and nothing is recorded into it.
    const QString foreign = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(foreign);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Это не история.\n");
    }
    // A file under a plain file: it cannot be created.
    const QString impossible = foreign + QStringLiteral("/history.sqlite");
    for (const QString& path : {foreign, impossible}) {
        UsageRecorder recorder(path);
        QSignalSpy failed(&recorder, &UsageRecorder::Failed);
        recorder.Start();
        QVERIFY(failed.wait(10000));
        QVERIFY2(recorder.LastError().contains(QStringLiteral("История использования лицензий не записывается")),
            qPrintable(recorder.LastError()));
        recorder.Record(Sample(QDateTime::currentDateTimeUtc(), 2));
        QSignalSpy answered(&recorder, &UsageRecorder::ReportReady);
        recorder.RequestReport(ReportQuery {});
        QVERIFY(answered.wait(10000));
        QVERIFY(answered.first().at(1).value<QVector<ReportRow>>().isEmpty());
        QCOMPARE(recorder.WrittenCount(), qint64(0));
    }
    QFile file(foreign);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Это не история.\n"));
}

// KorMonitor's recorder killed at any moment: the file stays readable and holds every sample
// handed over but the last (which may or may not have been written yet).
void TestUsageRecorder::killedRecorderLosesAtMostTheLastSample_data()
{
    QTest::addColumn<int>("managers");
    QTest::addColumn<int>("kills");
    // Each sample comes soon after the last of its Manager: each is written at once.
    QTest::newRow("one Manager") << 1 << 20;
    // Each Manager's samples come more than UsageSampleQueue::kSoonMs apart: after the first
    // round they wait, gathered, and are written together.
    QTest::newRow("eighty Managers in turn") << 80 << 6;
}

void TestUsageRecorder::killedRecorderLosesAtMostTheLastSample()
{
    QFETCH(int, managers);
    QFETCH(int, kills);
    QVERIFY(managers == 1 || managers * kRecorderPaceMs > UsageSampleQueue::kSoonMs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("killed.sqlite"));
    int stored = 0;
    int lostLast = 0;
    for (int kill = 0; kill < kills; ++kill) {
        QProcess recorder;
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--recorder"), path, QString::number(stored), QString::number(managers)});
        QVERIFY(recorder.waitForReadyRead(20000));
        // Of several Managers, killed after the first round (whose samples, of Managers new to
        // the recorder, are written at once) and within the next two.
        const int round = managers * kRecorderPaceMs;
        QThread::msleep(
            (managers > 1 ? round : 0) + QRandomGenerator::global()->bounded(2 * round + 5 * kRecorderPaceMs));
        recorder.kill();
        QVERIFY(recorder.waitForFinished(20000));
        const int handed = stored + int(recorder.readAllStandardOutput().size());
        const QVector<int> now = SampleCounts(path, managers);
        int total = 0;
        for (int manager = 0; manager < managers; ++manager) {
            // Sample n went to Manager n % managers; one more than handed over: killed between
            // handing a sample over and saying so.
            const int handedTo = handed / managers + (manager < handed % managers ? 1 : 0);
            const int oneMore = manager == handed % managers ? 1 : 0;
            QVERIFY2(now[manager] >= handedTo - 1 && now[manager] <= handedTo + oneMore,
                qPrintable(QStringLiteral("kill %1, Manager %2: %3 samples in the file, %4 handed over")
                               .arg(kill)
                               .arg(manager)
                               .arg(now[manager])
                               .arg(handedTo)));
            lostLast += now[manager] < handedTo ? 1 : 0;
            total += now[manager];
        }
        // The next process goes on after the last sample stored (a lost one is handed again).
        QVERIFY(total >= stored);
        stored = total;
    }
    QVERIFY(stored > kills);
    const QVector<ReportRow> rows = Report(path);
    QCOMPARE(rows.size(), managers);
    const QVector<int> final = SampleCounts(path, managers);
    for (const ReportRow& row : rows)
        QCOMPARE(row.peakClients, std::min(5, final[int(quint8(row.manager.identity[0])) - 0x01]));
    qInfo("recorder: %d kills, %d samples stored, %d samples lost with a kill", kills, stored, lostLast);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RegisterMonitorMetaTypes();
    if (argc == 5 && std::strcmp(argv[1], "--recorder") == 0)
        return RunRecorder(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    TestUsageRecorder test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_usage_recorder.moc"
