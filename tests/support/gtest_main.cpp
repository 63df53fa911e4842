/*
 * Runs the tests between starting and ending the socket library.
 */
#include "discovery/SocketLayer.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Failed tests exit with 1, not 2.
    if (StartSocketLibrary() != 0)
        return 2;
    const int result = RUN_ALL_TESTS();
    ShutdownSockets();
    EndSocketLibrary();
    return result;
}
