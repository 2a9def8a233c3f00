// How the time of a piece of work grows with the size of its input, for the
// tests that hold work on large or hostile input to time in proportion to it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <functional>

namespace TestSupport {

// Seconds the work takes, by the performance counter.
inline double SecondsOf(const std::function<void()>& work)
{
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER start = {};
    LARGE_INTEGER end = {};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    work();
    QueryPerformanceCounter(&end);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The seconds of the work under test on one input, and of a plain pass over the
// same input that is known to take time in proportion to it.
struct STimes
{
    double work;
    double pass;
};

// How much the work's time grows against the plain pass's from the size to four
// times the size: near 1 for work in proportion to its input, near 4 for work
// in proportion to its square. Measured against the pass, because a larger
// input also makes every step slower (the processor's caches hold less of it),
// which slows both alike. 'timesAt' prepares an input of the size and times
// both on it. Each time is the fastest of a few runs, since a busy machine only
// ever slows a run down; the runs at the larger size stop as soon as the growth
// stays within 'limit'.
inline double FourfoldGrowth(const std::function<STimes(int)>& timesAt, int size, double limit, int runs = 3)
{
    STimes small = timesAt(size);
    for (int run = 1; run < runs; ++run) {
        const STimes again = timesAt(size);
        small.work = std::min(small.work, again.work);
        small.pass = std::min(small.pass, again.pass);
    }
    // The counter's step: work too quick to time gives no ratio worth reading.
    const double smallShare = std::max(small.work, 1e-6) / std::max(small.pass, 1e-6);
    STimes large = timesAt(4 * size);
    double growth = large.work / std::max(large.pass, 1e-6) / smallShare;
    for (int run = 1; run < runs && growth > limit; ++run) {
        const STimes again = timesAt(4 * size);
        large.work = std::min(large.work, again.work);
        large.pass = std::min(large.pass, again.pass);
        growth = large.work / std::max(large.pass, 1e-6) / smallShare;
    }
    return growth;
}

} // namespace TestSupport
