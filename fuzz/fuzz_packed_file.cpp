// Drivemate's packed resources: the header, then the zlib stream inflated into a buffer of
// exactly the declared size (and once into a smaller one), on the heap so that the address
// sanitizer sees any write past its end.

#include "drivemate/PackedFile.h"
#include "fuzz/FuzzCheck.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Larger declared sizes are not tried: the buffer alone would dominate the run.
constexpr std::uint32_t kLargestOutput = 4 * 1024 * 1024;


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PackedFileHeader header;
    if (!ReadPackedHeader(data, size, header))
        return 0;
    Check(size > kPackedHeaderSize && header.size != 0);
    if (header.size > kLargestOutput)
        return 0;
    const unsigned char* stream = data + kPackedHeaderSize;
    const std::size_t streamLength = size - kPackedHeaderSize;

    const std::unique_ptr<unsigned char[]> out(new unsigned char[header.size]);
    const bool inflated = InflateExactly(stream, streamLength, out.get(), header.size);

    // A buffer shorter than the stream's output: filled at most, never passed, never a success.
    const std::uint32_t shorter = header.size / 2;
    const std::unique_ptr<unsigned char[]> small(new unsigned char[shorter]);
    if (inflated)
        Check(!InflateExactly(stream, streamLength, small.get(), shorter));
    else
        InflateExactly(stream, streamLength, small.get(), shorter);

    if (inflated) {
        // What unpacked packs again into something that unpacks to the same bytes.
        const std::vector<unsigned char> bytes(out.get(), out.get() + header.size);
        const std::vector<unsigned char> packed = PackFile(bytes, header.lastWriteTime, header.size);
        PackedFileHeader again;
        Check(ReadPackedHeader(packed.data(), packed.size(), again));
        Check(again.size == header.size && again.lastWriteTime == header.lastWriteTime);
        const std::unique_ptr<unsigned char[]> copy(new unsigned char[header.size]);
        Check(InflateExactly(
            packed.data() + kPackedHeaderSize, packed.size() - kPackedHeaderSize, copy.get(), header.size));
        Check(std::memcmp(copy.get(), out.get(), header.size) == 0);
    }
    return 0;
}
