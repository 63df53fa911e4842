// KorMonitor's stored list of bound Managers ("Managers": one "address,port,name," text per
// entry), read as the settings store reads it. The input is the list as UTF-8 text, one
// entry per line. A record that is kept must read back the same from the text it is saved as.

#include "KorMonitor/records/CBoundAgentRecord.h"
#include "fuzz/FuzzCheck.h"

#include <QStringList>
#include <QVector>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    QVector<CBoundAgentRecord> kept;
    for (const QString& entry : text.split(QLatin1Char('\n'))) {
        const CBoundAgentRecord record = CBoundAgentRecord::FromString(entry);
        if (!record.IsValid())
            continue;
        // A kept record is saved as its text: that text must read back as the same record.
        const CBoundAgentRecord again = CBoundAgentRecord::FromString(record.ToString());
        Check(again == record && again.IsValid());
        Check(again.GetName() == record.GetName() && again.GetAddress() == record.GetAddress());
        if (!record.HasConflictRange(kept.cbegin(), kept.cend()))
            kept.append(record);
    }
    return 0;
}
