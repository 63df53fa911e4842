/*
 * Converts a listing into history samples that all carry the same time, converted to UTC, and
 * keeps only the application and user of each client.
 */
#include "korquery/UsageSamples.h"

QVector<UsageSample> UsageSamples::Of(const Listing& listing, const QDateTime& time)
{
    QVector<UsageSample> samples;
    for (const ManagerReport& manager : listing.managers) {
        if (!manager.Answered())
            continue;
        UsageSample sample;
        const QByteArray identity = QByteArray::fromHex(manager.identity.toLatin1());
        // Exactly 16 bytes, or 32 hex digits, count as an identity; with any other length the
        // sample's field keeps its default.
        if (identity.size() == 16)
            sample.managerIdentity = identity;
        sample.managerAddress = manager.address;
        sample.managerPort = manager.port;
        sample.time = time.toUTC();
        for (const CClientRecord& client : manager.clients)
            sample.clients.append(UsageClient {client.GetApplication(), client.GetUserId()});
        samples.append(sample);
    }
    return samples;
}
