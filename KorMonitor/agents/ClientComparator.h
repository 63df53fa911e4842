#pragma once

#include "KorMonitor/records/CClientRecord.h"

/// A strict less-than over clients by one of their fields, for sorting a client list;
/// descending swaps the arguments. Texts compare ignoring letter case, key and time-out as
/// unsigned numbers; a field out of range compares as the host.
class ClientComparator final {
public:
    /// What clients are compared by.
    enum class Field {
        Host, // as shown: the resolved name when one is cached
        KeyId,
        Application,
        Timeout,
        UserId,
    };

    ClientComparator(Field field, bool ascending);

    bool operator()(const CClientRecord& left, const CClientRecord& right) const;

private:
    bool Less(const CClientRecord& a, const CClientRecord& b) const;

    Field m_field;
    bool m_ascending;
};
