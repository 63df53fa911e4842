// The resource format Drivemate carries: header reading, exact inflation, and the packer
// program that writes it at build time.

#include "drivemate/PackedFile.h"
#include "generated/TestPrograms.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// The generator has a fixed seed, so a given size yields the same bytes on every run. Bytes at
// multiples of three are random and the others follow the alphabet by index: index 1 is 'b', 2 is
// 'c', 4 is 'e'. The data therefore compresses, but not down to almost nothing.
std::vector<unsigned char> SampleBytes(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = i % 3 == 0 ? static_cast<unsigned char>(random()) : static_cast<unsigned char>('a' + i % 26);
    return bytes;
}

// Inflates a packed file as Drivemate does; nullopt-like false when it refuses.
bool Unpack(const std::vector<unsigned char>& packed, std::vector<unsigned char>& out, PackedFileHeader& header)
{
    // The header has to be accepted first: header.size sizes the output, and the unsigned
    // subtraction below would wrap around for input shorter than a header.
    if (!ReadPackedHeader(packed.data(), packed.size(), header))
        return false;
    // Exactly the declared size, so that the sanitizer catches any write past it.
    out.assign(header.size, 0);
    return InflateExactly(
        packed.data() + kPackedHeaderSize, packed.size() - kPackedHeaderSize, out.data(), header.size);
}

} // namespace

TEST(PackedFile, RoundTripKeepsBytesAndTime)
{
    // The sizes run from a single byte to 1 MiB; 70000 exceeds both the 32 KiB deflate window and
    // 64 KiB.
    for (std::size_t size : {1u, 100u, 70000u, 1u << 20}) {
        SCOPED_TRACE(size);
        const auto bytes = SampleBytes(size);
        // The last argument is the size written to the header. It is independent of the data,
        // which lets the refusal cases below declare a wrong one.
        const auto packed = PackFile(bytes, 0x01D9A1B2C3D4E5F6ull, std::uint32_t(size));
        std::vector<unsigned char> out;
        PackedFileHeader header;
        ASSERT_TRUE(Unpack(packed, out, header));
        EXPECT_EQ(header.size, size);
        EXPECT_EQ(header.lastWriteTime, 0x01D9A1B2C3D4E5F6ull);
        EXPECT_EQ(out, bytes);
        // The stream is an RFC 1950 zlib stream: header byte 0x78 (deflate, 32 KiB window).
        EXPECT_EQ(packed[kPackedHeaderSize], 0x78);
    }
}

TEST(PackedFile, HeaderIsLittleEndian)
{
    // All twelve header bytes differ, so a swapped byte or field shows up: four bytes of size come
    // first, then eight of time.
    const auto packed = PackFile({'x'}, 0x0102030405060708ull, 0x0A0B0C0D);
    const std::vector<unsigned char> head(packed.begin(), packed.begin() + kPackedHeaderSize);
    EXPECT_EQ(head, (std::vector<unsigned char> {0x0D, 0x0C, 0x0B, 0x0A, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(PackedFile, InvalidResourcesAreRefused)
{
    const auto bytes = SampleBytes(5000);
    const auto good = PackFile(bytes, 1, 5000);
    // No input still gives a stream, so this case is refused for its declared size of 0 and not
    // for missing data.
    const std::vector<unsigned char> emptyStream = PackFile({}, 1, 0);

    struct Case {
        const char* name;
        std::vector<unsigned char> packed;
    };
    auto truncated = good;
    // Five bytes take away the four-byte Adler-32 trailer and the last byte of the deflate data
    // before it.
    truncated.resize(good.size() - 5);
    auto corrupted = good;
    // Offset 20 into the stream lies behind the two-byte zlib header, so the damage hits the
    // compressed data.
    corrupted[kPackedHeaderSize + 20] ^= 0xFF;
    std::vector<unsigned char> raw(kPackedHeaderSize + bytes.size());
    std::copy(good.begin(), good.begin() + kPackedHeaderSize, raw.begin());
    std::copy(bytes.begin(), bytes.end(), raw.begin() + kPackedHeaderSize);
    auto badChecksum = good;
    // The compressed data stays intact here, so all 5000 bytes can be inflated and the checksum
    // alone gives the error away.
    badChecksum.back() ^= 0x01;
    const std::vector<Case> cases = {
        {"12 bytes: header only", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"fewer than 12 bytes", std::vector<unsigned char>(good.begin(), good.begin() + 7)},
        {"unpacked size 0", emptyStream},
        {"declared one byte more than the stream gives", PackFile(bytes, 1, 5001)},
        {"declared one byte less than the stream gives", PackFile(bytes, 1, 4999)},
        {"stream cut short", truncated},
        {"stream corrupted", corrupted},
        {"Adler-32 trailer wrong", badChecksum},
        {"raw bytes instead of a zlib stream", raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackedFileHeader header;
        std::vector<unsigned char> out;
        EXPECT_FALSE(Unpack(c.packed, out, header));
    }
}

TEST(PackedFile, TrailingBytesAfterTheStreamAreAccepted)
{
    // Resource sections may pad a resource; the stream's end decides.
    const auto bytes = SampleBytes(300);
    auto packed = PackFile(bytes, 1, 300);
    // The header still declares 300, so the eight extra bytes count neither as output nor as an
    // error.
    packed.insert(packed.end(), 8, 0);
    std::vector<unsigned char> out;
    PackedFileHeader header;
    ASSERT_TRUE(Unpack(packed, out, header));
    EXPECT_EQ(out, bytes);
}

TEST(PackedFile, FileTimeFromUnix)
{
    // FILETIME counts units of 100 ns from 1601, so the Unix epoch is 11644473600 seconds times
    // 10000000.
    EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
    EXPECT_EQ(FileTimeFromUnix(1709294400, 0), 133537680000000000ull);
    // Nanoseconds are cut down to whole units, not rounded: 999999999 / 100 gives 9999999.
    EXPECT_EQ(FileTimeFromUnix(1, 999999999), 116444736000000000ull + 10000000ull + 9999999ull);
}

#ifdef DRIVEMATE_PACK_PATH
namespace {

// Returns the packer's exit code, or -1 if it did not exit by itself, for example after a signal.
// Arguments are put in single quotes for the shell, so they must not contain one.
int RunPacker(const std::vector<std::string>& args)
{
    std::string command = DRIVEMATE_PACK_PATH;
    for (const auto& arg : args)
        command += " '" + arg + "'";
    command += " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Packer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/drivemate-pack-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string m_dir;
};

} // namespace

TEST_F(Packer, WritesSizeTimeAndStreamOfTheInput)
{
    const auto bytes = SampleBytes(40000);
    const std::string input = m_dir + "/grddrv.dll";
    // The temporary stream is closed at the end of this statement. That has to come before
    // utimensat, as a later flush would set the modification time anew.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // 2024-03-01 12:00:00.5 UTC
    const struct timespec times[2] = {{1709294400, 500000000}, {1709294400, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);

    ASSERT_EQ(RunPacker({input, m_dir + "/out.bin"}), 0);
    std::vector<unsigned char> out;
    PackedFileHeader header;
    ASSERT_TRUE(Unpack(ReadAll(m_dir + "/out.bin"), out, header));
    EXPECT_EQ(out, bytes);
    // The half second of the input's time is 5000000 units of 100 ns.
    EXPECT_EQ(header.lastWriteTime, 133537680000000000ull + 5000000ull);

    // With an offset of 1 the header declares 40001 bytes for a stream of 40000: the header still
    // reads well, but exact inflation refuses the file.
    ASSERT_EQ(RunPacker({input, m_dir + "/long.bin", "--size-offset", "1"}), 0);
    const auto longer = ReadAll(m_dir + "/long.bin");
    ASSERT_TRUE(ReadPackedHeader(longer.data(), longer.size(), header));
    EXPECT_EQ(header.size, 40001u);
    EXPECT_FALSE(Unpack(longer, out, header));
}

TEST_F(Packer, RefusesWhatItCannotPack)
{
    const std::string empty = m_dir + "/empty";
    std::ofstream(empty).close();
    const std::string one = m_dir + "/one";
    std::ofstream(one) << 'x';
    // Exit code 1 stands for input or output files that do not work, 64 for a wrong command line.
    // A one-byte input with offset -1 counts as the latter, since 1 - 1 declares size 0.
    EXPECT_EQ(RunPacker({m_dir + "/missing", m_dir + "/out.bin"}), 1);
    EXPECT_EQ(RunPacker({empty, m_dir + "/out.bin"}), 1);
    EXPECT_EQ(RunPacker({one, m_dir + "/out.bin", "--size-offset", "-1"}), 64) << "size 0 is invalid";
    EXPECT_EQ(RunPacker({one, m_dir + "/out.bin", "--size-offset", "abc"}), 64);
    EXPECT_EQ(RunPacker({one}), 64);
    EXPECT_EQ(RunPacker({one, m_dir + "/no-such-dir/out.bin"}), 1);
    struct stat info { };
    // The failing runs above that name a reachable output all share out.bin, so one check covers
    // them.
    EXPECT_NE(stat((m_dir + "/out.bin").c_str(), &info), 0) << "nothing written on failure";
}
#endif
