// The message store against its floors: a save of 100,000 records next to a
// raw write and fsync of the same bytes, a load next to a raw read of the
// file, and counting a month of the board next to one pass over it.
// Prints "name ratio=X" lines (measured / floor, medians) on stdout; details,
// and the load measured a second way for information, on stderr.
#include "BenchRecords.h"
#include "BenchSupport.h"
#include "data/MessStore.h"
#include "data/Retention.h"
#include "platform/TimeValue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using korvid::TimeValue;

namespace {

using benchtiming::Now;
using benchtiming::Median;
using benchtiming::RawWrite;
using benchtiming::Time;

constexpr int kRecords = 100000;
constexpr int kReps = 21;

// The least a program can do to have the file's bytes in memory: one
// buffer of the file's size, not cleared, filled by read().
std::size_t RawRead(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return 0;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<char[]> bytes(new char[size]);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes.get() + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got;
}

// The load as the program does it at start-up: the whole file, the window
// of 25 months either side of today. The store is left to the caller, as
// the program keeps it for the whole run.
void LoadInto(CMessStore& store, const std::string& path, TimeValue today)
{
    const RetentionWindow window = ComputeRetentionWindow(today, 25, 25);
    if (store.Load(path, window, [](CMessData&) {}).status != CMessStore::LoadResult::Ok)
        std::abort();
}

long MinorFaults()
{
    rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// One side of the load figure, run in a child: prints the seconds taken
// and the page faults (fresh memory) it took.
int RunOnce(const std::string& what, const std::string& path, TimeValue today)
{
    double seconds = 0;
    CMessStore loaded;
    const long faults = MinorFaults();
    if (what == "--read-once") {
        seconds = Time([&] {
            if (RawRead(path) == 0)
                std::abort();
        });
    } else if (what == "--load-once") {
        seconds = Time([&] { LoadInto(loaded, path, today); });
    } else {
        return 2;
    }
    std::printf("%.9f %ld\n", seconds, MinorFaults() - faults);
    return 0;
}

double InChild(const char* self, const char* what, const std::string& path, long& faults)
{
    const std::string command = std::string("'") + self + "' " + what + " '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = -1;
    if (!pipe || std::fscanf(pipe, "%lf %ld", &seconds, &faults) != 2 || ::pclose(pipe) != 0
        || seconds < 0)
        std::abort();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    benchtiming::UseBenchEnvironment();
    benchtiming::CFigures figures;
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
        benchrecords::Fill(filled, today, kRecords);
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
    figures.Report("save_100k", Median(save), Median(raw));

    // Loading: the program reads the file once, at start-up, into a fresh
    // process whose heap has never held that much; so does each repetition
    // here, for both sides, so that neither reuses memory the other (or an
    // earlier repetition) freed. Fresh memory from the system is part of
    // what the load costs there, for the records as for the raw buffer, so
    // this is the figure.
    std::vector<double> load, read;
    long loadFaults = 0, readFaults = 0;
    for (int i = 0; i < kReps; ++i) {
        read.push_back(InChild(argv[0], "--read-once", path, readFaults));
        load.push_back(InChild(argv[0], "--load-once", path, loadFaults));
    }
    std::fprintf(stderr, "load_100k: %ld page faults against %ld\n", loadFaults, readFaults);
    figures.Report("load_100k", Median(load), Median(read));

    // For information: both sides repeated in this one process, each
    // reusing memory that the repetition before freed. This compares the
    // work on the bytes alone; the program never loads into such a heap.
    std::vector<double> warmLoad, warmRead;
    for (int i = 0; i < kReps; ++i) {
        warmRead.push_back(Time([&] {
            if (RawRead(path) == 0)
                std::abort();
        }));
        CMessStore loaded;
        warmLoad.push_back(Time([&] { LoadInto(loaded, path, today); }));
    }
    std::fprintf(stderr, "load_100k warm, in one process: %.3f ms against %.3f ms, ratio %.2f\n",
                 Median(warmLoad) * 1e3, Median(warmRead) * 1e3, Median(warmLoad) / Median(warmRead));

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
    figures.Report("board_month_100k", Median(board), Median(pass));

    ::unlink(path.c_str());
    ::unlink(rawPath.c_str());
    ::rmdir(dir.c_str());
    figures.Print();
    return 0;
}
