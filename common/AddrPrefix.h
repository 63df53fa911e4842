#pragma once

#include <QString>

/// One monitoring address: IPv4 address in network byte order (first octet in the
/// lowest-addressed byte) and a prefix length from 0 to 32.
struct AddrPrefix {
    quint32 address = 0;
    quint32 prefixLength = 32;

    /// "10.0.0.0/8"; the suffix is left out for a prefix length of 32 ("192.168.5.7").
    QString ToText() const;
    /// An invalid entry (an octet missing or 255, a prefix over 32) becomes 0.0.0.0/32.
    static AddrPrefix FromText(const QString& text);

    bool operator==(const AddrPrefix& other) const
    {
        return address == other.address && prefixLength == other.prefixLength;
    }
};
