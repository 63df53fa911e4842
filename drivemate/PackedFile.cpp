/*
 * Reads, unpacks and writes the packed format: ReadPackedHeader yields the size that
 * InflateExactly is then held to, and PackFile produces the same layout in reverse. The functions
 * share no state, and the caller provides the output buffer for inflating.
 */
#include "drivemate/PackedFile.h"

#include <zlib.h>

#include <limits>

namespace {

std::uint32_t ReadLe32(const unsigned char* p)
{
    // Assembled byte by byte, so neither the machine's byte order nor the alignment of the data
    // matters.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void AppendLe(std::vector<unsigned char>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

} // namespace

bool ReadPackedHeader(const unsigned char* data, std::size_t length, PackedFileHeader& header)
{
    // Exactly 12 bytes is refused as well: a header without a stream has nothing to inflate.
    if (data == nullptr || length <= kPackedHeaderSize)
        return false;
    header.size = ReadLe32(data);
    header.lastWriteTime = std::uint64_t(ReadLe32(data + 4)) | std::uint64_t(ReadLe32(data + 8)) << 32;
    return header.size != 0;
}

bool InflateExactly(const unsigned char* stream, std::size_t length, unsigned char* out, std::uint32_t size)
{
    // zlib counts input in 32-bit units; a resource is far smaller than that.
    if (length > std::numeric_limits<uInt>::max())
        return false;
    // Zeroed fields make zlib use its own allocation functions.
    z_stream z {};
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out;
    z.avail_out = size;
    if (inflateInit(&z) != Z_OK)
        return false;
    const int status = inflate(&z, Z_FINISH);
    // Both tests are needed: a stream that is too long does not reach its end, and one that is too
    // short ends with total_out below size.
    const bool exact = status == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    return exact;
}

std::vector<unsigned char> PackFile(
    const std::vector<unsigned char>& bytes, std::uint64_t lastWriteTime, std::uint32_t declaredSize)
{
    uLongf compressedLength = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<unsigned char> packed;
    packed.reserve(kPackedHeaderSize + compressedLength);
    AppendLe(packed, declaredSize, 4);
    AppendLe(packed, lastWriteTime, 8);
    packed.resize(kPackedHeaderSize + compressedLength);
    if (compress2(packed.data() + kPackedHeaderSize, &compressedLength, bytes.data(), static_cast<uLong>(bytes.size()),
            Z_BEST_COMPRESSION)
        != Z_OK)
        return {};
    // Cuts the worst-case room from compressBound down to the length compress2 reported.
    packed.resize(kPackedHeaderSize + compressedLength);
    return packed;
}

std::uint64_t FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds)
{
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    // For example, 1 second and 250 nanoseconds give 116444736010000002; the remainder below 100
    // ns is dropped.
    return std::uint64_t(seconds + kSecondsFrom1601To1970) * 10000000u + nanoseconds / 100;
}
