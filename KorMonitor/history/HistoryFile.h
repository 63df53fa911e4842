#pragma once

#include "KorMonitor/history/ReportRow.h"
#include "KorMonitor/history/UsageSample.h"

#include <QMetaType>
#include <QString>
#include <QVector>

#include <functional>

/// A Manager that has samples in a history file, for a chooser.
struct HistoryManager {
    ManagerRef manager;
    QDateTime firstSample;
    QDateTime lastSample;
};

// The Managers of a report travel with it.
Q_DECLARE_METATYPE(HistoryManager)

/// The licence usage history in one SQLite file: samples of the Managers' client lists,
/// and the report drawn from them. One connection, used from the thread that opened it.
/// Several processes may write the same file at once.
class HistoryFile final {
public:
    enum class OpenResult {
        Opened,
        /// The file cannot be read or created (missing folder, no right, locked, damaged).
        CannotOpen,
        /// The file exists and is something else than a history file (or a newer one).
        NotHistoryFile,
    };
    /// The kept period a new file starts with.
    static constexpr int kDefaultKeptDays = 400;

    HistoryFile();
    ~HistoryFile();
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    /// The current user's history file: "%LOCALAPPDATA%\Quenmark\Korvan\KorMonitor\history.sqlite"
    /// (elsewhere the same below the user's data folder, e.g. ~/.local/share).
    static QString DefaultPath();

    /// Opens `path`, creating the file (and its folder) when missing. `readOnly`: never
    /// creates nor changes it.
    OpenResult Open(const QString& path, bool readOnly = false);
    bool IsOpen() const;
    void Close();
    QString Path() const;
    /// What went wrong last, in words for a log or a message (English).
    QString LastError() const;
    /// The writer's clock (UTC) that the kept period and the checks of sample times go by;
    /// the system's when not set (tests set their own).
    void SetClock(std::function<QDateTime()> clock);

    /// Adds one sample; false when it could not be written.
    bool Append(const UsageSample& sample);
    /// Adds the samples in one transaction: all or none.
    bool Append(const QVector<UsageSample>& samples);

    /// The report's rows, ordered by Manager, application and period.
    QVector<ReportRow> Report(const ReportQuery& query) const;
    /// The Managers with samples, the most recently seen first.
    QVector<HistoryManager> Managers() const;

    /// The kept period stored in the file, in days.
    int KeptDays() const;
    bool SetKeptDays(int days);
    /// Removes the samples older than `days` days before the clock's today; false on a write
    /// error.
    bool RemoveOlderThan(int days);

private:
    struct Private;
    Private* d;
};
