#pragma once

// For tests that broadcast or ask the resolver: they run only inside the private network
// namespace that netns-run.sh makes, never on the machine's own network.

#include <QtGlobal>

inline bool InsidePrivateNamespace()
{
    return qEnvironmentVariableIsSet("KOR_TEST_NETNS");
}
