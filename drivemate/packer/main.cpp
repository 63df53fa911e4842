// drivemate-pack: turns a file into the resource format Drivemate carries (unpacked size,
// last-write time, one zlib stream). Runs on the build machine.
//   drivemate-pack INPUT OUTPUT [--size-offset N]
// --size-offset adds N (which may be negative) to the unpacked size written in the
// header, for tests of a damaged resource.

#include "drivemate/PackedFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: drivemate-pack INPUT OUTPUT [--size-offset N]\n");
    return 64;
}

// The input's last-write time as a FILETIME.
bool ReadLastWriteTime(const char* path, std::uint64_t& fileTime)
{
    struct stat info { };
    if (stat(path, &info) != 0)
        return false;
#if defined(_WIN32)
    fileTime = FileTimeFromUnix(info.st_mtime, 0);
#elif defined(__APPLE__)
    fileTime = FileTimeFromUnix(info.st_mtimespec.tv_sec, std::uint32_t(info.st_mtimespec.tv_nsec));
#else
    fileTime = FileTimeFromUnix(info.st_mtim.tv_sec, std::uint32_t(info.st_mtim.tv_nsec));
#endif
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5)
        return Usage();
    const char* input = argv[1];
    const char* output = argv[2];
    long long sizeOffset = 0;
    if (argc == 5) {
        char* end = nullptr;
        sizeOffset = std::strtoll(argv[4], &end, 10);
        if (std::strcmp(argv[3], "--size-offset") != 0 || *end != '\0' || end == argv[4])
            return Usage();
    }

    std::ifstream in(input, std::ios::binary);
    std::uint64_t lastWriteTime = 0;
    if (!in || !ReadLastWriteTime(input, lastWriteTime)) {
        std::fprintf(stderr, "drivemate-pack: cannot read %s\n", input);
        return 1;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        std::fprintf(stderr, "drivemate-pack: %s is empty or 4 GiB or larger\n", input);
        return 1;
    }

    const long long size = static_cast<long long>(bytes.size()) + sizeOffset;
    if (size <= 0 || size > std::numeric_limits<std::uint32_t>::max()) {
        std::fprintf(stderr, "drivemate-pack: the size offset leaves no valid size\n");
        return 64;
    }
    const std::vector<unsigned char> packed = PackFile(bytes, lastWriteTime, std::uint32_t(size));
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (packed.empty() || !out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()))
        || !out.flush()) {
        std::fprintf(stderr, "drivemate-pack: cannot write %s\n", output);
        std::remove(output);
        return 1;
    }
    return 0;
}
