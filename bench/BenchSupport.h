#pragma once
// Shared by the bench programs: wall-clock seconds, the median of repeated
// runs, the time one call takes, the raw write that file floors use, and the
// environment they run in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace benchtiming {

// Japan's time zone and, for the widget benches, the offscreen platform,
// unless the caller's environment names others.
inline void UseBenchEnvironment()
{
    const auto setDefault = [](const char* name, const char* value) {
        const char* current = std::getenv(name);
        if (!current || !*current)
            ::setenv(name, value, 1);
    };
    setDefault("TZ", "Asia/Tokyo");
    setDefault("QT_QPA_PLATFORM", "offscreen");
}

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

// The least a program can do to put bytes on disk: one write and fsync.
inline bool RawWrite(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
           && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The "name ratio=X" lines of a bench program, printed together at the end
// (details go to stderr as they come).
class CFigures {
public:
    // goal > 0: the ratio the figure must not pass, printed beside it.
    void Report(const char* name, double measured, double floor, double goal = 0)
    {
        std::fprintf(stderr, "%s: %.3f ms against %.3f ms\n", name, measured * 1e3, floor * 1e3);
        char line[128];
        if (goal > 0)
            std::snprintf(line, sizeof line, "%s ratio=%.2f goal<=%.2g\n", name, measured / floor, goal);
        else
            std::snprintf(line, sizeof line, "%s ratio=%.2f\n", name, measured / floor);
        m_strLines += line;
    }
    void Print() const
    {
        std::fflush(stderr);
        std::fputs(m_strLines.c_str(), stdout);
    }

private:
    std::string m_strLines;
};

} // namespace benchtiming
