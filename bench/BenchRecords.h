#pragma once
// The records the store benches fill their stores with.
#include "data/MessStore.h"
#include "platform/TimeValue.h"

#include <random>
#include <string>

namespace benchrecords {

// Like real use: mostly timed board entries spread over four years, some
// TODO entries, a few notes on screen; texts mostly short, some long.
inline void Fill(CMessStore& store, korvid::TimeValue today, int nRecords)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<korvid::TimeValue> offset(-2 * 365 * 86400LL, 2 * 365 * 86400LL);
    std::uniform_int_distribution<int> shortLen(4, 60), longLen(100, 900);
    for (int i = 0; i < nRecords; ++i) {
        const int p = percent(rng);
        const int nState = p < 2 ? CMessData::StateNote : CMessData::StateBoard;
        korvid::TimeValue tmStart = p >= 2 && p < 12 ? 0 : today + offset(rng);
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

} // namespace benchrecords
