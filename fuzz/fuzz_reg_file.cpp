// Registry export files, the machine registry's store on systems without one. Two kinds of
// input, told apart by the first byte:
//  - anything else: a file's bytes. What reads must write back to bytes that read again to
//    the same content, in the same encoding.
//  - 0x01: one value to write (type, key path, value name, data) into a new file in one of
//    the three encodings. When the names are writable, the file must read back with that
//    value, same type and same data.

#include "common/RegFile.h"

#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "reg file round trip: %s\n", what);
    std::abort();
}

void RoundTrip(const RegFile& file)
{
    const QByteArray written = file.ToBytes();
    const std::optional<RegFile> reread = RegFile::FromBytes(written);
    if (!reread)
        Fail("the written file does not read");
    if (reread->ToBytes() != written)
        Fail("the written file reads back with other content");
}

// The input after the mode byte: type (4 bytes), path length and name length (a byte each,
// in UTF-16 code units), the path and the name (UTF-16LE), then the data.
void WriteOneValue(const std::uint8_t* data, std::size_t size)
{
    if (size < 7)
        return;
    const std::uint32_t type = qFromLittleEndian<quint32>(data);
    const std::size_t pathUnits = data[4];
    const std::size_t nameUnits = data[5];
    const int encoding = data[6] % 3;
    data += 7;
    size -= 7;
    if (size < 2 * (pathUnits + nameUnits))
        return;
    auto text = [](const std::uint8_t* bytes, std::size_t units) {
        QString result(int(units), Qt::Uninitialized);
        for (std::size_t i = 0; i < units; ++i)
            result[int(i)] = QChar(qFromLittleEndian<quint16>(bytes + 2 * i));
        return result;
    };
    const QString path = text(data, pathUnits);
    const QString name = text(data + 2 * pathUnits, nameUnits);
    data += 2 * (pathUnits + nameUnits);
    size -= 2 * (pathUnits + nameUnits);
    if (!RegFile::IsWritableName(path) || !RegFile::IsWritableName(name))
        return;

    static const QByteArray kEmpty[3] = {
        QByteArrayLiteral("Windows Registry Editor Version 5.00\r\n"),
        QByteArrayLiteral("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"),
        QByteArray::fromRawData("\xFF\xFEW\0i\0n\0d\0o\0w\0s\0 \0R\0e\0g\0i\0s\0t\0r\0y\0 \0E\0d\0i\0t\0o\0r\0 \0"
                                "V\0e\0r\0s\0i\0o\0n\0 \0\x35\0.\0\x30\0\x30\0",
            2 + 2 * 36),
    };
    std::optional<RegFile> file = RegFile::FromBytes(kEmpty[encoding]);
    if (!file)
        Fail("the empty file does not read");
    // Paths are always below the machine's root, as the machine registry writes them.
    const QString fullPath = QStringLiteral("HKEY_LOCAL_MACHINE\\") + path;
    RegFile::Value value;
    value.name = name;
    value.type = type;
    value.data = QByteArray(reinterpret_cast<const char*>(data), int(size));
    file->Ensure(fullPath).Set(value);

    const QByteArray written = file->ToBytes();
    const std::optional<RegFile> reread = RegFile::FromBytes(written);
    if (!reread)
        Fail("a file with one written value does not read");
    const RegFile::Key* key = reread->Find(fullPath);
    if (!key)
        Fail("the written key is missing");
    const RegFile::Value* found = key->Find(name);
    if (!found)
        Fail("the written value is missing");
    if (found->type != value.type || found->data != value.data)
        Fail("the written value reads back different");
    RoundTrip(*reread);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= 1 && data[0] == 0x01) {
        WriteOneValue(data + 1, size - 1);
        return 0;
    }
    const std::optional<RegFile> file
        = RegFile::FromBytes(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    if (file)
        RoundTrip(*file);
    return 0;
}
