#pragma once

#include "common/ManagerIdentity.h"
#include "common/ManagerSettings.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

/// Writes the named-value block a Manager publishes: a 10-byte header and entries of
/// 6 reserved bytes, a 42-byte UTF-16 name, a 4-byte length and the value.
class SharedBlockBuilder {
public:
    SharedBlockBuilder& Add(const QString& name, const QByteArray& value);
    SharedBlockBuilder& Flag(const QString& name, bool value);
    SharedBlockBuilder& Port(const QString& name, quint16 value);

    /// The block: marker, used length (the real one unless given), format version, entries.
    QByteArray Build(
        quint32 formatVersion = 4, quint16 marker = 0xFFFF, std::optional<quint32> usedLength = std::nullopt) const;

    /// The eight values of a running Manager, in the published order: 464 bytes.
    static QByteArray ForSettings(const ManagerSettings& settings, const ManagerIdentity& identity);
    /// Those eight values as names and value bytes, in the published order.
    static QVector<QPair<QString, QByteArray>> PublishedValues(
        const ManagerSettings& settings, const ManagerIdentity& identity);
    static QStringList PublishedNames();

private:
    QByteArray m_entries;
};
