#pragma once

#include "KorMonitor/history/UsageSample.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QVector>

/// Gathers a client list into a sample's form: one entry per application and user with its
/// number of clients, in the order each pair first comes. A list of 100,000 clients of a few
/// users is kept as a few entries, not as 100,000 copies.
class SampleClients final {
public:
    void Add(const QString& application, const QString& userId);
    /// The entries gathered so far; the gatherer is empty afterwards.
    QVector<UsageClient> Take();

private:
    QVector<UsageClient> m_clients;
    QHash<QPair<QString, QString>, int> m_index; // entry of each pair in m_clients
};
