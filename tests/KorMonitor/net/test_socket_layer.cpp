#include "tests/support/LoopbackPeer.h"
#include "KorMonitor/net/SocketLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return HostToNetwork32(std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | d);
}

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A loopback listener whose accept queue is full: further connection attempts get no
// answer at all, so a connect can only end by its time-out.
struct FullListener {
    testpeer::Listener listener {0};
    std::vector<testpeer::Handle> fillers;

    FullListener()
    {
        for (int i = 0; i < 4; ++i)
            fillers.push_back(testpeer::StartConnect(listener.port));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~FullListener()
    {
        for (testpeer::Handle handle : fillers)
            testpeer::CloseHandle(handle);
    }
};

} // namespace

TEST(FormatIPv4, DottedDecimalWithoutLeadingZeros)
{
    struct Case {
        std::uint8_t bytes[4];
        const wchar_t* text;
    };
    const Case cases[] = {
        {{192, 168, 0, 1}, L"192.168.0.1"},
        {{10, 0, 0, 5}, L"10.0.0.5"},
        {{0, 0, 0, 0}, L"0.0.0.0"},
        {{255, 255, 255, 255}, L"255.255.255.255"},
        {{1, 20, 100, 9}, L"1.20.100.9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatIPv4(Address(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3])), c.text);
}

TEST(IsLocalAddress, LoopbackOnlyByItsOwnAddressAndTheListedOnes)
{
    EXPECT_TRUE(IsLocalAddress(Address(127, 0, 0, 1)));

    bool listed127002 = false;
    for (const LocalAddressRecord& record : ListLocalAddresses()) {
        ASSERT_TRUE(record.IsIPv4());
        EXPECT_TRUE(IsLocalAddress(record.IPv4NetworkOrder()));
        listed127002 = listed127002 || record.IPv4NetworkOrder() == Address(127, 0, 0, 2);
    }
    EXPECT_EQ(IsLocalAddress(Address(127, 0, 0, 2)), listed127002);
    // A documentation address that no test machine carries.
    EXPECT_FALSE(IsLocalAddress(Address(203, 0, 113, 77)));
}

TEST(ListLocalAddresses, RecordsAreZeroFilledPastTheAddress)
{
    for (const LocalAddressRecord& record : ListLocalAddresses()) {
        ASSERT_GT(record.length, 0);
        for (std::size_t i = std::size_t(record.length); i < record.storage.size(); ++i)
            ASSERT_EQ(record.storage[i], 0) << "byte " << i;
    }
}

TEST(ConnectWithTimeout, ConnectsInBlockingModeAndCarriesData)
{
    testpeer::Listener listener;
    ASSERT_NE(listener.port, 0);
    TrackedSocket socket = ConnectWithTimeout(MakeSocketAddress(0x7F000001, listener.port), 5000);
    ASSERT_TRUE(socket.isValid());
    const testpeer::Handle accepted = listener.Accept(5000);
    ASSERT_NE(accepted, -1);

    ASSERT_TRUE(testpeer::SendBytes(accepted, {1, 2, 3, 4, 5}));
    ASSERT_TRUE(SetReceiveTimeout(socket.handle(), 5000));
    std::uint8_t buffer[5] = {};
    // Blocking mode: the receive waits for the bytes instead of failing at once.
    ASSERT_TRUE(ReceiveExactly(socket.handle(), buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[4], 5);

    ASSERT_TRUE(SendAll(socket.handle(), "abc", 3));
    testpeer::CloseHandle(accepted);
    // The peer closed: the next receive reports the end rather than blocking.
    EXPECT_FALSE(ReceiveExactly(socket.handle(), buffer, 1));
}

TEST(ConnectWithTimeout, RefusedConnectionIsInvalidBeforeTheTimeOut)
{
    std::uint16_t closedPort;
    {
        testpeer::Listener listener;
        closedPort = listener.port;
    }
    const int descriptorsBefore = testpeer::CountOpenDescriptors();
    const Clock::time_point start = Clock::now();
    TrackedSocket socket = ConnectWithTimeout(MakeSocketAddress(0x7F000001, closedPort), 20000);
    EXPECT_FALSE(socket.isValid());
    EXPECT_LT(MillisecondsSince(start), 15000) << "a refusal must not wait for the time-out";
    EXPECT_EQ(testpeer::CountOpenDescriptors(), descriptorsBefore) << "the attempt's socket stays open";
}

TEST(ConnectWithTimeout, UnansweredConnectionEndsAfterTheTimeOut)
{
    FullListener full;
    const int descriptorsBefore = testpeer::CountOpenDescriptors();
    const Clock::time_point start = Clock::now();
    TrackedSocket socket = ConnectWithTimeout(MakeSocketAddress(0x7F000001, full.listener.port), 700);
    EXPECT_FALSE(socket.isValid());
    EXPECT_GE(MillisecondsSince(start), 600) << "ended before its time-out";
    EXPECT_EQ(testpeer::CountOpenDescriptors(), descriptorsBefore);
}

TEST(ConnectWithTimeout, ReceiveTimeOutEndsAWaitForSilentPeer)
{
    testpeer::Listener listener;
    TrackedSocket socket = ConnectWithTimeout(MakeSocketAddress(0x7F000001, listener.port), 5000);
    ASSERT_TRUE(socket.isValid());
    ASSERT_TRUE(SetReceiveTimeout(socket.handle(), 300));
    std::uint8_t byte;
    const Clock::time_point start = Clock::now();
    EXPECT_LT(ReceiveSome(socket.handle(), &byte, 1), 0);
    EXPECT_GE(MillisecondsSince(start), 200);
}

TEST(TrackedSocket, MoveTransfersOwnershipAndCloseIsOnce)
{
    testpeer::Listener listener;
    TrackedSocket first = ConnectWithTimeout(MakeSocketAddress(0x7F000001, listener.port), 5000);
    ASSERT_TRUE(first.isValid());
    const NativeSocket handle = first.handle();
    TrackedSocket second(std::move(first));
    EXPECT_FALSE(first.isValid());
    EXPECT_EQ(second.handle(), handle);
    second.close();
    EXPECT_FALSE(second.isValid());
    second.close(); // nothing left to close
}
