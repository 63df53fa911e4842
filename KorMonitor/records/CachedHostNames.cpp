#include "KorMonitor/records/CachedHostNames.h"

std::atomic<CachedHostNames::Lookup> CachedHostNames::s_lookup {nullptr};

void CachedHostNames::SetLookup(Lookup lookup)
{
    s_lookup.store(lookup, std::memory_order_release);
}

QString CachedHostNames::Find(quint32 address)
{
    Lookup lookup = s_lookup.load(std::memory_order_acquire);
    return lookup ? lookup(address) : QString();
}
