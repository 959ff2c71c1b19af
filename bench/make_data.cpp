// Writes a message data file for the benchmarks: N records, the first K of
// them notes (state 1) placed on the 1024x768 grid, the rest board entries
// dated around today so that the retention window keeps them.
// Usage: make_bench_data FILE N K
#include "data/MessStore.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bench_data FILE RECORDS NOTES\n");
        return 2;
    }
    const long nRecords = std::atol(argv[2]);
    const long nNotes = std::atol(argv[3]);
    const korvid::TimeValue now = korvid::Now();
    const std::string from = korvid::Utf8ToCp932("営業部 佐藤").value();
    const std::string text =
        korvid::Utf8ToCp932("打ち合わせの件、資料を共有フォルダに置きました。確認をお願いします。").value();

    CMessStore store;
    for (long i = 0; i < nRecords; ++i) {
        const bool bNote = i < nNotes;
        // Board entries spread over a year either side of today, one in ten a
        // TODO. None today: an entry that falls due at start-up would come up
        // as one note more than the bench says.
        const long nDay = i % 730 - 365;
        const korvid::TimeValue tmStart =
            bNote || i % 10 == 0 ? 0 : now + (nDay >= 0 ? nDay + 1 : nDay) * 86400 + (i % 9) * 3600;
        CMessData rec(now - i * 60, from, "192.168.0.10", text + std::to_string(i), tmStart,
                      tmStart ? tmStart + 3600 : 0,
                      bNote ? CMessData::StateNote : CMessData::StateBoard, 0);
        if (bNote) {
            const int nCol = static_cast<int>(i / 9), nRow = static_cast<int>(i % 9);
            const int x = 1024 - (nCol + 1) * 230, y = nRow * 80;
            rec.m_note = NoteBlock {.bTopmost = true, .rcWindow = {x, y, x + 230, y + 80}};
        }
        store.Insert(rec);
    }
    const CMessStore::SaveResult result = store.Save(argv[1], {});
    if (!result.bOk) {
        std::fprintf(stderr, "make_bench_data: %s\n", result.strError.c_str());
        return 1;
    }
    return 0;
}
