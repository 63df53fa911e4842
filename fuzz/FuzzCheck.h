#pragma once

#include <cstdlib>

/// Stops the run when a property of the parser does not hold: libFuzzer keeps the input.
inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}
