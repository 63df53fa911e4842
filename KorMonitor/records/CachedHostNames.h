#pragma once

#include <QString>

#include <atomic>

/// Where a client record finds the host name resolved for its address. The records sit below
/// the name resolution, so the resolver registers its cache here when it is made and takes it
/// back when it goes; until then every address has no cached name.
class CachedHostNames final {
public:
    /// A cached name for a nonzero address, or an empty text. Must never wait.
    using Lookup = QString (*)(quint32 address);

    static void SetLookup(Lookup lookup);
    /// The cached name of the address, or an empty text when none is cached or no cache is set.
    static QString Find(quint32 address);

private:
    static std::atomic<Lookup> s_lookup;
};
