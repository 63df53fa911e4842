// Linked into the GoogleTest programs that use sockets: the socket library runs around all
// of their tests, and every socket still open is closed at the end.
#include "KorMonitor/net/SocketLayer.h"

#include <gtest/gtest.h>

namespace {

class SocketLibraryEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(StartSocketLibrary(), 0u) << "the socket library did not start"; }
    void TearDown() override
    {
        ShutdownSockets();
        EndSocketLibrary();
    }
};

// Registered before main runs, as GoogleTest allows for environments of a shared main.
[[maybe_unused]] ::testing::Environment* const registered
    = ::testing::AddGlobalTestEnvironment(new SocketLibraryEnvironment);

} // namespace
