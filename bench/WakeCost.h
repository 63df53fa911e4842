#pragma once

#include "bench/ProcessCpu.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

/// The CPU time one thread wake-up costs on this machine: a thread sleeping on a condition
/// variable, woken `rate` times a second for `seconds` by another that sleeps in between (two
/// wake-ups a round), in microseconds of the process's CPU a wake-up. On a virtual machine it
/// can be ten times what it is on bare metal, and the share of a program that sleeps and
/// wakes a few hundred times a second follows it.
inline double WakeCostMicroseconds(int rate = 200, int seconds = 3)
{
    std::mutex mutex;
    std::condition_variable changed;
    int ticket = 0;
    bool done = false;
    std::thread sleeper([&] {
        std::unique_lock<std::mutex> lock(mutex);
        int seen = 0;
        while (!done) {
            changed.wait(lock, [&] { return ticket != seen || done; });
            seen = ticket;
        }
    });
    const double start = CpuSeconds();
    const int rounds = rate * seconds;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000000 / rate));
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++ticket;
        }
        changed.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_one();
    sleeper.join();
    return (CpuSeconds() - start) * 1e6 / (2.0 * rounds);
}
