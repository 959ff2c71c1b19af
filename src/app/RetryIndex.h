#pragma once
// Finds, among the records of the book, one that a sender's retry repeats
// (the same CMessageId, among the records of the same start), without
// walking the records: a received message is looked up by a hash of its
// identity and start. Entries are only hints: a
// record edited or removed since leaves a stale one, which the check of a
// candidate against its record drops; the index is made again from the book
// when stale entries outnumber the records.
#include "data/RecordBook.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CRetryIndex {
public:
    explicit CRetryIndex(CRecordBook& book);
    ~CRetryIndex();
    CRetryIndex(const CRetryIndex&) = delete;
    CRetryIndex& operator=(const CRetryIndex&) = delete;

    // Whether the book holds a record that rec repeats.
    bool Holds(const CMessData& rec);

    // The entries held, live and stale (for tests).
    std::size_t EntryCount() const { return m_nEntries; }

private:
    struct Slot {
        std::uint32_t nTag = 0; // 32 bits of the key, which also place it
        std::uint32_t nId = 0;  // 0: empty; kGone: an entry taken out
    };
    static constexpr std::uint32_t kGone = 0xFFFFFFFF;

    static std::uint32_t TagOf(const CMessData& rec);
    void Note(const CMessData& rec);
    void Rebuild();
    void Put(std::uint32_t nTag, std::uint32_t nId); // into a table with room
    void Grow();

    CRecordBook& m_book;
    int m_nListener = -1;
    bool m_bBuilt = false; // made from the book at the first look-up
    std::vector<Slot> m_slots; // a power of two
    std::size_t m_nEntries = 0; // live (maybe stale) entries
    std::size_t m_nUsed = 0;    // slots not empty: entries and those taken out
};
