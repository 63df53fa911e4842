#include "manager-sim/SharedBlockBuilder.h"

#include "common/ManagerIdentityBytes.h"

#include <QtEndian>

namespace {

// Lowest byte first: Little(0x1234, 2) gives the bytes 34 12. The width may be at most 4, as a
// 32-bit value cannot be shifted further.
QByteArray Little(quint32 value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = 0; i < width; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

} // namespace

SharedBlockBuilder& SharedBlockBuilder::Add(const QString& name, const QByteArray& value)
{
    char header[52] = {};
    // Names are cut at 20 characters, so the 21st slot of the 42-byte field stays zero and ends
    // the name.
    for (int i = 0; i < name.size() && i < 20; ++i)
        qToLittleEndian<quint16>(name.at(i).unicode(), header + 6 + 2 * i);
    qToLittleEndian<quint32>(quint32(value.size()), header + 48);
    m_entries += QByteArray(header, sizeof header) + value;
    return *this;
}

SharedBlockBuilder& SharedBlockBuilder::Flag(const QString& name, bool value)
{
    return Add(name, Little(value ? 1 : 0, 4));
}

SharedBlockBuilder& SharedBlockBuilder::Port(const QString& name, quint16 value)
{
    return Add(name, Little(value, 2));
}

QByteArray SharedBlockBuilder::Build(quint32 formatVersion, quint16 marker, std::optional<quint32> usedLength) const
{
    // The length includes the 10 header bytes (2 + 4 + 4); a given usedLength is written as it is
    // and leaves the entries alone.
    QByteArray block = Little(marker, 2) + Little(usedLength.value_or(quint32(10 + m_entries.size())), 4)
        + Little(formatVersion, 4) + m_entries;
    return block;
}

QVector<QPair<QString, QByteArray>> SharedBlockBuilder::PublishedValues(
    const ManagerSettings& settings, const ManagerIdentity& identity)
{
    auto flag = [](bool value) { return Little(value ? 1 : 0, 4); };
    auto port = [](quint16 value) { return Little(value, 2); };
    return {
        {QStringLiteral("bEnableSrv"), flag(settings.serviceEnabled)},
        {QStringLiteral("wTcpIpLocalPort"), port(settings.tcpPort)},
        {QStringLiteral("wUdpPortSearchSrv"), port(settings.broadcastPort)},
        {QStringLiteral("bWinIdEnabled"), flag(settings.windowsIdentification)},
        {QStringLiteral("bQuenIdEnabled"), flag(settings.quenIdIdentification)},
        {QStringLiteral("bEnableMon"), flag(settings.monitoringEnabled)},
        {QStringLiteral("wUdpPortSearchMon"), port(settings.searchPort)},
        {QStringLiteral("AgentGUID"), IdentityToBytes(identity)},
    };
}

QStringList SharedBlockBuilder::PublishedNames()
{
    QStringList names;
    for (const auto& value : PublishedValues(ManagerSettings(), ManagerIdentity {}))
        names << value.first;
    return names;
}

QByteArray SharedBlockBuilder::ForSettings(const ManagerSettings& settings, const ManagerIdentity& identity)
{
    SharedBlockBuilder builder;
    for (const auto& value : PublishedValues(settings, identity))
        builder.Add(value.first, value.second);
    return builder.Build();
}
