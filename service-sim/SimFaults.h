#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

/// Misbehaviour of the stand-in service manager on request, for tests. It applies to every unit.
struct SimFaults {
    int startDelayMs = 0; ///< start-delay=SECONDS: a started unit stays activating that long
    int slowReadsMs = 0; ///< slow-reads=SECONDS: every property read is answered that late
    int startWaitMs = 0; ///< start-wait=SECONDS: a start job waits that long in the queue before it runs
    int stopWaitMs = 0; ///< stop-wait=SECONDS: a stop job likewise
    bool startHang = false; ///< start-hang: a started unit stays activating (its process runs)
    bool stopHang = false; ///< stop-hang: a stop leaves the unit deactivating and its process alone
    bool exitOnStart = false; ///< exit-on-start: the process "exits" at once with status 1: activating, then failed
    bool noSignals = false; ///< no-signals: no PropertiesChanged, JobNew, JobRemoved, UnitNew signals at all
    QSet<QString> refused; ///< refuse=WHAT: AccessDenied for start, stop, load, subscribe or all
    QSet<QString> interactive; ///< interactive=WHAT: InteractiveAuthorizationRequired likewise
    QString activeState; ///< report-state=ACTIVE/SUB: every unit reads so, whatever it does
    QString subState;

    /// Adds one "KIND[=VALUE]"; false with `error` set when it is not understood.
    bool Add(const QString& text, QString* error);
    /// The D-Bus error a call of kind `what` (start, stop, load, subscribe, read) meets, or empty.
    QString ErrorFor(const QString& what) const;
    static QString Help();
};
