#include "KorMonitor/discovery/DiscoveryDatagrams.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const ManagerIdentity kIdentity = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<std::uint8_t> Announcement5555()
{
    const std::uint8_t head[8] = {'K', 'O', 'R', 0x00, 0x00, 0x02, 0x15, 0xB3};
    std::vector<std::uint8_t> bytes(std::begin(head), std::end(head));
    bytes.resize(24);
    std::copy(kIdentity.begin(), kIdentity.end(), bytes.begin() + 8);
    return bytes;
}

} // namespace

TEST(Announcement, AcceptedAndDroppedDatagrams)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool accepted;
        std::uint16_t port;
    };
    std::vector<Case> cases;
    cases.push_back({"well-formed, port 5555", Announcement5555(), true, 5555});
    {
        auto bytes = Announcement5555();
        std::swap(bytes[4], bytes[5]);
        cases.push_back({"kind bytes swapped", bytes, false, 0});
    }
    {
        auto bytes = Announcement5555();
        bytes[3] = '!';
        cases.push_back({"magic byte 3 not zero", bytes, false, 0});
    }
    {
        auto bytes = Announcement5555();
        bytes.pop_back();
        cases.push_back({"23 bytes", bytes, false, 0});
    }
    {
        auto bytes = Announcement5555();
        bytes.push_back(0x99);
        cases.push_back({"25 bytes: the first 24 count", bytes, true, 5555});
    }
    {
        auto bytes = Announcement5555();
        bytes[6] = bytes[7] = 0;
        cases.push_back({"port 0 is passed on", bytes, true, 0});
    }
    cases.push_back({"empty", {}, false, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = ParseAnnouncement(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(parsed.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(parsed->port, c.port);
            EXPECT_EQ(parsed->identity, kIdentity);
        }
    }
}

TEST(Announcement, BuildIsWhatParseAccepts)
{
    const auto bytes = BuildAnnouncement(5555, kIdentity);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), Announcement5555());
    const ManagerIdentity zero {};
    const auto parsed = ParseAnnouncement(BuildAnnouncement(0, zero).data(), kAnnouncementSize);
    ASSERT_TRUE(parsed.has_value()) << "an all-zero identity is not judged here";
    EXPECT_EQ(parsed->identity, zero);
}

TEST(SearchDatagram, ReplyPortInNetworkOrder)
{
    const auto bytes = BuildSearchDatagram(50123);
    EXPECT_EQ(bytes[0], 0xC3);
    EXPECT_EQ(bytes[1], 0xCB);
    EXPECT_EQ(ParseSearchDatagram(bytes.data(), bytes.size()), std::optional<std::uint16_t>(50123));
    const std::uint8_t three[3] = {0xC3, 0xCB, 0x00};
    EXPECT_FALSE(ParseSearchDatagram(three, 3));
    EXPECT_FALSE(ParseSearchDatagram(three, 1));
}

TEST(ManagerHello, MarkerAndLength)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {{0x15, 0xB3, 0xEB, 0xEC}, 5555},
        {{0x15, 0xB3, 0xEC, 0xEB}, std::nullopt},
        {{0x15, 0xB3, 0xEB}, std::nullopt},
        {{0x15, 0xB3, 0xEB, 0xEC, 0x00}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseManagerHello(c.bytes.data(), c.bytes.size()), c.port);
    const auto hello = BuildManagerHello(5555);
    EXPECT_EQ(
        std::vector<std::uint8_t>(hello.begin(), hello.end()), (std::vector<std::uint8_t> {0x15, 0xB3, 0xEB, 0xEC}));
}

TEST(DnsSearchName, DomainFollowsDirectly)
{
    EXPECT_EQ(DnsSearchName("lab.test"), "_korman._tcp.lab.test");
    EXPECT_EQ(DnsSearchName(""), "_korman._tcp.");
}

TEST(ManagerIdentityText, HexRoundTripAndRejects)
{
    EXPECT_EQ(IdentityToHex(kIdentity), "0102030405060708090a0b0c0d0e0f10");
    const std::optional<ManagerIdentity> parsed = IdentityFromHex("0102030405060708090A0B0C0D0E0F10");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(*parsed == kIdentity);
    const std::string bad[] = {"", "0102", "0102030405060708090a0b0c0d0e0f1", "0102030405060708090a0b0c0d0e0f1g",
        "0102030405060708090a0b0c0d0e0f1000"};
    for (const std::string& text : bad)
        EXPECT_FALSE(IdentityFromHex(text).has_value()) << text;
}
