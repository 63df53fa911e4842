/*
 * Publishes a block of named values and reads such blocks back. Open or Attach sets the view and
 * its size, and the readers go through these two. Find walks the entries to locate a name,
 * GetValue copies the bytes out, and the typed getters decode them or fall back to a default. With
 * no view or an invalid marker the used length counts as 0, so lookups find nothing and the
 * getters still return usable values. The two free functions at the end open a block just long
 * enough to copy values from it.
 */
#include "common/SharedValueBlock.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The process-wide defaults of the published values.
const ManagerSettings& Defaults()
{
    static const ManagerSettings defaults;
    return defaults;
}

} // namespace

SharedValueBlock::~SharedValueBlock()
{
    Close();
}

QString SharedValueBlock::DefaultName()
{
    const QString name = qEnvironmentVariable("KORVAN_SHARED_BLOCK_NAME");
    return name.isEmpty() ? QStringLiteral("Global\\KORMANAGER_SRV_MF") : name;
}

bool SharedValueBlock::OpenReadOnly(const QString& name)
{
    return Open(name, kBlockSize, true);
}

bool SharedValueBlock::Open(const QString& name, std::size_t size, bool existingOnly)
{
    // Drops the old view first, so that a failed Open leaves no view at all instead of a pointer
    // into a released mapping.
    Close();
    m_lastError = existingOnly ? shared_mapping::OpenExisting(name, size, m_mapping)
                               : shared_mapping::Create(name, size, m_mapping);
    if (m_lastError == 0)
        Attach(m_mapping.view, m_mapping.size);
    return m_lastError == 0;
}

void SharedValueBlock::Close()
{
    shared_mapping::Close(m_mapping);
    m_view = nullptr;
    m_size = 0;
}

void SharedValueBlock::Attach(const void* bytes, std::size_t size)
{
    // Open passes the view of the mapping it has just made, which must stay open. Any other
    // address replaces the mapping, so that one is released first.
    if (bytes != m_mapping.view)
        Close();
    m_view = static_cast<const std::uint8_t*>(bytes);
    m_size = size;
}

std::uint8_t* SharedValueBlock::WritableView() const
{
    // Null for a block opened for reading or attached from memory, which makes Publish refuse
    // both.
    return m_mapping.created ? static_cast<std::uint8_t*>(m_mapping.view) : nullptr;
}

bool SharedValueBlock::Publish(const QByteArray& content)
{
    std::uint8_t* view = WritableView();
    // The first two bytes of the content are its marker and are read separately below, so shorter
    // content cannot be published.
    if (!view || content.size() < 2 || std::size_t(content.size()) > m_mapping.size)
        return false;
    // The marker goes invalid first and valid last; the fences keep the compiler and the
    // processor from moving the other bytes across it.
    view[0] = 0;
    view[1] = 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::copy(content.begin() + 2, content.end(), view + 2);
    // Clears what a longer earlier content may have left behind. With 100 bytes of content in a
    // 464-byte block, bytes 2 to 99 are copied and 100 to 463 become zero.
    std::fill(view + content.size(), view + m_mapping.size, 0);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    view[0] = std::uint8_t(content[0]);
    view[1] = std::uint8_t(content[1]);
    return true;
}

bool SharedValueBlock::MarkerValid() const
{
    // The size test comes before the read and covers the whole header, so UsedLength (bytes 2 to
    // 5) and FormatVersion (bytes 6 to 9) need only this check.
    return View() && m_size >= kHeaderSize && qFromLittleEndian<quint16>(View()) == 0xFFFF;
}

std::uint32_t SharedValueBlock::UsedLength() const
{
    return MarkerValid() ? qFromLittleEndian<quint32>(View() + 2) : 0;
}

std::uint32_t SharedValueBlock::FormatVersion() const
{
    return MarkerValid() ? qFromLittleEndian<quint32>(View() + 6) : 0;
}

bool SharedValueBlock::IsValid() const
{
    return MarkerValid() && UsedLength() != 0 && FormatVersion() == kFormatVersion;
}

// Walks the entries from the header on, each starting where the value before it ends, and returns
// the first one with exactly this name. An entry that reaches past the bound ends the search,
// since nothing after it can be located.
std::optional<SharedValueBlock::Entry> SharedValueBlock::Find(const QString& name) const
{
    const std::uint32_t used = UsedLength();
    // The 42 name bytes hold 21 UTF-16 units including the terminating zero, so a name may have at
    // most 20.
    if (used == 0 || name.size() >= int(kNameBytes / 2))
        return std::nullopt;
    // Neither the mapped bytes nor the used length may be passed.
    const std::size_t bound = std::min<std::size_t>(used, m_size);
    const std::uint8_t* view = View();
    std::size_t offset = kHeaderSize;
    // With one 4-byte value the used length is 10 + 52 + 4 = 66: the entry at offset 10 is
    // examined, the next offset is 66, and the walk ends.
    while (offset + kEntryHeaderSize < used) {
        if (offset + kEntryHeaderSize > bound)
            return std::nullopt;
        const std::uint8_t* entry = view + offset;
        const std::uint32_t length = qFromLittleEndian<quint32>(entry + 48);
        // Added in 64 bits, because a corrupt length near the 32-bit maximum could wrap a 32-bit
        // sum and pass the test.
        if (std::uint64_t(offset) + kEntryHeaderSize + length > bound)
            return std::nullopt;
        bool same = true;
        // Runs one unit past the name to compare the terminating zero as well; otherwise "bEnable"
        // would match "bEnableSrv". For a 20-unit name the last unit read is at bytes 46 and 47,
        // just before the length field.
        for (int i = 0; i <= name.size() && same; ++i) {
            const ushort wanted = i < name.size() ? name.at(i).unicode() : 0;
            same = qFromLittleEndian<quint16>(entry + 6 + 2 * i) == wanted;
        }
        if (same)
            return Entry {offset + kEntryHeaderSize, length};
        // Moves on by at least 52 bytes even when the value is empty, so the loop always ends.
        offset += kEntryHeaderSize + length;
    }
    return std::nullopt;
}

// Copies the value only if it fits whole; on failure the destination is untouched. A shorter value
// fills just the start of it, so callers zero their buffer beforehand.
bool SharedValueBlock::GetValue(const QString& name, std::size_t capacity, void* destination) const
{
    const std::optional<Entry> entry = Find(name);
    if (!entry || entry->valueLength > capacity)
        return false;
    std::memcpy(destination, View() + entry->valueOffset, entry->valueLength);
    return true;
}

bool SharedValueBlock::ReadFlag(const QString& name, bool fallback) const
{
    // Zeroed so that a value of fewer than four bytes reads as the same little-endian number: a
    // single byte 1 gives 1. A value longer than four bytes yields the fallback.
    std::uint8_t buffer[4] = {};
    if (!GetValue(name, sizeof buffer, buffer))
        return fallback;
    return qFromLittleEndian<quint32>(buffer) != 0;
}

quint16 SharedValueBlock::ReadPort(const QString& name, quint16 fallback) const
{
    std::uint8_t buffer[2] = {};
    if (!GetValue(name, sizeof buffer, buffer))
        return fallback;
    return qFromLittleEndian<quint16>(buffer);
}

bool SharedValueBlock::bEnableSrv() const
{
    return ReadFlag(QStringLiteral("bEnableSrv"), Defaults().serviceEnabled);
}

bool SharedValueBlock::bWinIdEnabled() const
{
    return ReadFlag(QStringLiteral("bWinIdEnabled"), Defaults().windowsIdentification);
}

bool SharedValueBlock::bQuenIdEnabled() const
{
    return ReadFlag(QStringLiteral("bQuenIdEnabled"), Defaults().quenIdIdentification);
}

bool SharedValueBlock::bEnableMon() const
{
    return ReadFlag(QStringLiteral("bEnableMon"), Defaults().monitoringEnabled);
}

quint16 SharedValueBlock::wTcpIpLocalPort() const
{
    return ReadPort(QStringLiteral("wTcpIpLocalPort"), Defaults().tcpPort);
}

quint16 SharedValueBlock::wUdpPortSearchSrv() const
{
    return ReadPort(QStringLiteral("wUdpPortSearchSrv"), Defaults().broadcastPort);
}

quint16 SharedValueBlock::wUdpPortSearchMon() const
{
    return ReadPort(QStringLiteral("wUdpPortSearchMon"), Defaults().searchPort);
}

// All zeros when the value is missing or longer than the identity; a shorter one is followed by
// zeros.
ManagerIdentity SharedValueBlock::AgentGUID() const
{
    ManagerIdentity identity {};
    if (!GetValue(QStringLiteral("AgentGUID"), identity.size(), identity.data()))
        identity.fill(0);
    return identity;
}

// A value missing from the block sets its field to the default, not to what the caller had there
// before.
void SharedValueBlock::ReadAll(ManagerSettings& settings) const
{
    settings.serviceEnabled = bEnableSrv();
    settings.windowsIdentification = bWinIdEnabled();
    settings.quenIdIdentification = bQuenIdEnabled();
    settings.tcpPort = wTcpIpLocalPort();
    settings.broadcastPort = wUdpPortSearchSrv();
    settings.searchPort = wUdpPortSearchMon();
    settings.monitoringEnabled = bEnableMon();
    settings.agentGuid = AgentGUID();
}

std::optional<ManagerSettings> ReadRunningSettings(const QString& name)
{
    SharedValueBlock block;
    // Validity is required here because the getters would otherwise turn an unusable block into
    // plausible default settings.
    if (!block.OpenReadOnly(name) || !block.IsValid())
        return std::nullopt;
    ManagerSettings settings;
    block.ReadAll(settings);
    return settings;
}

std::optional<LocalManagerInfo> ReadLocalManager(const QString& name)
{
    SharedValueBlock block;
    if (!block.OpenReadOnly(name))
        return std::nullopt;
    // Opening the block is enough here: with an invalid marker the result is an all-zero identity
    // and the default port.
    return LocalManagerInfo {block.AgentGUID(), block.wTcpIpLocalPort()};
}
