#pragma once

#include <QByteArray>

#include <map>
#include <utility>

/// A Manager's client list as the history file stores it: how many clients each
/// (application, user) pair has, both by their numbers in the file's name tables.
/// Stored as a compact byte string, whole or as the change from the list before.
class ClientList final {
public:
    using Key = std::pair<qint64, qint64>; // application number, user number
    using Counts = std::map<Key, int>;

    void Add(qint64 application, qint64 user, int clients = 1);
    const Counts& Entries() const { return m_counts; }
    bool IsEmpty() const { return m_counts.empty(); }
    bool operator==(const ClientList& other) const { return m_counts == other.m_counts; }
    bool operator!=(const ClientList& other) const { return !(*this == other); }

    /// The whole list as bytes.
    QByteArray Encode() const;
    /// Reads bytes that `Encode` (or `Added`/`Removed`) made; false when they are damaged.
    static bool Decode(const QByteArray& bytes, ClientList* list);

    /// What `next` has more than this list, and what it has less, each as a list.
    ClientList Added(const ClientList& next) const;
    ClientList Removed(const ClientList& next) const;
    /// Adds `added` and takes away `removed` (counts never go below zero).
    void Apply(const ClientList& added, const ClientList& removed);

private:
    Counts m_counts;
};
