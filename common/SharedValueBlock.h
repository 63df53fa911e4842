#pragma once

#include "common/ManagerIdentity.h"
#include "common/ManagerSettings.h"
#include "common/SharedMapping.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

/// Read-only view of the named-value block that a running Manager publishes in shared
/// memory: a 10-byte header (marker 0xFFFF, used length, format version) and entries of
/// a 6-byte reserved part, a 42-byte UTF-16 name, a 4-byte length and the value.
/// Nothing is ever read outside the mapped bytes or the used length.
class SharedValueBlock final {
public:
    static constexpr std::size_t kBlockSize = 464;
    static constexpr std::size_t kHeaderSize = 10;
    static constexpr std::size_t kEntryHeaderSize = 52;
    static constexpr std::size_t kNameBytes = 42;
    static constexpr std::uint32_t kFormatVersion = 4;

    /// A value entry found in the block (offsets into the view).
    struct Entry {
        std::size_t valueOffset = 0;
        std::uint32_t valueLength = 0;
    };

    SharedValueBlock() = default;
    ~SharedValueBlock();
    SharedValueBlock(const SharedValueBlock&) = delete;
    SharedValueBlock& operator=(const SharedValueBlock&) = delete;

    /// The block's name: "Global\KORMANAGER_SRV_MF", or KORVAN_SHARED_BLOCK_NAME when set.
    static QString DefaultName();

    bool OpenReadOnly(const QString& name);
    /// existingOnly: open for reading; otherwise create it and map it for writing. Creating
    /// fails while another process publishes a block of that name (LastError() then is
    /// shared_mapping::kErrorAlreadyExists).
    bool Open(const QString& name, std::size_t size, bool existingOnly);
    /// The Windows error code of the last failed Open, 0 after a successful one.
    std::uint32_t LastError() const { return m_lastError; }
    void Close();
    /// Views a copy of a block held in memory that the caller owns (not copied).
    void Attach(const void* bytes, std::size_t size);

    const std::uint8_t* View() const { return m_view; }
    /// For the publisher of a block it created itself.
    std::uint8_t* WritableView() const;
    /// The publisher writes `content` into its block, the rest zero, the marker last (so
    /// that a reader never takes a half-written block for a valid one). False when this
    /// is not a created block or the content does not fit.
    bool Publish(const QByteArray& content);
    std::uint32_t UsedLength() const;
    std::uint32_t FormatVersion() const;
    /// Mapped, marker 0xFFFF, used length not 0 and format version 4.
    bool IsValid() const;

    std::optional<Entry> Find(const QString& name) const;
    bool GetValue(const QString& name, std::size_t capacity, void* destination) const;

    bool bEnableSrv() const;
    bool bWinIdEnabled() const;
    bool bQuenIdEnabled() const;
    bool bEnableMon() const;
    quint16 wTcpIpLocalPort() const;
    quint16 wUdpPortSearchSrv() const;
    quint16 wUdpPortSearchMon() const;
    ManagerIdentity AgentGUID() const;
    /// Fills the eight published fields of `settings`; the others stay as they are.
    void ReadAll(ManagerSettings& settings) const;

private:
    bool MarkerValid() const;
    bool ReadFlag(const QString& name, bool fallback) const;
    quint16 ReadPort(const QString& name, quint16 fallback) const;

    shared_mapping::Mapping m_mapping;
    const std::uint8_t* m_view = nullptr;
    std::size_t m_size = 0;
    std::uint32_t m_lastError = 0;
};

/// The settings a running Manager uses, or nothing when no valid block is published.
std::optional<ManagerSettings> ReadRunningSettings(const QString& name = SharedValueBlock::DefaultName());

struct LocalManagerInfo {
    ManagerIdentity identity {};
    quint16 port = 5555;
};
/// The local Manager's identity and query port, or nothing when no block exists.
std::optional<LocalManagerInfo> ReadLocalManager(const QString& name = SharedValueBlock::DefaultName());
