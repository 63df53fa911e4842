#include "korquery/UsageSamples.h"

#include "KorMonitor/history/SampleClients.h"

QVector<UsageSample> UsageSamples::Of(const Listing& listing, const QDateTime& time)
{
    QVector<UsageSample> samples;
    for (const ManagerReport& manager : listing.managers) {
        if (!manager.Answered())
            continue;
        UsageSample sample;
        const QByteArray identity = QByteArray::fromHex(manager.identity.toLatin1());
        if (identity.size() == 16)
            sample.manager.identity = identity;
        sample.manager.address = manager.address;
        sample.manager.port = manager.port;
        sample.time = time.toUTC();
        SampleClients counted;
        for (const CClientRecord& client : manager.clients)
            counted.Add(client.GetApplication(), client.GetUserId());
        sample.clients = counted.Take();
        samples.append(sample);
    }
    return samples;
}
