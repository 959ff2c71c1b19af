#pragma once
// The journal beside the message data file ("<data file>.journal"): every
// change to the records since the data file was last written, one entry per
// change, so that a change costs one small append and one fdatasync instead
// of rewriting the whole file. The data file keeps its own format; the
// journal is folded into it now and then.
//
// Layout (integers little-endian):
//   header  "KVJ1", u64 size and u64 hash of the data file it applies to,
//           u32 CRC-32 of those 20 bytes
//   entry   u32 payload length, u32 CRC-32 of the payload, payload
//   payload u8 kind, then
//           Add:     the record
//           Remove:  u32 ordinal, the record
//           Replace: u32 ordinal, the record as it was, the record as it is
//           Fold:    u64 size and u64 hash of the data file a fold writes
//   records are in the data file's record form.
//
// A record is named by its content and its ordinal among the records equal
// to it in every stored field (in store order): exactly what tells it apart
// in the data file, so replaying the journal on that file finds it again.
// A Fold entry marks the point where a fold took its snapshot: when the data
// file found at start is that snapshot, only the entries after it apply.
#include "data/MessStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

// What identifies a data file's bytes.
struct FileStamp {
    std::uint64_t nSize = 0;
    std::uint64_t nHash = 0;
    bool operator==(const FileStamp&) const = default;
};

// Stamps bytes given in pieces.
class CStamper {
public:
    void Add(std::string_view bytes);
    FileStamp Stamp() const;

private:
    // Four lanes over the words in turn, so that the multiplications of
    // neighbouring words do not wait for each other.
    std::uint64_t m_nHash[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                0x27D4EB2F165667C5ull};
    std::uint64_t m_nWords = 0;
    std::uint64_t m_nSize = 0;
    std::uint64_t m_nCarry = 0; // bytes of an unfinished word
    unsigned m_nCarried = 0;
};

FileStamp StampOf(std::string_view bytes);
// The stamp of a file's bytes; false when it cannot be read (a missing file
// has the stamp of no bytes and is read fine).
bool StampFile(const std::string& path, FileStamp& stamp);

std::uint32_t Crc32(std::string_view bytes);

std::string PathFor(const std::string& strDataPath);

// Whether two records are the same in every field the data file keeps.
bool SameStored(const CMessData& a, const CMessData& b);
// The ordinal of the record at it among the records SameStored as it.
std::uint32_t OrdinalOf(const CMessStore& store, CMessStore::const_iterator it);
// The record SameStored as rec with that ordinal, or end().
CMessStore::iterator FindStored(CMessStore& store, const CMessData& rec, std::uint32_t nOrdinal);

std::string Header(const FileStamp& base);
// Each appends one entry to out; false (nothing appended) when a record
// holds a time the data file cannot.
bool AppendAdd(std::string& out, const CMessData& rec);
bool AppendRemove(std::string& out, const CMessData& rec, std::uint32_t nOrdinal);
bool AppendReplace(std::string& out, const CMessData& before, std::uint32_t nOrdinal,
                   const CMessData& after);
void AppendFold(std::string& out, const FileStamp& folded);

struct ReplayResult {
    enum Status {
        None,      // no journal bytes
        Applied,   // the journal belongs to the data file and was applied
        Unmatched, // written for another data file: nothing applied
    } status = None;
    std::size_t nEntries = 0;   // entries applied
    std::size_t nMissed = 0;    // entries naming a record the store does not hold
    std::size_t nGoodBytes = 0; // the length up to the last whole entry
    bool bTorn = false;         // bytes after it (a write cut by a kill)
    // Damage (not a torn end): read past, the journal is to be written anew.
    bool bDamaged = false;
    bool bHeaderDamaged = false; // taken to follow the data file found
    std::size_t nUnreadable = 0; // changes lost to it (damage before the mark lost none)
    // When damaged and applied: a journal of the data file found holding
    // the entries applied, in order, to go on with.
    std::string strSalvaged;
};

// Applies the journal's entries to store, which holds the data file whose
// stamp is dataStamp, as read (no window applied). A Replace whose record is
// missing adds the record as it is; a Remove whose record is missing does
// nothing; both are counted in nMissed. Reading stops at the first entry
// that is cut or fails its check.
ReplayResult Replay(std::string_view bytes, const FileStamp& dataStamp, CMessStore& store);
// Whether the journal applies to a data file of that stamp (as its base, or
// through a fold mark); an empty journal applies to any.
bool Knows(std::string_view bytes, const FileStamp& dataStamp);

// A journal's entries as they are, for tools (one set aside, say), whatever
// file they follow.
struct ListedEntry {
    std::size_t nOffset = 0;
    std::uint8_t kind = 0; // 1 add, 2 remove, 3 replace, 4 fold mark, other: a later version's
    bool bReadable = false; // its records (or stamp) could be read
    std::uint32_t nOrdinal = 0;
    CMessData rec, after; // after: of a replace
    FileStamp folded;     // of a fold mark
};
struct Listing {
    bool bHeaderOk = false;
    FileStamp base;
    struct Damage {
        std::size_t nFrom = 0, nTo = 0;
        std::size_t nEntries = 0;
    };
    std::vector<Damage> damaged;
    std::size_t nUnreadable = 0;
    std::size_t nGoodBytes = 0;
    bool bTorn = false;
};
Listing List(std::string_view bytes, const std::function<void(const ListedEntry&)>& onEntry);

// A data file's records with its journal (PathFor) applied, as the next
// start finds them before its retention window, for tools: nothing is
// written, settled or moved. dataBytes are the file's bytes, read by the
// caller; a journal that cannot be read leaves the file's records alone.
struct ReadOnlyResult {
    CMessStore::LoadResult file;
    ReplayResult journal;
    bool bJournalUnreadable = false;
};
ReadOnlyResult LoadReadOnly(const std::string& strDataPath, std::string_view dataBytes,
                            CMessStore& store);

} // namespace journal
