// A hostile shared-memory block: any bytes, of any length, read through the same
// SharedValueBlock calls that KorMonitor and KorControl make on a published block.

#include "common/SharedValueBlock.h"
#include "fuzz/FuzzCheck.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The fuzzer's buffer is exactly `size` bytes on the heap: any read past it is reported.
    SharedValueBlock block;
    block.Attach(data, size);
    const bool valid = block.IsValid();
    Check(!valid || (size >= SharedValueBlock::kHeaderSize && block.UsedLength() != 0));
    ManagerSettings settings;
    block.ReadAll(settings);

    static const QStringList names = {
        QStringLiteral("bEnableSrv"),
        QStringLiteral("wTcpIpLocalPort"),
        QStringLiteral("AgentGUID"),
        QString(),
        QString(20, QLatin1Char('x')),
        QString(21, QLatin1Char('x')),
    };
    const std::size_t bound = std::min<std::size_t>(block.UsedLength(), size);
    for (const QString& name : names) {
        if (const std::optional<SharedValueBlock::Entry> entry = block.Find(name)) {
            Check(entry->valueOffset >= SharedValueBlock::kHeaderSize + SharedValueBlock::kEntryHeaderSize);
            Check(entry->valueOffset + entry->valueLength <= bound);
        }
    }
    std::uint8_t value[SharedValueBlock::kBlockSize];
    block.GetValue(QStringLiteral("AgentGUID"), sizeof value, value);
    return 0;
}
