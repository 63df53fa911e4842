#pragma once

// For tests that broadcast or ask the resolver: they run only inside the private network
// namespace that netns-run.sh makes, never on the machine's own network.

#include <cstdlib>

inline bool InsidePrivateNamespace()
{
    return std::getenv("KOR_TEST_NETNS") != nullptr;
}
