#pragma once
// Timing helpers shared by the bench programs: wall-clock seconds, the
// median of repeated runs, and the time one call takes.
#include <algorithm>
#include <chrono>
#include <vector>

namespace benchtiming {

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double Time(F&& f)
{
    const double start = Now();
    f();
    return Now() - start;
}

} // namespace benchtiming
