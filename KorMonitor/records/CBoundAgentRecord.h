#pragma once

#include <QString>

class CAgentVisibleInfo;

/// A Manager that the user has bound (pinned) to the list: address, TCP port and an
/// optional display name.
class CBoundAgentRecord {
public:
    CBoundAgentRecord() = default;
    CBoundAgentRecord(const QString& address, quint16 port, const QString& name);
    /// Binds a listed Manager: its host name and port, no name.
    explicit CBoundAgentRecord(const CAgentVisibleInfo& info);

    /// The name if it is not empty, else the address.
    QString GetVisibleName() const;
    QString GetAddress() const { return m_address; }
    quint16 GetPort() const { return m_port; }
    QString GetPortText() const { return QString::number(m_port); }
    QString GetName() const { return m_name; }

    /// "address,port,name," (always ending with a comma).
    QString ToString() const;
    static CBoundAgentRecord FromString(const QString& text);

    /// At least two characters, letters or digits at both ends, and single "." or "-"
    /// between letters and digits.
    static bool IsValidAddress(const QString& text);
    /// False for a name the stored form cannot carry: a comma (the separator of the text
    /// form) or a control character.
    static bool IsStorableName(const QString& name);
    /// A valid address, a port, and a name that survives being stored.
    bool IsValid() const;

    /// Same display name and address (letter case ignored) and same port.
    bool operator==(const CBoundAgentRecord& other) const;
    bool operator!=(const CBoundAgentRecord& other) const { return !(*this == other); }

    /// True if a record in [first, last) has this display name, ignoring letter case.
    template <typename Iterator>
    bool HasNameConflictRange(Iterator first, Iterator last) const
    {
        for (; first != last; ++first) {
            if (SameName(*first))
                return true;
        }
        return false;
    }

    /// True if a record in [first, last) has this address (letter case ignored) and port.
    template <typename Iterator>
    bool HasAddressConflictRange(Iterator first, Iterator last) const
    {
        for (; first != last; ++first) {
            if (SameAddress(*first))
                return true;
        }
        return false;
    }

    template <typename Iterator>
    bool HasConflictRange(Iterator first, Iterator last) const
    {
        return HasNameConflictRange(first, last) || HasAddressConflictRange(first, last);
    }

private:
    bool SameName(const CBoundAgentRecord& other) const;
    bool SameAddress(const CBoundAgentRecord& other) const;

    QString m_address;
    quint16 m_port = 0;
    QString m_name;
};
