#include "KorMonitor/history/HistoryFile.h"

#include "KorMonitor/history/ClientList.h"
#include "KorMonitor/history/DaySummary.h"
#include "KorMonitor/history/UsageReportBuilder.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

// The file: SQLite in WAL mode, marked by its application id. A Manager's samples are kept as
// runs: consecutive samples with the same client list, no more than kRunGapMs apart and in
// one UTC quarter hour (so a run always lies in one local hour, day and month). A run stores
// its client list as the change from the Manager's run before; the Manager's first run of a
// UTC day stores the whole list, and removal of old runs keeps each chain from such a run on.
// A sample that repeats the list only moves its run's last time and count, so the file grows
// with the changes of the lists and by at most one run per Manager and quarter hour.
//
// Beside the runs, each Manager's day summaries (format 2): one row per local day of the
// writer (cut where another writer's day began first), kept in the transaction that writes
// the runs, with what the report needs of the runs whose first time lies in that day. A
// report uses a day's summary when the day lies whole within one of its periods and its
// dates; for the rest (hours, the days its dates cut, days of another time zone) it replays
// the runs. A file of format 1 gets its summaries when a writer opens it; read only, its
// reports replay the runs.
namespace {

constexpr int kApplicationId = 0x4B6F7248; // "KorH"
constexpr int kFormatVersion = 2;
constexpr qint64 kQuarterMs = 15 * 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
constexpr qint64 kRunGapMs = 60 * 1000;
// A sample dated further ahead of the writer's clock than this is stored at the clock's time.
constexpr qint64 kMostAheadMs = kDayMs;
constexpr int kBusyTimeoutMs = 15000;
constexpr int kBusyRetryMs = 20;
constexpr int kSqliteBusy = 5; // SQLITE_BUSY, the primary code of every "database is locked"

// Qt keeps connections in a process-wide table by name, and adding a name again replaces the
// connection that had it. Each Open() that gets that far therefore takes a new number.
QAtomicInt g_connectionNumber;

const char* const kSchema[] = {
    "CREATE TABLE settings(name TEXT PRIMARY KEY, value) WITHOUT ROWID",
    "CREATE TABLE managers(id INTEGER PRIMARY KEY, identity BLOB, address TEXT NOT NULL, port INTEGER NOT NULL)",
    "CREATE TABLE applications(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, manager INTEGER NOT NULL, first_time INTEGER NOT NULL,"
    " last_time INTEGER NOT NULL, samples INTEGER NOT NULL, whole INTEGER NOT NULL,"
    " added BLOB NOT NULL, removed BLOB NOT NULL)",
    "CREATE INDEX runs_by_manager ON runs(manager)",
};
const char* const kSummarySchema
    = "CREATE TABLE day_summaries(manager INTEGER NOT NULL, start INTEGER NOT NULL, end INTEGER NOT NULL,"
      " first_time INTEGER NOT NULL, samples INTEGER NOT NULL, peaks BLOB NOT NULL, users BLOB NOT NULL,"
      " PRIMARY KEY(manager, start)) WITHOUT ROWID";
constexpr qint64 kNoTime = std::numeric_limits<qint64>::max();
constexpr qint64 kNoTimeBefore = std::numeric_limits<qint64>::min();

// Rounds down, also before 1970, where plain division would round toward zero and join the
// quarters on both sides of it. 899999 gives 0, -1 gives -1 and -900001 gives -2.
qint64 QuarterOf(qint64 timeMs)
{
    return timeMs >= 0 ? timeMs / kQuarterMs : -((-timeMs + kQuarterMs - 1) / kQuarterMs);
}

qint64 DayOf(qint64 timeMs)
{
    return timeMs >= 0 ? timeMs / kDayMs : -((-timeMs + kDayMs - 1) / kDayMs);
}

bool SameClients(const QVector<UsageClient>& a, const QVector<UsageClient>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i).application != b.at(i).application || a.at(i).userId != b.at(i).userId
            || a.at(i).clients != b.at(i).clients)
            return false;
    }
    return true;
}

// The writer's local day that holds `timeMs`, as [start, end).
std::pair<qint64, qint64> LocalDayOf(qint64 timeMs)
{
    const qint64 quarter = QuarterOf(timeMs) * kQuarterMs;
    const qint64 start = UsageReportBuilder::PeriodStart(ReportQuery::Day, quarter);
    const qint64 end = UsageReportBuilder::PeriodEnd(ReportQuery::Day, start);
    if (start <= timeMs && timeMs < end)
        return {start, end};
    return {quarter, quarter + kQuarterMs}; // no sound day around the moment: its quarter hour
}

// A Manager's client list as the runs are read in order.
struct Replay {
    ClientList list;
    std::map<qint64, int> applicationClients;

    // Takes in one run; a run with a whole list has it in `added`, and `removed` becomes
    // the list before.
    void Step(bool whole, const ClientList& added, ClientList* removed)
    {
        if (whole) {
            *removed = list;
            list = ClientList();
            applicationClients.clear();
        }
        for (const auto& [key, clients] : removed->Entries()) {
            const auto here = list.Entries().find(key);
            if (here != list.Entries().end())
                applicationClients[key.first] -= std::min(clients, here->second);
        }
        for (const auto& [key, clients] : added.Entries())
            applicationClients[key.first] += clients;
        list.Apply(added, *removed);
    }
};

bool LooksLikeSqlite(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // told apart later, by SQLite
    const QByteArray head = file.read(16);
    // An empty file passes, because SQLite takes it for a new database and Prepare() can fill it.
    // The length 16 is given so that the zero byte at the end of the mark is compared too.
    return head.isEmpty() || head == QByteArray("SQLite format 3\0", 16);
}

} // namespace

struct HistoryFile::Private {
    // The last run a Manager had when this connection wrote or read it.
    struct LastRun {
        qint64 id = 0;
        qint64 firstTime = 0;
        qint64 lastTime = 0;
        ClientList list;
        // As received, when this connection wrote the run; none when the run was read from
        // the file (an empty list received is a list like any other).
        std::optional<QVector<UsageClient>> clients;
    };
    // The day summary this connection last wrote for a Manager.
    struct OpenDay {
        DaySummary summary;
        bool dirty = false;
    };
    struct ManagerEntry {
        qint64 number = 0;
        QString address;
        quint16 port = 0;
    };

    QString path;
    QString connectionName;
    QSqlDatabase db;
    bool readOnly = false;
    int version = 0;
    mutable QString lastError;
    std::function<QDateTime()> clock;
    QHash<QString, qint64> applicationNumbers;
    QHash<QString, qint64> userNumbers;
    // What this connection knows of the file; valid while no other connection committed,
    // which SQLite's data_version tells.
    std::map<qint64, LastRun> lastRuns;
    std::map<qint64, OpenDay> openDays;
    // The Managers whose open day has changed since it was last stored (each once): a write
    // stores those, not every open day.
    std::vector<qint64> dirtyDays;
    QHash<QByteArray, ManagerEntry> managerNumbers;
    qint64 dataVersion = -1;
    std::unique_ptr<QSqlQuery> updateRun;
    std::unique_ptr<QSqlQuery> insertRun;
    std::unique_ptr<QSqlQuery> storeDay;

    qint64 NowMs() const { return clock ? clock().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch(); }

    void ForgetDays()
    {
        openDays.clear();
        dirtyDays.clear();
    }
    void MarkChanged(qint64 manager, OpenDay* day)
    {
        if (day->dirty)
            return;
        day->dirty = true;
        dirtyDays.push_back(manager);
    }

    void Forget()
    {
        lastRuns.clear();
        ForgetDays();
        managerNumbers.clear();
        applicationNumbers.clear();
        userNumbers.clear();
        dataVersion = -1;
    }

    // The statement kept in `*kept`, prepared from `sql` at its first use; null (and
    // lastError) when it cannot be prepared.
    QSqlQuery* Prepared(std::unique_ptr<QSqlQuery>* kept, const QString& sql)
    {
        if (*kept)
            return kept->get();
        auto query = std::make_unique<QSqlQuery>(db);
        if (!query->prepare(sql)) {
            lastError = query->lastError().text();
            return nullptr;
        }
        *kept = std::move(query);
        return kept->get();
    }

    bool Exec(QSqlQuery& query) const
    {
        if (query.exec())
            return true;
        lastError = query.lastError().text();
        return false;
    }
    bool Exec(const QString& statement) const
    {
        QSqlQuery query(db);
        if (query.exec(statement))
            return true;
        lastError = query.lastError().text();
        return false;
    }
    // Runs `statement` again while the file is busy, up to the busy time-out. For statements
    // that SQLite answers with "database is locked" at once instead of waiting: switching the
    // journal mode while another connection is in a write transaction.
    bool ExecWhileBusy(const QString& statement) const
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            QSqlQuery query(db);
            if (query.exec(statement))
                return true;
            lastError = query.lastError().text();
            const bool busy = (query.lastError().nativeErrorCode().toInt() & 0xFF) == kSqliteBusy;
            if (!busy || waited.elapsed() >= kBusyTimeoutMs)
                return false;
            QThread::msleep(kBusyRetryMs);
        }
    }
    bool ReadNumber(const QString& statement, qint64* value) const
    {
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            lastError = query.lastError().text();
            return false;
        }
        *value = query.next() ? query.value(0).toLongLong() : 0;
        return true;
    }

    // The runs of `manager` from run `startId` to run `endId`, in order: first time, samples,
    // whole, added, removed.
    bool SelectRuns(QSqlQuery* runs, qint64 manager, qint64 startId, qint64 endId = kNoTime) const
    {
        runs->setForwardOnly(true);
        runs->prepare(QStringLiteral("SELECT first_time, samples, whole, added, removed FROM runs"
                                     " WHERE manager=? AND id>=? AND id<=? ORDER BY id"));
        runs->addBindValue(manager);
        runs->addBindValue(startId);
        runs->addBindValue(endId);
        return Exec(*runs);
    }
    // Takes the current run of SelectRuns into `replay`, with its change in `added` and
    // `removed`; false when the run is damaged.
    bool StepRun(const QSqlQuery& runs, Replay* replay, ClientList* added, ClientList* removed) const
    {
        if (!ClientList::Decode(runs.value(3).toByteArray(), added)
            || !ClientList::Decode(runs.value(4).toByteArray(), removed)) {
            lastError = QStringLiteral("a damaged run in the file");
            return false;
        }
        replay->Step(runs.value(2).toInt() != 0, *added, removed);
        return true;
    }

    OpenResult Prepare();
    bool CreateSchema();
    qint64 ManagerNumber(const UsageSample& sample);
    qint64 ReadManagerNumber(const UsageSample& sample);
    qint64 NameNumber(const char* table, QHash<QString, qint64>* numbers, const QString& name);
    bool ReadLastRun(qint64 manager, LastRun* run);
    bool AppendOne(const UsageSample& sample, qint64 nowMs);
    OpenDay* DayFor(qint64 manager, qint64 timeMs);
    bool StoreDay(qint64 manager, OpenDay* day);
    bool StoreDays();
    bool AddSummaries();
    bool Summarize(qint64 manager, qint64 untilMs);
    bool RemoveSummariesBefore(qint64 manager, qint64 cutoff);
    using Stretches = std::vector<std::pair<qint64, qint64>>;
    bool ReplayRuns(qint64 manager, const Stretches& stretches, UsageReportBuilder* builder) const;
    bool ReportManager(qint64 manager, qint64 fromMs, qint64 toMs, UsageReportBuilder* builder) const;
};

HistoryFile::HistoryFile()
    : d(new Private)
{
}

HistoryFile::~HistoryFile()
{
    Close();
    delete d;
}

QString HistoryFile::DefaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quenmark/Korvan/KorMonitor/history.sqlite"));
}

// Opens the file after closing the one open before. The file is examined before SQLite gets it,
// because opening for writing would create a missing file, and a reader should get an error
// instead. When a later step fails, the connection is closed again and LastError() tells why.
HistoryFile::OpenResult HistoryFile::Open(const QString& path, bool readOnly)
{
    Close();
    d->path = path;
    d->readOnly = readOnly;
    const QFileInfo info(path);
    if (info.isDir() || (info.exists() && !info.isReadable())) {
        d->lastError = QStringLiteral("cannot read the file");
        return OpenResult::CannotOpen;
    }
    if (!info.exists()) {
        if (readOnly) {
            d->lastError = QStringLiteral("no such file");
            return OpenResult::CannotOpen;
        }
        // SQLite creates a missing file but not its folder. mkpath also succeeds when the folder
        // is there already.
        if (!QDir().mkpath(info.absolutePath())) {
            d->lastError
                = QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(info.absolutePath()));
            return OpenResult::CannotOpen;
        }
    } else if (!LooksLikeSqlite(path)) {
        d->lastError = QStringLiteral("not a history file");
        return OpenResult::NotHistoryFile;
    }

    d->connectionName = QStringLiteral("kor_history_%1").arg(g_connectionNumber.fetchAndAddRelaxed(1));
    d->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connectionName);
    if (!d->db.isValid()) {
        d->lastError = QStringLiteral("the SQLite driver (qsqlite) is missing");
        Close();
        return OpenResult::CannotOpen;
    }
    d->db.setDatabaseName(path);
    // The options take effect only in open(), so they are set before it. With the timeout, a
    // statement that meets another connection's lock keeps trying for up to 15 seconds before it
    // fails.
    d->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1%2")
                                .arg(kBusyTimeoutMs)
                                .arg(readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    if (!d->db.open()) {
        d->lastError = d->db.lastError().text();
        Close();
        return OpenResult::CannotOpen;
    }
    // SQLite reads the file only when a statement needs it, so open() can succeed on something
    // that is no database; the first statements in Prepare() find out.
    const OpenResult result = d->Prepare();
    if (result != OpenResult::Opened) {
        const QString error = d->lastError;
        Close();
        d->lastError = error;
    }
    return result;
}

HistoryFile::OpenResult HistoryFile::Private::Prepare()
{
    qint64 applicationId = 0;
    if (!ReadNumber(QStringLiteral("PRAGMA application_id"), &applicationId)) {
        // SQLITE_NOTADB: something else than a database.
        QSqlQuery probe(db);
        probe.exec(QStringLiteral("PRAGMA application_id"));
        return probe.lastError().nativeErrorCode() == QLatin1String("26") ? OpenResult::NotHistoryFile
                                                                          : OpenResult::CannotOpen;
    }
    qint64 objects = 0;
    if (applicationId == 0) {
        if (!ReadNumber(QStringLiteral("SELECT count(*) FROM sqlite_master"), &objects))
            return OpenResult::CannotOpen;
        // Another writer may have made the file since the first look: its tables and its
        // mark come in one commit, so the mark read after the tables tells.
        if (objects != 0 && !ReadNumber(QStringLiteral("PRAGMA application_id"), &applicationId))
            return OpenResult::CannotOpen;
    }
    if (applicationId == 0) {
        if (objects != 0 || readOnly) {
            lastError = QStringLiteral("not a history file");
            return OpenResult::NotHistoryFile;
        }
        if (!CreateSchema())
            return OpenResult::CannotOpen;
        if (!ReadNumber(QStringLiteral("PRAGMA application_id"), &applicationId))
            return OpenResult::CannotOpen;
    }
    qint64 version = 0;
    if (applicationId != kApplicationId || !ReadNumber(QStringLiteral("PRAGMA user_version"), &version) || version < 1
        || version > kFormatVersion) {
        lastError = QStringLiteral("not a history file");
        return OpenResult::NotHistoryFile;
    }
    this->version = int(version);
    // Reports read the whole file: mapped into memory rather than read a page at a time.
    Exec(QStringLiteral("PRAGMA mmap_size=268435456"));
    if (!readOnly) {
        // WAL: readers never wait for the writer; a process killed mid-write loses only the
        // transaction it had not committed. NORMAL keeps every commit a killed process made.
        if (!ExecWhileBusy(QStringLiteral("PRAGMA journal_mode=WAL"))
            || !Exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
            return OpenResult::CannotOpen;
        if (this->version < kFormatVersion && !AddSummaries())
            return OpenResult::CannotOpen;
    }
    return OpenResult::Opened;
}

// A file of format 1 gets the day summaries of all its runs.
bool HistoryFile::Private::AddSummaries()
{
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    qint64 stored = 0;
    bool ok = ReadNumber(QStringLiteral("PRAGMA user_version"), &stored);
    if (ok && stored < 2) { // else another writer did it meanwhile
        ok = Exec(QString::fromLatin1(kSummarySchema));
        QVector<qint64> managers;
        QSqlQuery list(db);
        ok = ok && list.exec(QStringLiteral("SELECT id FROM managers"));
        while (ok && list.next())
            managers.append(list.value(0).toLongLong());
        for (const qint64 manager : managers)
            ok = ok && Summarize(manager, kNoTime);
        ok = ok && Exec(QStringLiteral("PRAGMA user_version=%1").arg(kFormatVersion));
    }
    if (ok && Exec(QStringLiteral("COMMIT"))) {
        version = kFormatVersion;
        return true;
    }
    const QString error = lastError;
    Exec(QStringLiteral("ROLLBACK"));
    lastError = error;
    return false;
}

// Writes the day summaries of `manager`'s runs whose first time is before `untilMs`, each day
// cut at `untilMs`; the replay reads the runs in the order written up to the last of those
// (their times say nothing of that order). The days must have no summary yet.
bool HistoryFile::Private::Summarize(qint64 manager, qint64 untilMs)
{
    qint64 lastId = kNoTime;
    if (untilMs != kNoTime) {
        QSqlQuery last(db);
        last.prepare(QStringLiteral("SELECT max(id) FROM runs WHERE manager=? AND first_time<?"));
        last.addBindValue(manager);
        last.addBindValue(untilMs);
        if (!Exec(last))
            return false;
        if (!last.next() || last.value(0).isNull())
            return true;
        lastId = last.value(0).toLongLong();
    }
    // The manager's first run holds a whole list (removal keeps whole chains).
    QSqlQuery runs(db);
    if (!SelectRuns(&runs, manager, 0, lastId))
        return false;
    std::map<qint64, DaySummary> days;
    Replay replay;
    ClientList added, removed;
    qint64 usersDay = kNoTimeBefore;
    qint64 dayStart = 0, dayEnd = 0;
    while (runs.next()) {
        const qint64 firstTime = runs.value(0).toLongLong();
        if (!StepRun(runs, &replay, &added, &removed))
            return false;
        if (firstTime >= untilMs) {
            usersDay = kNoTimeBefore;
            continue;
        }
        // The day of the run before, as long as it holds (each new one asks the C library).
        if (firstTime < dayStart || firstTime >= dayEnd)
            std::tie(dayStart, dayEnd) = LocalDayOf(firstTime);
        const qint64 start = dayStart;
        auto at = days.find(start);
        if (at == days.end())
            at = days.emplace(start, DaySummary(start, std::min(dayEnd, untilMs))).first;
        at->second.AddSamples(firstTime, runs.value(1).toLongLong());
        // Users: what the run added, when the run before was counted in the same day.
        at->second.AddRun(firstTime, replay.applicationClients, usersDay == start ? added : replay.list);
        usersDay = start;
    }
    for (auto& [start, summary] : days) {
        OpenDay day {summary, true};
        if (!StoreDay(manager, &day))
            return false;
    }
    return true;
}

// The summary of the day that holds `timeMs` for `manager`: the one this connection has
// open, the stored one, or a new one (the local day, cut where a stored day begins or ends).
HistoryFile::Private::OpenDay* HistoryFile::Private::DayFor(qint64 manager, qint64 timeMs)
{
    const auto open = openDays.find(manager);
    if (open != openDays.end()) {
        if (open->second.summary.Holds(timeMs))
            return &open->second;
        if (!StoreDay(manager, &open->second))
            return nullptr;
    }
    QSqlQuery before(db);
    before.prepare(QStringLiteral("SELECT start, end, first_time, samples, peaks, users FROM day_summaries"
                                  " WHERE manager=? AND start<=? ORDER BY start DESC LIMIT 1"));
    before.addBindValue(manager);
    before.addBindValue(timeMs);
    if (!Exec(before))
        return nullptr;
    qint64 previousEnd = kNoTimeBefore;
    OpenDay day;
    if (before.next()) {
        previousEnd = before.value(1).toLongLong();
        if (previousEnd > timeMs) {
            if (!DaySummary::Decode(before.value(0).toLongLong(), previousEnd, before.value(2).toLongLong(),
                    before.value(3).toLongLong(), before.value(4).toByteArray(), before.value(5).toByteArray(),
                    &day.summary)) {
                lastError = QStringLiteral("a damaged day summary in the file");
                return nullptr;
            }
            return &(openDays[manager] = day);
        }
    }
    QSqlQuery after(db);
    after.prepare(QStringLiteral("SELECT min(start) FROM day_summaries WHERE manager=? AND start>?"));
    after.addBindValue(manager);
    after.addBindValue(timeMs);
    if (!Exec(after))
        return nullptr;
    const qint64 nextStart = after.next() && !after.value(0).isNull() ? after.value(0).toLongLong() : kNoTime;
    const auto [start, end] = LocalDayOf(timeMs);
    day.summary = DaySummary(std::max(start, previousEnd), std::min(end, nextStart));
    return &(openDays[manager] = day);
}

bool HistoryFile::Private::StoreDay(qint64 manager, OpenDay* day)
{
    if (!day->dirty)
        return true;
    QSqlQuery* store = Prepared(&storeDay,
        QStringLiteral("INSERT OR REPLACE INTO day_summaries(manager, start, end, first_time, samples, peaks, users)"
                       " VALUES(?, ?, ?, ?, ?, ?, ?)"));
    if (store == nullptr)
        return false;
    const DaySummary& summary = day->summary;
    store->bindValue(0, manager);
    store->bindValue(1, summary.Start());
    store->bindValue(2, summary.End());
    store->bindValue(3, summary.FirstTime());
    store->bindValue(4, summary.Samples());
    // An empty byte string, not NULL.
    store->bindValue(5, summary.EncodePeaks().append(""));
    store->bindValue(6, summary.EncodeUsers().append(""));
    if (!Exec(*store))
        return false;
    day->dirty = false;
    return true;
}

bool HistoryFile::Private::StoreDays()
{
    for (const qint64 manager : dirtyDays) {
        const auto open = openDays.find(manager);
        if (open != openDays.end() && !StoreDay(manager, &open->second))
            return false;
    }
    dirtyDays.clear();
    return true;
}

bool HistoryFile::Private::CreateSchema()
{
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Another process may have made the file meanwhile.
    qint64 objects = 0;
    bool ok = ReadNumber(QStringLiteral("SELECT count(*) FROM sqlite_master"), &objects);
    if (ok && objects == 0) {
        for (const char* statement : kSchema)
            ok = ok && Exec(QString::fromLatin1(statement));
        ok = ok && Exec(QString::fromLatin1(kSummarySchema));
        ok = ok && Exec(QStringLiteral("INSERT INTO settings VALUES('keptDays', %1)").arg(kDefaultKeptDays));
        ok = ok && Exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId));
        ok = ok && Exec(QStringLiteral("PRAGMA user_version=%1").arg(kFormatVersion));
    }
    if (ok && Exec(QStringLiteral("COMMIT")))
        return true;
    Exec(QStringLiteral("ROLLBACK"));
    return false;
}

bool HistoryFile::IsOpen() const
{
    return d->db.isOpen();
}

void HistoryFile::Close()
{
    d->Forget();
    d->updateRun.reset();
    d->insertRun.reset();
    d->storeDay.reset();
    d->version = 0;
    if (d->connectionName.isEmpty())
        return;
    d->db.close();
    d->db = QSqlDatabase();
    QSqlDatabase::removeDatabase(d->connectionName);
    d->connectionName.clear();
}

QString HistoryFile::Path() const
{
    return d->path;
}

QString HistoryFile::LastError() const
{
    return d->lastError;
}

void HistoryFile::SetClock(std::function<QDateTime()> clock)
{
    d->clock = std::move(clock);
}

qint64 HistoryFile::Private::NameNumber(const char* table, QHash<QString, qint64>* numbers, const QString& name)
{
    const auto known = numbers->constFind(name);
    if (known != numbers->constEnd())
        return known.value();
    // A client without an application name or user id has a null text, which would be bound
    // as NULL: the NOT NULL row would be skipped and never found. Stored as the empty name.
    const QString stored = name.isNull() ? QStringLiteral("") : name;
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT OR IGNORE INTO %1(name) VALUES(?)").arg(QLatin1String(table)));
    insert.addBindValue(stored);
    QSqlQuery select(db);
    select.prepare(QStringLiteral("SELECT id FROM %1 WHERE name=?").arg(QLatin1String(table)));
    select.addBindValue(stored);
    if (!Exec(insert) || !Exec(select))
        return 0;
    if (!select.next()) {
        lastError = QStringLiteral("cannot store the name \"%1\"").arg(stored);
        return 0;
    }
    const qint64 number = select.value(0).toLongLong();
    numbers->insert(name, number);
    return number;
}

qint64 HistoryFile::Private::ManagerNumber(const UsageSample& sample)
{
    const QByteArray key = sample.manager.Key();
    const auto known = managerNumbers.constFind(key);
    if (known != managerNumbers.constEnd() && known->address == sample.manager.address
        && known->port == sample.manager.port)
        return known->number;
    const qint64 number = ReadManagerNumber(sample);
    if (number != 0)
        managerNumbers.insert(key, ManagerEntry {number, sample.manager.address, sample.manager.port});
    return number;
}

qint64 HistoryFile::Private::ReadManagerNumber(const UsageSample& sample)
{
    QSqlQuery select(db);
    if (!sample.manager.identity.isEmpty()) {
        select.prepare(QStringLiteral("SELECT id, address, port FROM managers WHERE identity=?"));
        select.addBindValue(sample.manager.identity);
    } else {
        select.prepare(
            QStringLiteral("SELECT id, address, port FROM managers WHERE identity IS NULL AND address=? AND port=?"));
        select.addBindValue(sample.manager.address);
        select.addBindValue(int(sample.manager.port));
    }
    if (!Exec(select))
        return 0;
    if (select.next()) {
        const qint64 number = select.value(0).toLongLong();
        if (select.value(1).toString() != sample.manager.address || select.value(2).toInt() != sample.manager.port) {
            // The Manager moved: its rows name its latest address.
            QSqlQuery update(db);
            update.prepare(QStringLiteral("UPDATE managers SET address=?, port=? WHERE id=?"));
            update.addBindValue(sample.manager.address);
            update.addBindValue(int(sample.manager.port));
            update.addBindValue(number);
            if (!Exec(update))
                return 0;
        }
        return number;
    }
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO managers(identity, address, port) VALUES(?, ?, ?)"));
    insert.addBindValue(
        sample.manager.identity.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(sample.manager.identity));
    insert.addBindValue(sample.manager.address);
    insert.addBindValue(int(sample.manager.port));
    if (!Exec(insert))
        return 0;
    return insert.lastInsertId().toLongLong();
}

// The Manager's last run with its whole list: from this connection's memory when no other
// writer added a run since, else rebuilt from the run that holds a whole list; then the
// clients as received are unknown, and the next sample is told apart by its list.
bool HistoryFile::Private::ReadLastRun(qint64 manager, LastRun* run)
{
    const auto cached = lastRuns.find(manager);
    if (cached != lastRuns.end()) {
        *run = cached->second;
        return true;
    }
    QSqlQuery last(db);
    // The last run is the one with the highest id, not the latest time. The clock may have been
    // set back, but the next change has to build on the run written last.
    last.prepare(QStringLiteral("SELECT id, first_time, last_time FROM runs WHERE manager=? ORDER BY id DESC LIMIT 1"));
    last.addBindValue(manager);
    if (!Exec(last))
        return false;
    // No run is a success with id 0, which makes AppendOne() store a whole list.
    if (!last.next()) {
        *run = LastRun();
        return true;
    }
    const qint64 id = last.value(0).toLongLong();
    *run = LastRun();
    run->id = id;
    run->firstTime = last.value(1).toLongLong();
    run->lastTime = last.value(2).toLongLong();
    QSqlQuery chain(db);
    chain.setForwardOnly(true);
    // Starts at the newest run with a whole list up to the last run. When run 7 is whole and 8 and
    // 9 hold changes, the three are applied in turn to an empty list and give the list of run 9.
    chain.prepare(QStringLiteral("SELECT added, removed FROM runs WHERE manager=? AND id<=? AND id>=coalesce("
                                 "(SELECT max(id) FROM runs WHERE manager=? AND id<=? AND whole=1), 0) ORDER BY id"));
    chain.addBindValue(manager);
    chain.addBindValue(id);
    chain.addBindValue(manager);
    chain.addBindValue(id);
    if (!Exec(chain))
        return false;
    run->list = ClientList();
    while (chain.next()) {
        ClientList added, removed;
        if (!ClientList::Decode(chain.value(0).toByteArray(), &added)
            || !ClientList::Decode(chain.value(1).toByteArray(), &removed)) {
            lastError = QStringLiteral("a damaged run in the file");
            return false;
        }
        run->list.Apply(added, removed);
    }
    // The rebuilt run is not entered in lastRuns here; AppendOne() enters the run it writes from
    // it.
    return true;
}

bool HistoryFile::Private::AppendOne(const UsageSample& sample, qint64 nowMs)
{
    const qint64 manager = ManagerNumber(sample);
    if (manager == 0)
        return false;
    LastRun before;
    if (!ReadLastRun(manager, &before))
        return false;
    ClientList list;
    if (before.id != 0 && before.clients && SameClients(*before.clients, sample.clients)) {
        list = before.list;
    } else {
        for (const UsageClient& client : sample.clients) {
            const qint64 application = NameNumber("applications", &applicationNumbers, client.application);
            const qint64 user = NameNumber("users", &userNumbers, client.userId);
            if (application == 0 || user == 0)
                return false;
            list.Add(application, user, client.clients);
        }
    }
    // A time far ahead is a wrong clock (the Manager's or the writer's): the sample counts as
    // received now rather than staying in the future, where the kept period would never reach it.
    const qint64 given = sample.time.toMSecsSinceEpoch();
    const qint64 time = given - nowMs > kMostAheadMs ? nowMs : given;
    if (before.id != 0 && before.list == list && time >= before.lastTime && time - before.lastTime <= kRunGapMs
        && QuarterOf(time) == QuarterOf(before.firstTime)) {
        QSqlQuery* update
            = Prepared(&updateRun, QStringLiteral("UPDATE runs SET last_time=?, samples=samples+1 WHERE id=?"));
        if (update == nullptr)
            return false;
        update->bindValue(0, time);
        update->bindValue(1, before.id);
        if (!Exec(*update))
            return false;
        OpenDay* day = DayFor(manager, before.firstTime);
        if (day == nullptr)
            return false;
        day->summary.AddSamples(before.firstTime, 1);
        MarkChanged(manager, day);
        before.lastTime = time;
        before.clients = sample.clients;
        lastRuns[manager] = before;
        return true;
    }
    const bool whole = before.id == 0 || DayOf(before.firstTime) != DayOf(time);
    QSqlQuery* inserting = Prepared(&insertRun,
        QStringLiteral("INSERT INTO runs(manager, first_time, last_time, samples, whole, added, removed)"
                       " VALUES(?, ?, ?, 1, ?, ?, ?)"));
    if (inserting == nullptr)
        return false;
    QSqlQuery& insert = *inserting;
    insert.bindValue(0, manager);
    insert.bindValue(1, time);
    insert.bindValue(2, time);
    insert.bindValue(3, whole ? 1 : 0);
    insert.bindValue(4, whole ? list.Encode() : before.list.Added(list).Encode());
    insert.bindValue(5, whole ? QByteArray("") : before.list.Removed(list).Encode());
    if (!Exec(insert))
        return false;
    OpenDay* day = DayFor(manager, time);
    if (day == nullptr)
        return false;
    day->summary.AddSamples(time, 1);
    day->summary.AddList(time, list);
    MarkChanged(manager, day);
    LastRun after;
    after.id = insert.lastInsertId().toLongLong();
    after.firstTime = time;
    after.lastTime = time;
    after.list = list;
    after.clients = sample.clients;
    lastRuns[manager] = after;
    return true;
}

bool HistoryFile::Append(const UsageSample& sample)
{
    return Append(QVector<UsageSample> {sample});
}

bool HistoryFile::Append(const QVector<UsageSample>& samples)
{
    if (!IsOpen() || d->readOnly) {
        d->lastError = QStringLiteral("the file is not open for writing");
        return false;
    }
    if (!d->Exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    qint64 version = 0;
    bool ok = d->ReadNumber(QStringLiteral("PRAGMA data_version"), &version);
    if (ok && version != d->dataVersion) {
        d->lastRuns.clear(); // another connection wrote meanwhile
        d->ForgetDays();
    }
    const qint64 nowMs = d->NowMs();
    for (const UsageSample& sample : samples) {
        if (ok && sample.time.isValid())
            ok = d->AppendOne(sample, nowMs);
    }
    ok = ok && d->StoreDays();
    if (ok && d->Exec(QStringLiteral("COMMIT"))) {
        // The version read under the write lock: this connection's own commit leaves it as
        // it is, and one read after the commit could already include another's.
        d->dataVersion = version;
        return true;
    }
    // What this connection remembers of the file may be what was rolled back.
    const QString error = d->lastError;
    d->Exec(QStringLiteral("ROLLBACK"));
    d->Forget();
    d->lastError = error;
    return false;
}

QVector<ReportRow> HistoryFile::Report(const ReportQuery& query) const
{
    d->lastError.clear();
    if (!IsOpen()) {
        d->lastError = QStringLiteral("the file is not open");
        return {};
    }
    QHash<qint64, UsageReportBuilder::ManagerName> managers;
    QHash<qint64, QString> applications;
    {
        QSqlQuery names(d->db);
        if (!names.exec(QStringLiteral("SELECT id, identity, address, port FROM managers"))) {
            d->lastError = names.lastError().text();
            return {};
        }
        while (names.next()) {
            UsageReportBuilder::ManagerName name {
                names.value(1).toByteArray(), names.value(2).toString(), quint16(names.value(3).toUInt())};
            const bool wanted = !query.manager.identity.isEmpty() ? name.identity == query.manager.identity
                                                                  : query.manager.address.isEmpty()
                    || (name.identity.isEmpty() && name.address == query.manager.address
                        && name.port == query.manager.port);
            if (wanted)
                managers.insert(names.value(0).toLongLong(), name);
        }
        if (!names.exec(QStringLiteral("SELECT id, name FROM applications"))) {
            d->lastError = names.lastError().text();
            return {};
        }
        while (names.next())
            applications.insert(names.value(0).toLongLong(), names.value(1).toString());
    }

    // From the first moment of the first day to that of the day after the last (not midnight
    // where the clocks go forward at midnight).
    const qint64 fromMs = query.from.isValid() ? query.from.startOfDay(Qt::LocalTime).toMSecsSinceEpoch()
                                               : std::numeric_limits<qint64>::min();
    const qint64 toMs = query.to.isValid() ? query.to.addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch()
                                           : std::numeric_limits<qint64>::max();

    UsageReportBuilder builder(query.period);
    for (auto manager = managers.constBegin(); manager != managers.constEnd(); ++manager) {
        if (!d->ReportManager(manager.key(), fromMs, toMs, &builder))
            return {};
    }
    return builder.Rows(managers, applications);
}

// Feeds `builder` with `manager`'s samples from `fromMs` to `toMs`: the day summaries that
// lie whole within a period and the dates, and the runs of the rest.
bool HistoryFile::Private::ReportManager(qint64 manager, qint64 fromMs, qint64 toMs, UsageReportBuilder* builder) const
{
    if (version < 2)
        return ReplayRuns(manager, {{fromMs, toMs}}, builder);
    QSqlQuery days(db);
    days.setForwardOnly(true);
    days.prepare(QStringLiteral("SELECT start, end, first_time, samples, peaks, users FROM day_summaries"
                                " WHERE manager=? AND end>? AND start<? ORDER BY start"));
    days.addBindValue(manager);
    days.addBindValue(fromMs);
    days.addBindValue(toMs);
    if (!Exec(days))
        return false;
    // The stretches to replay, each joining the days that follow one another without a
    // summary used between them.
    Stretches replays;
    bool replaying = false;
    DaySummary summary;
    while (days.next()) {
        const qint64 start = days.value(0).toLongLong();
        const qint64 end = days.value(1).toLongLong();
        if (start >= fromMs && end <= toMs && builder->HoldsInOnePeriod(start, end)) {
            if (!DaySummary::Decode(start, end, days.value(2).toLongLong(), days.value(3).toLongLong(),
                    days.value(4).toByteArray(), days.value(5).toByteArray(), &summary)) {
                lastError = QStringLiteral("a damaged day summary in the file");
                return false;
            }
            builder->AddSummary(manager, summary);
            replaying = false;
        } else if (replaying) {
            replays.back().second = std::min(end, toMs);
        } else {
            replays.emplace_back(std::max(start, fromMs), std::min(end, toMs));
            replaying = true;
        }
    }
    return replays.empty() || ReplayRuns(manager, replays, builder);
}

// Feeds `builder` with the runs of `manager` whose first time lies in one of `stretches`
// (in time order, apart).
bool HistoryFile::Private::ReplayRuns(qint64 manager, const Stretches& stretches, UsageReportBuilder* builder) const
{
    // The replay starts at the last run with a whole list before the first run wanted (in
    // the order written, which samples written late leave out of time order).
    const qint64 fromMs = stretches.front().first;
    qint64 startId = 0;
    if (fromMs != kNoTimeBefore) {
        QSqlQuery start(db);
        start.prepare(QStringLiteral("SELECT (SELECT min(id) FROM runs WHERE manager=:m AND first_time>=:from),"
                                     " (SELECT max(id) FROM runs WHERE manager=:m AND whole=1 AND id<=("
                                     "SELECT min(id) FROM runs WHERE manager=:m AND first_time>=:from))"));
        start.bindValue(QStringLiteral(":m"), manager);
        start.bindValue(QStringLiteral(":from"), fromMs);
        if (!Exec(start))
            return false;
        if (!start.next() || start.value(0).isNull())
            return true; // nothing from then on
        startId = start.value(1).toLongLong();
    }
    QSqlQuery runs(db);
    if (!SelectRuns(&runs, manager, startId))
        return false;
    Replay replay;
    ClientList added, removed;
    while (runs.next()) {
        const qint64 firstTime = runs.value(0).toLongLong();
        if (!StepRun(runs, &replay, &added, &removed))
            return false;
        const auto after = std::upper_bound(stretches.begin(), stretches.end(), firstTime,
            [](qint64 time, const std::pair<qint64, qint64>& stretch) { return time < stretch.first; });
        if (after == stretches.begin() || firstTime >= std::prev(after)->second) {
            builder->Interrupt(manager);
            continue;
        }
        builder->AddRun(manager, firstTime, runs.value(1).toInt(), replay.applicationClients, replay.list, added);
    }
    return true;
}

QVector<HistoryManager> HistoryFile::Managers() const
{
    QVector<HistoryManager> result;
    if (!IsOpen())
        return result;
    QSqlQuery query(d->db);
    if (!query.exec(QStringLiteral("SELECT identity, address, port,"
                                   " (SELECT first_time FROM runs WHERE manager=managers.id ORDER BY id LIMIT 1),"
                                   " (SELECT last_time FROM runs WHERE manager=managers.id ORDER BY id DESC LIMIT 1)"
                                   " FROM managers WHERE EXISTS(SELECT 1 FROM runs WHERE manager=managers.id)"))) {
        d->lastError = query.lastError().text();
        return result;
    }
    while (query.next()) {
        HistoryManager manager;
        manager.manager.identity = query.value(0).toByteArray();
        manager.manager.address = query.value(1).toString();
        manager.manager.port = quint16(query.value(2).toUInt());
        manager.firstSample = QDateTime::fromMSecsSinceEpoch(query.value(3).toLongLong(), Qt::UTC);
        manager.lastSample = QDateTime::fromMSecsSinceEpoch(query.value(4).toLongLong(), Qt::UTC);
        result.append(manager);
    }
    std::sort(result.begin(), result.end(),
        [](const HistoryManager& a, const HistoryManager& b) { return a.lastSample > b.lastSample; });
    return result;
}

// Gives kDefaultKeptDays when the file is closed, the query fails, the setting is missing (which
// reads as 0) or the number is not positive.
int HistoryFile::KeptDays() const
{
    qint64 days = 0;
    if (!IsOpen() || !d->ReadNumber(QStringLiteral("SELECT value FROM settings WHERE name='keptDays'"), &days)
        || days <= 0)
        return kDefaultKeptDays;
    return int(days);
}

// Only stores the number; runs are removed when RemoveOlderThan() is called. REPLACE overwrites
// the present row, as the name is the primary key.
bool HistoryFile::SetKeptDays(int days)
{
    if (!IsOpen() || d->readOnly || days <= 0)
        return false;
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO settings VALUES('keptDays', ?)"));
    query.addBindValue(days);
    return d->Exec(query);
}

bool HistoryFile::RemoveOlderThan(int days)
{
    if (!IsOpen() || d->readOnly || days <= 0)
        return false;
    // Whole UTC days go, chosen by the runs' times: the order written says nothing of a run's
    // age (late samples, a writer whose clock was wrong). A run that holds a change lies in the
    // UTC day of the run before it, so each chain left begins with a whole list.
    const qint64 cutoff = (DayOf(d->NowMs()) - days) * kDayMs;
    QVector<qint64> managers;
    {
        QSqlQuery old(d->db);
        old.prepare(QStringLiteral("SELECT DISTINCT manager FROM runs WHERE first_time<?"));
        old.addBindValue(cutoff);
        if (!d->Exec(old))
            return false;
        while (old.next())
            managers.append(old.value(0).toLongLong());
    }
    if (managers.isEmpty())
        return true;
    d->lastRuns.clear();
    d->ForgetDays();
    if (!d->Exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    bool ok = true;
    for (const qint64 manager : managers) {
        QSqlQuery remove(d->db);
        remove.prepare(QStringLiteral("DELETE FROM runs WHERE manager=? AND first_time<?"));
        remove.addBindValue(manager);
        remove.addBindValue(cutoff);
        ok = d->Exec(remove) && d->RemoveSummariesBefore(manager, cutoff);
        if (!ok)
            break;
    }
    if (ok && d->Exec(QStringLiteral("COMMIT")))
        return true;
    const QString error = d->lastError;
    d->Exec(QStringLiteral("ROLLBACK"));
    d->Forget();
    d->lastError = error;
    return false;
}

// After `manager`'s runs before `cutoff` went: the summaries that begin at the cutoff or later
// hold only runs left; those before it go, and the runs left before the next of those (the
// day the cutoff cuts) are summarized again.
bool HistoryFile::Private::RemoveSummariesBefore(qint64 manager, qint64 cutoff)
{
    if (version < 2)
        return true;
    QSqlQuery later(db);
    later.prepare(QStringLiteral("SELECT min(start) FROM day_summaries WHERE manager=? AND start>=?"));
    later.addBindValue(manager);
    later.addBindValue(cutoff);
    if (!Exec(later))
        return false;
    const qint64 until = later.next() && !later.value(0).isNull() ? later.value(0).toLongLong() : kNoTime;
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM day_summaries WHERE manager=? AND start<?"));
    remove.addBindValue(manager);
    remove.addBindValue(until);
    return Exec(remove) && Summarize(manager, until);
}
