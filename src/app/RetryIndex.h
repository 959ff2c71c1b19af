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
#include <unordered_map>

class CRetryIndex {
public:
    explicit CRetryIndex(CRecordBook& book);
    ~CRetryIndex();
    CRetryIndex(const CRetryIndex&) = delete;
    CRetryIndex& operator=(const CRetryIndex&) = delete;

    // Whether the book holds a record that rec repeats.
    bool Holds(const CMessData& rec);

    // The entries held, live and stale (for tests).
    std::size_t EntryCount() const { return m_entries.size(); }

private:
    static std::size_t KeyOf(const CMessData& rec);
    void Note(const CMessData& rec);
    void Rebuild();

    CRecordBook& m_book;
    int m_nListener = -1;
    bool m_bBuilt = false; // made from the book at the first look-up
    std::unordered_multimap<std::size_t, std::uint32_t> m_entries; // key -> record identity
};
