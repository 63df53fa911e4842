#pragma once

// Phase marks for callgrind: under valgrind each phase is dumped on its own (bench/run.sh
// reads the dumps); natively they do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif
