/*
 * Finds a product version by searching the file's mapped bytes for a text record. A file that
 * cannot be opened or mapped, is empty, or holds no valid record gives found as false, and error
 * stays 0 on all these paths.
 */
#include "KorControl/ExecutableVersion.h"

#include <QFile>
#include <QRegularExpression>

#include <limits>

namespace {

const QByteArray kRecord = QByteArrayLiteral("KorvanProductVersion=");
constexpr int kMaxVersionLength = 17; ///< "65535.65535.65535"

} // namespace

ProductVersionRead ReadProductVersion(const QString& path)
{
    ProductVersionRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > std::numeric_limits<int>::max())
        return result;
    uchar* const mapped = file.map(0, file.size());
    if (mapped == nullptr)
        return result;
    // Wraps the mapping without copying it, so content must not be read after unmap().
    const QByteArray content
        = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), static_cast<int>(file.size()));
    // The first record whose text is a version (the same letters may stand elsewhere in the file).
    for (int at = content.indexOf(kRecord); at >= 0 && !result.found; at = content.indexOf(kRecord, at + 1)) {
        // The text up to the zero byte that ends the string.
        const QByteArray text = content.mid(at + kRecord.size(), kMaxVersionLength + 1);
        // The window is one byte longer than the longest version, so that version's zero byte
        // still fits; without one in the window, length is -1 and the search moves on.
        const int length = text.indexOf('\0');
        static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,5})$"));
        const QRegularExpressionMatch match
            = length >= 0 ? pattern.match(QString::fromLatin1(text.left(length))) : QRegularExpressionMatch();
        if (match.hasMatch()) {
            result.found = true;
            result.text = FormatProductVersion(
                match.captured(1).toUInt(), match.captured(2).toUInt(), match.captured(3).toUInt());
        }
    }
    file.unmap(mapped);
    return result;
}
