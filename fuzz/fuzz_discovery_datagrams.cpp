// The three discovery datagrams as they arrive from the network: the announcement, the
// search datagram and the hello. What parses must build back to the same bytes.

#include "KorMonitor/discovery/DiscoveryDatagrams.h"
#include "fuzz/FuzzCheck.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (const std::optional<Announcement> announcement = ParseAnnouncement(data, size)) {
        Check(size >= kAnnouncementSize);
        const auto built = BuildAnnouncement(announcement->port, announcement->identity);
        Check(std::memcmp(built.data(), data, kAnnouncementSize) == 0);
    }
    if (const std::optional<std::uint16_t> port = ParseSearchDatagram(data, size)) {
        Check(size == kSearchDatagramSize);
        Check(std::memcmp(BuildSearchDatagram(*port).data(), data, size) == 0);
    }
    if (const std::optional<std::uint16_t> port = ParseManagerHello(data, size)) {
        Check(size == kManagerHelloSize);
        Check(std::memcmp(BuildManagerHello(*port).data(), data, size) == 0);
    }
    return 0;
}
