#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The format of a file carried inside Drivemate as a resource: a 12-byte header (unpacked
// size, last-write time as a Windows FILETIME, both little-endian) followed by the file's
// bytes as one zlib stream. Plain C++ so that the build-time packer and the tests share it.

constexpr std::size_t kPackedHeaderSize = 12;

struct PackedFileHeader {
    std::uint32_t size = 0; // bytes after unpacking, never 0
    std::uint64_t lastWriteTime = 0; // FILETIME: 100 ns ticks since 1601-01-01 UTC
};

/// Reads the header of a packed file. False when the data is 12 bytes or less or the
/// unpacked size is 0.
bool ReadPackedHeader(const unsigned char* data, std::size_t length, PackedFileHeader& header);

/// Inflates one zlib stream into exactly `size` bytes at `out`. True only when the stream
/// ends and has produced exactly `size` bytes; never writes past `out + size`.
bool InflateExactly(const unsigned char* stream, std::size_t length, unsigned char* out, std::uint32_t size);

/// Packs a file's bytes: header with `declaredSize` (normally the real size) and the time,
/// then the compressed stream. Empty when compression fails.
std::vector<unsigned char> PackFile(
    const std::vector<unsigned char>& bytes, std::uint64_t lastWriteTime, std::uint32_t declaredSize);

/// A POSIX time (seconds and nanoseconds since 1970) as a FILETIME.
std::uint64_t FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);
