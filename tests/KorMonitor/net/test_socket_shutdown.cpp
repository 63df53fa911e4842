// ShutdownSockets closes the registry for good, so these tests run in a process of their own.
#include "tests/support/LoopbackPeer.h"
#include "KorMonitor/net/SocketLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

TEST(ShutdownSockets, ReleasesBlockedThreadsAndRefusesNewConnections)
{
    // One worker blocked in a receive from a silent peer ...
    testpeer::Listener silentPeer;
    TrackedSocket connected = ConnectWithTimeout(MakeSocketAddress(0x7F000001, silentPeer.port), 5000);
    ASSERT_TRUE(connected.isValid());
    ASSERT_TRUE(SetReceiveTimeout(connected.handle(), 60000));
    const NativeSocket handle = connected.handle();
    auto receiving = std::async(std::launch::async, [handle] {
        std::uint8_t byte;
        return ReceiveSome(handle, &byte, 1);
    });

    // ... and one blocked in a connect that nobody answers (accept queue full).
    testpeer::Listener full(0);
    std::vector<testpeer::Handle> fillers;
    for (int i = 0; i < 4; ++i)
        fillers.push_back(testpeer::StartConnect(full.port));
    std::this_thread::sleep_for(200ms);
    auto connecting = std::async(std::launch::async,
        [&full] { return ConnectWithTimeout(MakeSocketAddress(0x7F000001, full.port), 60000).isValid(); });

    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(receiving.wait_for(0ms), std::future_status::timeout) << "the receive did not block";
    ASSERT_EQ(connecting.wait_for(0ms), std::future_status::timeout) << "the connect did not block";

    ShutdownSockets();

    ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready) << "the receive was not released";
    EXPECT_LE(receiving.get(), 0);
    ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready) << "the connect was not released";
    EXPECT_FALSE(connecting.get());
    EXPECT_FALSE(connected.isValid());
    EXPECT_FALSE(SocketsOpen());

#ifndef _WIN32
    // The ended handles stay taken: a thread that read one just before the shutdown and is
    // about to wait on it must not find a new descriptor of someone else under that number.
    const testpeer::Listener first;
    const testpeer::Listener second;
    EXPECT_NE(first.handle, testpeer::Handle(handle)) << "an ended socket's number was handed out again";
    EXPECT_NE(second.handle, testpeer::Handle(handle)) << "an ended socket's number was handed out again";
#endif

    // No new connection, and no socket is even created for the attempt.
    testpeer::Listener open;
    const int descriptorsBefore = testpeer::CountOpenDescriptors();
    EXPECT_FALSE(ConnectWithTimeout(MakeSocketAddress(0x7F000001, open.port), 5000).isValid());
    EXPECT_EQ(testpeer::CountOpenDescriptors(), descriptorsBefore);
    EXPECT_EQ(open.Accept(300), -1) << "a connection reached the listener after shutdown";

    // A socket handed over after the shutdown is closed rather than kept.
    TrackedSocket late(NativeSocket(testpeer::StartConnect(open.port)));
    EXPECT_FALSE(late.isValid());

    for (testpeer::Handle filler : fillers)
        testpeer::CloseHandle(filler);
}
