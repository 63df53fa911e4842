// What Save reports when several writes of one group fail: the first failure, which names the
// reason the administrator can act on, never a mixture of the codes.
#include "common/ManagerConfigStore.h"

#include <QTest>

#include <map>

namespace {

// A registry whose writes of chosen values, and whose closing of keys, fail with chosen codes.
class FailingRegistry final : public MachineRegistry {
public:
    std::map<QString, std::uint32_t> failingValues; // value name -> error
    std::uint32_t closeError = 0;

    std::uint32_t OpenKey(Key, const QString&, std::uint32_t, Key* key) override { return Next(key); }
    std::uint32_t CreateKey(Key, const QString&, std::uint32_t, Key* key) override { return Next(key); }
    std::uint32_t QueryValue(Key, const QString&, std::uint32_t*, std::uint8_t*, std::uint32_t*) override
    {
        return kErrorFileNotFound;
    }
    std::uint32_t SetValue(Key, const QString& name, std::uint32_t, const std::uint8_t*, std::uint32_t) override
    {
        const auto found = failingValues.find(name);
        return found == failingValues.end() ? 0 : found->second;
    }
    std::uint32_t CloseKey(Key) override { return closeError; }

private:
    std::uint32_t Next(Key* key)
    {
        *key = ++m_last;
        return 0;
    }
    Key m_last = 0;
};

constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kDiskFull = 112;
constexpr std::uint32_t kBadDatabase = 1009;

} // namespace

class TestConfigStoreErrors : public QObject {
    Q_OBJECT

private slots:
    void firstErrorKept_data();
    void firstErrorKept();
};

void TestConfigStoreErrors::firstErrorKept_data()
{
    QTest::addColumn<QString>("first"); // a value whose write fails
    QTest::addColumn<quint32>("firstError");
    QTest::addColumn<QString>("second"); // a later value of the same group that fails otherwise
    QTest::addColumn<quint32>("secondError");
    QTest::addColumn<quint32>("closeError"); // storing the group when its keys close
    QTest::addColumn<quint32>("result");

    // Joined, 5 and 112 would read as 117, 112 and 1009 as 1017: errors that did not happen.
    QTest::newRow("two service values") << "TcpPort" << kAccessDenied << "QuenIDIdentification" << kBadDatabase << 0u
                                        << kAccessDenied;
    QTest::newRow("service value, then storing")
        << "TcpPort" << kAccessDenied << "" << 0u << kDiskFull << kAccessDenied;
    QTest::newRow("two monitoring values")
        << "SearchPort" << kDiskFull << "UseMonitoringAddrs" << kBadDatabase << 0u << kDiskFull;
    QTest::newRow("log values") << "Path" << kAccessDenied << "Lifetime" << kDiskFull << 0u << kAccessDenied;
    QTest::newRow("only storing") << "" << 0u << "" << 0u << kDiskFull << kDiskFull;
    QTest::newRow("nothing fails") << "" << 0u << "" << 0u << 0u << 0u;
}

void TestConfigStoreErrors::firstErrorKept()
{
    QFETCH(QString, first);
    QFETCH(quint32, firstError);
    QFETCH(QString, second);
    QFETCH(quint32, secondError);
    QFETCH(quint32, closeError);
    QFETCH(quint32, result);

    FailingRegistry registry;
    if (!first.isEmpty())
        registry.failingValues[first] = firstError;
    if (!second.isEmpty())
        registry.failingValues[second] = secondError;
    registry.closeError = closeError;
    ManagerConfigStore store(registry);

    ManagerSettings settings;
    settings.logPathForm = ManagerSettings::LogPathForm::Plain;
    QCOMPARE(store.Save(settings), result);
}

QTEST_GUILESS_MAIN(TestConfigStoreErrors)
#include "test_config_store_errors.moc"
