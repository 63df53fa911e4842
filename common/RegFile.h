#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

/// The text of a registry export ("Windows Registry Editor Version 5.00"): keys with
/// their values, in file order. Strings, dwords and hex(N) values are understood; a file
/// with anything else is not parsed at all, so that it is never overwritten by mistake.
class RegFile {
public:
    struct Value {
        QString name; ///< empty for the default value (@)
        quint32 type = 0;
        QByteArray data;
    };
    struct Key {
        QString path; ///< full path, e.g. HKEY_LOCAL_MACHINE\Software\...
        QVector<Value> values;

        const Value* Find(const QString& name) const;
        void Set(const Value& value);
    };

    static std::optional<RegFile> Parse(const QString& text);
    QString Serialize() const;

    const Key* Find(const QString& path) const;
    /// True when some key lies below `path`.
    bool HasKeyBelow(const QString& path) const;
    /// The key, created (after the existing ones) when missing.
    Key& Ensure(const QString& path);

private:
    QVector<Key> m_keys;
};
