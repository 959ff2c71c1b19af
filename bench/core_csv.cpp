// The board's CSV export against its floor: a month of 3,000 entries out of
// a store of 100,000 records over 60 months, made and written atomically,
// next to one write and fsync of the same bytes.
// Prints "csv_month_100k ratio=X" (measured / floor, medians) on stdout;
// details on stderr.
#include "BenchSupport.h"
#include "data/CsvExport.h"
#include "data/MessStore.h"
#include "platform/TimeValue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using korvid::TimeValue;

namespace {

using benchtiming::Now;
using benchtiming::Median;
using benchtiming::RawWrite;
using benchtiming::Time;

constexpr int kRecords = 100000;
constexpr int kMonthEntries = 3000;
constexpr int kReps = 61; // the disk is shared: many, and the median

std::string Text(std::mt19937& rng)
{
    std::uniform_int_distribution<int> percent(0, 99), shortLen(4, 60), longLen(100, 900);
    const std::size_t nText = percent(rng) < 85 ? shortLen(rng) : longLen(rng);
    std::string text(nText, '\x82');
    for (std::size_t k = 1; k < nText; k += 2)
        text[k] = static_cast<char>(0x9F + (k % 80)); // hiragana-like pairs
    if (percent(rng) < 5)
        text += ",\"\r\n"; // some need quoting
    return text;
}

// Entries on the quarter hour between 08:00 and 20:00 of a random day in
// [first, last), a few notes among them, 40% from another workstation.
void AddEntries(CMessStore& store, std::mt19937& rng, TimeValue first, TimeValue last, int nCount)
{
    std::uniform_int_distribution<TimeValue> day(0, (last - first) / 86400 - 1);
    std::uniform_int_distribution<int> quarter(32, 79), percent(0, 99);
    for (int i = 0; i < nCount; ++i) {
        const TimeValue tmStart = first + day(rng) * 86400 + quarter(rng) * 900;
        const int p = percent(rng);
        CMessData rec(tmStart - 86400, p < 40 ? "\x8E\x52\x93\x63" : "", "pc-" + std::to_string(i % 37),
                      Text(rng), tmStart, tmStart + 3600,
                      p < 2 ? CMessData::StateNote : CMessData::StateBoard, 0);
        rec.m_note = {true, {100, 200, 330, 280}};
        store.Insert(rec);
    }
}

} // namespace

int main()
{
    benchtiming::UseBenchEnvironment();
    char dirTemplate[] = "/tmp/korvid-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;
    const std::string path = dir + "/KorvidData.csv", rawPath = dir + "/raw.csv";

    // 60 months from January 2022; the exported month, June 2024, holds
    // 3,000 entries, the other 59 the rest.
    std::mt19937 rng(7);
    CMessStore store;
    const TimeValue from = *korvid::MakeLocalTime(2022, 1, 1), to = *korvid::MakeLocalTime(2027, 1, 1);
    const TimeValue june = *korvid::MakeLocalTime(2024, 6, 1), july = *korvid::MakeLocalTime(2024, 7, 1);
    AddEntries(store, rng, june, july, kMonthEntries);
    for (int n = kMonthEntries; n < kRecords;) {
        CMessStore other;
        AddEntries(other, rng, from, to, 1000);
        for (const CMessData& rec : other)
            if ((rec.m_tmStart < june || rec.m_tmStart >= july) && n < kRecords)
                store.Insert(rec), ++n;
    }
    const std::string bytes = MakeCsvMonth(store, 2024, 6);
    std::fprintf(stderr, "%zu records, %zu bytes for June 2024\n", store.size(), bytes.size());

    // Interleaved, each first in turn, so that both see the same disk.
    std::vector<double> exported, raw;
    auto writeRaw = [&] {
        raw.push_back(Time([&] {
            if (!RawWrite(rawPath, bytes))
                std::abort();
        }));
    };
    auto writeExport = [&] {
        exported.push_back(Time([&] {
            if (!ExportCsvMonth(path, store, 2024, 6).bOk)
                std::abort();
        }));
    };
    for (int i = 0; i < kReps; ++i) {
        if (i % 2) {
            writeRaw();
            writeExport();
        } else {
            writeExport();
            writeRaw();
        }
    }
    std::vector<double> made;
    for (int i = 0; i < kReps; ++i)
        made.push_back(Time([&] {
            if (MakeCsvMonth(store, 2024, 6).size() != bytes.size())
                std::abort();
        }));
    std::fprintf(stderr, "csv_month_100k: %.3f ms against %.3f ms (making the bytes alone %.3f ms)\n",
                 Median(exported) * 1e3, Median(raw) * 1e3, Median(made) * 1e3);

    ::unlink(path.c_str());
    ::unlink(rawPath.c_str());
    ::rmdir(dir.c_str());
    std::fflush(stderr);
    std::printf("csv_month_100k ratio=%.2f\n", Median(exported) / Median(raw));
    return 0;
}
