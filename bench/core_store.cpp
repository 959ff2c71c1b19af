// The message store against its floors: a save of 100,000 records next to a
// raw write and fsync of the same bytes, a load next to a raw read of the
// file, and counting a month of the board next to one pass over it.
// Prints "name ratio=X" lines (measured / floor, medians) on stdout.
#include "data/MessStore.h"
#include "data/Retention.h"
#include "platform/TimeValue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using korvid::TimeValue;

namespace {

constexpr int kRecords = 100000;
constexpr int kReps = 21;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v)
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

// Like real use: mostly timed board entries spread over four years, some
// TODO entries, a few notes on screen; texts mostly short, some long.
void Fill(CMessStore& store, TimeValue today)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<TimeValue> offset(-2 * 365 * 86400LL, 2 * 365 * 86400LL);
    std::uniform_int_distribution<int> shortLen(4, 60), longLen(100, 900);
    for (int i = 0; i < kRecords; ++i) {
        const int p = percent(rng);
        const int nState = p < 2 ? CMessData::StateNote : CMessData::StateBoard;
        TimeValue tmStart = p >= 2 && p < 12 ? 0 : today + offset(rng);
        tmStart -= tmStart % 900; // on the quarter hour, so equal starts occur
        const std::size_t nText = percent(rng) < 85 ? shortLen(rng) : longLen(rng);
        std::string text(nText, '\x82');
        for (std::size_t k = 1; k < nText; k += 2)
            text[k] = static_cast<char>(0x9F + (k % 80)); // hiragana-like pairs
        CMessData rec(tmStart ? tmStart - 86400 : today, percent(rng) < 40 ? "\x8E\x52\x93\x63" : "",
                      "pc-" + std::to_string(i % 37), text, tmStart, tmStart ? tmStart + 3600 : 0,
                      nState, 0);
        rec.m_note = {true, {100, 200, 330, 280}};
        store.Insert(rec);
    }
}

bool RawWrite(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
           && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

std::size_t RawRead(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    struct stat st;
    ::fstat(fd, &st);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got;
}

// One side of the load figure, run in a child: prints the seconds taken.
int RunOnce(const std::string& what, const std::string& path, TimeValue today)
{
    double seconds = 0;
    if (what == "--read-once") {
        seconds = Time([&] {
            if (RawRead(path) == 0)
                std::abort();
        });
    } else if (what == "--load-once") {
        CMessStore loaded;
        seconds = Time([&] {
            const RetentionWindow window = ComputeRetentionWindow(today, 25, 25);
            if (loaded.Load(path, window, [](CMessData&) {}).status != CMessStore::LoadResult::Ok)
                std::abort();
        });
    } else {
        return 2;
    }
    std::printf("%.9f\n", seconds);
    return 0;
}

double InChild(const char* self, const char* what, const std::string& path)
{
    const std::string command = std::string("'") + self + "' " + what + " '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = -1;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1 || ::pclose(pipe) != 0 || seconds < 0)
        std::abort();
    return seconds;
}

std::string g_strFigures; // printed together at the end

void Report(const char* name, double measured, double floor)
{
    std::fprintf(stderr, "%s: %.3f ms against %.3f ms\n", name, measured * 1e3, floor * 1e3);
    char line[128];
    std::snprintf(line, sizeof line, "%s ratio=%.2f\n", name, measured / floor);
    g_strFigures += line;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("TZ"))
        ::setenv("TZ", "Asia/Tokyo", 1);
    const TimeValue today = *korvid::MakeLocalTime(2024, 6, 14, 10, 30);
    if (argc == 3)
        return RunOnce(argv[1], argv[2], today);
    char dirTemplate[] = "/tmp/korvid-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;
    const std::string path = dir + "/MessData.dat", rawPath = dir + "/raw.dat";

    // The program saves the store it loaded at start-up (plus a few
    // changes), so the measured store is one read from a file, as there.
    CMessStore store;
    {
        CMessStore filled;
        Fill(filled, today);
        store.LoadBytes(*filled.ToBytes({}), {0, korvid::kMaxStoredTime}, [](CMessData&) {});
    }
    const std::string bytes = *store.ToBytes({});
    std::fprintf(stderr, "%zu records, %zu bytes\n", store.size(), bytes.size());

    // Saving, interleaved with the raw write so both see the same disk.
    std::vector<double> save, raw;
    for (int i = 0; i < kReps; ++i) {
        raw.push_back(Time([&] {
            if (!RawWrite(rawPath, bytes))
                std::abort();
        }));
        save.push_back(Time([&] {
            if (!store.Save(path, {}).bOk)
                std::abort();
        }));
    }
    Report("save_100k", Median(save), Median(raw));

    // Loading: the program reads the file once, at start-up, into a fresh
    // process; so does each repetition here, for both sides, so that
    // neither reuses memory the other (or an earlier repetition) freed.
    std::vector<double> load, read;
    for (int i = 0; i < kReps; ++i) {
        read.push_back(InChild(argv[0], "--read-once", path));
        load.push_back(InChild(argv[0], "--load-once", path));
    }
    Report("load_100k", Median(load), Median(read));

    // The board's month: 42 day cells from the Sunday before the 1st.
    const TimeValue first = *korvid::MakeLocalTime(2024, 6, 1);
    const int lead = korvid::ToLocal(first).weekday;
    const korvid::LocalTime cell0 = korvid::ToLocal(first - lead * 86400 + 43200);
    const korvid::LocalTime after = korvid::ToLocal(first + (42 - lead) * 86400 + 43200);
    constexpr int kLoops = 2000;
    std::size_t sink = 0;
    std::vector<double> board, pass;
    for (int i = 0; i < kReps; ++i) {
        pass.push_back(Time([&] {
            for (int n = 0; n < kLoops; ++n) {
                const TimeValue from = *korvid::MakeLocalTime(cell0.year, cell0.month, cell0.day);
                const TimeValue to = *korvid::MakeLocalTime(after.year, after.month, after.day);
                for (auto it = store.LowerBound(from); it != store.end() && it->m_tmStart < to; ++it)
                    sink += it->m_nState == CMessData::StateBoard;
            }
        }));
        board.push_back(Time([&] {
            for (int n = 0; n < kLoops; ++n) {
                TimeValue day = *korvid::MakeLocalTime(cell0.year, cell0.month, cell0.day);
                for (int cell = 0; cell < 42; ++cell, day += 86400)
                    sink += CountSchedule(store, day);
            }
        }));
    }
    std::fprintf(stderr, "(%zu)\n", sink);
    Report("board_month_100k", Median(board), Median(pass));

    ::unlink(path.c_str());
    ::unlink(rawPath.c_str());
    ::rmdir(dir.c_str());
    std::fflush(stderr);
    std::fputs(g_strFigures.c_str(), stdout);
    return 0;
}
