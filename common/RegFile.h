#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

/// The text of a registry export ("Windows Registry Editor Version 5.00"): keys with
/// their values, in file order, and the comments before each. Strings, dwords and hex(N)
/// values are understood; a file with anything else is not parsed at all, so that it is
/// never overwritten by mistake.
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
        QStringList comments; ///< the comment lines just before its header
        QHash<QString, QStringList> valueComments; ///< the comment lines before a value, by case-folded name

        const Value* Find(const QString& name) const;
        /// A value that exists keeps its place.
        void Set(const Value& value);
    };
    /// How the file's text is stored: UTF-8 as written here, or as the registry editor
    /// exports it (UTF-16LE after a byte-order mark).
    enum class Encoding { Utf8, Utf8WithMark, Utf16Le };

    static std::optional<RegFile> Parse(const QString& text);
    QString Serialize() const;

    /// Parses a file's bytes: UTF-8, with or without a byte-order mark, or UTF-16LE with
    /// one. Bytes that are not exactly such text (an invalid or cut sequence, a zero
    /// character, an odd UTF-16 length) are refused like a syntax error.
    static std::optional<RegFile> FromBytes(const QByteArray& bytes);
    /// The serialized text in the encoding the file was read in (UTF-8 for a new file).
    QByteArray ToBytes() const;

    /// Whether a key path or value name can be written so that it reads back the same:
    /// no control characters, line separators or unpaired surrogates.
    static bool IsWritableName(const QString& name);

    const Key* Find(const QString& path) const;
    /// True when some key lies below `path`.
    bool HasKeyBelow(const QString& path) const;
    /// The key, created (after the existing ones) when missing.
    Key& Ensure(const QString& path);

private:
    QVector<Key> m_keys;
    QStringList m_closingComments; ///< comments after the last value
    Encoding m_encoding = Encoding::Utf8;
};
