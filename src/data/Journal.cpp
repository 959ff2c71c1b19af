#include "data/Journal.h"

#include "data/MessageId.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace journal {

namespace {

constexpr std::string_view kMagic = "KVJ1";
// Magic, size, hash and CRC: 24 bytes, the last 4 being the CRC over the 20 before them.
constexpr std::size_t kHeaderSize = 4 + 8 + 8 + 4;
// No entry comes near this: two records of at most a few kB each.
constexpr std::uint32_t kMaxPayload = 1u << 24;

// These values are stored in journals, and the append functions write them as literal bytes, so a
// change must be made in both places and makes existing entries unreadable.
enum Kind : std::uint8_t { KindAdd = 1, KindRemove = 2, KindReplace = 3, KindFold = 4 };

// For a given word each step is reversible in h, so two different lane states stay different.
// Stamps are stored in journals: changing a constant or the rotation makes existing journals fail
// to match their data files.
std::uint64_t Mix(std::uint64_t h, std::uint64_t word)
{
    h ^= word * 0x87C37B91114253D5ull;
    h = (h << 31) | (h >> 33);
    return h * 0x4CF5AD432745937Full + 0x52DCE729;
}

// Low half first, which keeps the whole value little-endian: 0x100000002 is written as 2, then 1.
// GetU64 relies on this order.
void PutU64(korvid::CArchiveWriter& ar, std::uint64_t value)
{
    ar.WriteU32(static_cast<std::uint32_t>(value));
    ar.WriteU32(static_cast<std::uint32_t>(value >> 32));
}

bool GetU64(korvid::CArchiveReader& ar, std::uint64_t& value)
{
    std::uint32_t lo = 0, hi = 0;
    if (!ar.ReadU32(lo) || !ar.ReadU32(hi))
        return false;
    value = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return true;
}

void PutStamp(korvid::CArchiveWriter& ar, const FileStamp& stamp)
{
    PutU64(ar, stamp.nSize);
    PutU64(ar, stamp.nHash);
}

bool GetStamp(korvid::CArchiveReader& ar, FileStamp& stamp)
{
    return GetU64(ar, stamp.nSize) && GetU64(ar, stamp.nHash);
}

// The CRC covers the payload only, kind byte included. A damaged length is caught by ReadEntries
// through its bounds, or because the CRC then covers the wrong bytes.
void AppendFrame(std::string& out, std::string_view payload)
{
    korvid::CArchiveWriter ar;
    ar.WriteU32(static_cast<std::uint32_t>(payload.size()));
    ar.WriteU32(Crc32(payload));
    out += ar.TakeBytes();
    out += payload;
}

} // namespace

// The result depends on the bytes alone and not on how they were cut into pieces, which is why
// StampFile and StampOf agree. Between calls m_nCarried stays below 8, and m_nWords decides which
// lane takes the next word.
void CStamper::Add(std::string_view bytes)
{
    m_nSize += bytes.size();
    // Finish a word begun by the last piece, then take whole words.
    while (m_nCarried != 0 && !bytes.empty()) {
        m_nCarry |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[0])) << (8 * m_nCarried);
        bytes.remove_prefix(1);
        if (++m_nCarried == 8) {
            std::uint64_t& lane = m_nHash[m_nWords++ % 4];
            lane = Mix(lane, m_nCarry);
            m_nCarry = 0;
            m_nCarried = 0;
        }
    }
    // The block loop below feeds its first word to lane 0, so single words go in until the count
    // is a multiple of 4: after 6 words, the next two go to lanes 2 and 3. If the bytes run out
    // first, fewer than 8 are left and the block loop does not run.
    while (bytes.size() >= 8 && m_nWords % 4 != 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data(), 8); // little-endian machines only, as the build is
        std::uint64_t& lane = m_nHash[m_nWords++ % 4];
        lane = Mix(lane, word);
        bytes.remove_prefix(8);
    }
    std::uint64_t h0 = m_nHash[0], h1 = m_nHash[1], h2 = m_nHash[2], h3 = m_nHash[3];
    while (bytes.size() >= 32) {
        std::uint64_t w[4];
        std::memcpy(w, bytes.data(), 32);
        h0 = Mix(h0, w[0]);
        h1 = Mix(h1, w[1]);
        h2 = Mix(h2, w[2]);
        h3 = Mix(h3, w[3]);
        m_nWords += 4;
        bytes.remove_prefix(32);
    }
    m_nHash[0] = h0, m_nHash[1] = h1, m_nHash[2] = h2, m_nHash[3] = h3;
    while (bytes.size() >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data(), 8);
        std::uint64_t& lane = m_nHash[m_nWords++ % 4];
        lane = Mix(lane, word);
        bytes.remove_prefix(8);
    }
    // Fewer than 8 bytes are left, and any earlier carry was completed above, so these start a new
    // word at shift 0.
    for (const char c : bytes) {
        m_nCarry |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * m_nCarried);
        ++m_nCarried;
    }
}

FileStamp CStamper::Stamp() const
{
    std::uint64_t h = Mix(Mix(Mix(m_nHash[0], m_nHash[1]), m_nHash[2]), m_nHash[3]);
    // At most 7 bytes are carried, so they fill the low 56 bits and leave the top four free for
    // their count. A single trailing zero byte thus mixes in 1 << 60 rather than a plain zero.
    if (m_nCarried > 0)
        h = Mix(h, m_nCarry | (static_cast<std::uint64_t>(m_nCarried) << 60));
    h ^= m_nSize;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return {m_nSize, h};
}

FileStamp StampOf(std::string_view bytes)
{
    CStamper stamper;
    stamper.Add(bytes);
    return stamper.Stamp();
}

// On a read error the stamp covers only the bytes read so far, so it must not be used when this
// returns false.
bool StampFile(const std::string& path, FileStamp& stamp)
{
    CStamper stamper;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        stamp = stamper.Stamp();
        return errno == ENOENT;
    }
    char buffer[64 * 1024];
    bool bOk = true;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            bOk = false;
            break;
        }
        stamper.Add(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    stamp = stamper.Stamp();
    return bOk;
}

// The table is built on the first call and kept. Each byte then costs one lookup instead of eight
// shifts; no bytes at all give 0.
std::uint32_t Crc32(std::string_view bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string PathFor(const std::string& strDataPath)
{
    return strDataPath + ".journal";
}

bool SameStored(const CMessData& a, const CMessData& b)
{
    if (a.m_nState != b.m_nState || !SameCopy(a, b))
        return false;
    return a.m_nState != CMessData::StateNote || a.m_note == b.m_note;
}

// Must be called before the record is changed or erased, while the store is still as replay will
// find it. For the second of three equal records it gives 1. The iterator must point to a record,
// not to end().
std::uint32_t OrdinalOf(const CMessStore& store, CMessStore::const_iterator it)
{
    std::uint32_t n = 0;
    for (auto other = store.LowerBound(it->m_tmStart); other != it; ++other) {
        if (SameStored(*other, *it))
            ++n;
    }
    return n;
}

CMessStore::iterator FindStored(CMessStore& store, const CMessData& rec, std::uint32_t nOrdinal)
{
    for (auto it = store.LowerBound(rec.m_tmStart); it != store.end() && it->m_tmStart == rec.m_tmStart;
         ++it) {
        // The ordinal is counted down only on an equal record, because && skips the decrement
        // otherwise. With ordinal 1 the first match lowers it to 0 and the second is returned.
        if (SameStored(*it, rec) && nOrdinal-- == 0)
            return it;
    }
    return store.end();
}

std::string Header(const FileStamp& base)
{
    korvid::CArchiveWriter ar;
    ar.WriteRaw(kMagic);
    PutStamp(ar, base);
    std::string bytes = ar.TakeBytes();
    korvid::CArchiveWriter crc;
    crc.WriteU32(Crc32(bytes));
    return bytes + crc.TakeBytes();
}

// The payload is built apart and framed only once the record is stored, so a failure leaves out as
// it was. The other append functions taking records do the same.
bool AppendAdd(std::string& out, const CMessData& rec)
{
    korvid::CArchiveWriter ar;
    ar.WriteRaw(std::string_view("\x01", 1));
    if (!rec.Store(ar))
        return false;
    AppendFrame(out, ar.TakeBytes());
    return true;
}

bool AppendRemove(std::string& out, const CMessData& rec, std::uint32_t nOrdinal)
{
    korvid::CArchiveWriter ar;
    ar.WriteRaw(std::string_view("\x02", 1));
    ar.WriteU32(nOrdinal);
    if (!rec.Store(ar))
        return false;
    AppendFrame(out, ar.TakeBytes());
    return true;
}

// The ordinal belongs to the record before the change, since that is the one replay has to look
// up.
bool AppendReplace(std::string& out, const CMessData& before, std::uint32_t nOrdinal,
                   const CMessData& after)
{
    korvid::CArchiveWriter ar;
    ar.WriteRaw(std::string_view("\x03", 1));
    ar.WriteU32(nOrdinal);
    if (!before.Store(ar) || !after.Store(ar))
        return false;
    AppendFrame(out, ar.TakeBytes());
    return true;
}

void AppendFold(std::string& out, const FileStamp& folded)
{
    korvid::CArchiveWriter ar;
    ar.WriteRaw(std::string_view("\x04", 1));
    PutStamp(ar, folded);
    AppendFrame(out, ar.TakeBytes());
}

namespace {

struct Entry {
    std::uint8_t kind = 0;
    std::string_view payload; // after the kind byte
    std::size_t nAt = 0;      // where its frame begins
    std::size_t nEnd = 0;     // and ends
};

struct HeaderRead {
    bool bOk = false;
    FileStamp base;
};

HeaderRead ReadHeader(std::string_view bytes)
{
    HeaderRead header;
    std::uint32_t nCrc = 0;
    korvid::CArchiveReader ar(bytes.substr(std::min<std::size_t>(4, bytes.size())));
    header.bOk = bytes.size() >= kHeaderSize && bytes.substr(0, 4) == kMagic && GetStamp(ar, header.base)
              && ar.ReadU32(nCrc) && Crc32(bytes.substr(0, kHeaderSize - 4)) == nCrc;
    return header;
}

bool ReadLength(std::string_view bytes, std::size_t nPos, std::uint32_t& nLength)
{
    korvid::CArchiveReader ar(bytes.substr(nPos));
    return ar.ReadU32(nLength);
}

// The size of the whole entry whose check holds at nPos, or 0. While
// looking for the next entry after damage, only kinds this version writes
// count: fewer false starts in the damaged bytes.
std::size_t IntactAt(std::string_view bytes, std::size_t nPos, bool bKnownKindOnly)
{
    if (nPos > bytes.size() || bytes.size() - nPos < 9)
        return 0;
    korvid::CArchiveReader ar(bytes.substr(nPos));
    std::uint32_t nLength = 0, nCrc = 0;
    if (!ar.ReadU32(nLength) || !ar.ReadU32(nCrc) || nLength == 0 || nLength > kMaxPayload
        || bytes.size() - nPos - 8 < nLength)
        return 0;
    const std::string_view payload = bytes.substr(nPos + 8, nLength);
    const auto kind = static_cast<std::uint8_t>(payload[0]);
    if (bKnownKindOnly && (kind < KindAdd || kind > KindFold))
        return 0;
    return Crc32(payload) == nCrc ? 8 + nLength : 0;
}

// Whether the bytes from nPos on are an append a kill or crash cut short,
// not damage: too few for a frame, a frame longer than what is there, or
// zeros (the file grew, its bytes never reached the disk).
bool CutShort(std::string_view bytes, std::size_t nPos)
{
    const std::string_view rest = bytes.substr(nPos);
    std::uint32_t nLength = 0;
    if (rest.size() < 8 || !ReadLength(bytes, nPos, nLength))
        return true;
    if (nLength > 0 && nLength <= kMaxPayload && rest.size() - 8 < nLength)
        return true;
    return rest.find_first_not_of('\0') == std::string_view::npos;
}

// How many entries the damaged bytes [nFrom, nTo) held: as many as their
// lengths walk over when the walk ends where the next whole entry begins,
// else one (at least one was lost).
std::size_t EntriesIn(std::string_view bytes, std::size_t nFrom, std::size_t nTo)
{
    std::size_t n = 0;
    std::uint32_t nLength = 0;
    while (nTo - nFrom >= 8 && ReadLength(bytes, nFrom, nLength) && nLength > 0
           && nLength <= nTo - nFrom - 8) {
        ++n;
        nFrom += 8 + nLength;
    }
    return nFrom == nTo ? n : 1;
}

struct Scan {
    HeaderRead header;
    std::size_t nGoodBytes = 0; // the end of the last whole entry
    bool bTorn = false;         // bytes after it that are a cut append
};

// Every whole entry after the header, in order, and every damaged stretch
// between them: after damage, reading goes on at the next entry whose
// length and check hold. A torn end is not damage.
template <class OnEntry, class OnDamage>
Scan ScanEntries(std::string_view bytes, OnEntry&& onEntry, OnDamage&& onDamage)
{
    Scan scan;
    scan.header = ReadHeader(bytes);
    std::size_t nPos = std::min(kHeaderSize, bytes.size());
    scan.nGoodBytes = nPos;
    while (nPos < bytes.size()) {
        if (const std::size_t nSize = IntactAt(bytes, nPos, false)) {
            onEntry(Entry {static_cast<std::uint8_t>(bytes[nPos + 8]), bytes.substr(nPos + 9, nSize - 9), nPos,
                           nPos + nSize});
            nPos += nSize;
            scan.nGoodBytes = nPos;
            continue;
        }
        // Where the damaged entry's own length leads, when an entry is
        // there; else the first place one is.
        std::size_t nNext = 0;
        std::uint32_t nLength = 0;
        if (bytes.size() - nPos >= 8 && ReadLength(bytes, nPos, nLength) && nLength > 0
            && nLength <= bytes.size() - nPos - 8
            && IntactAt(bytes, nPos + 8 + nLength, true))
            nNext = nPos + 8 + nLength;
        for (std::size_t q = nPos + 1; nNext == 0 && q + 9 <= bytes.size(); ++q)
            if (IntactAt(bytes, q, true))
                nNext = q;
        if (nNext == 0) {
            if (CutShort(bytes, nPos))
                scan.bTorn = true;
            else
                onDamage(nPos, bytes.size());
            break;
        }
        onDamage(nPos, nNext);
        nPos = nNext;
    }
    return scan;
}

bool ReadFold(const Entry& entry, FileStamp& folded)
{
    korvid::CArchiveReader ar(entry.payload);
    return entry.kind == KindFold && GetStamp(ar, folded);
}

// Fields are read in the order the append functions wrote them. An entry whose record does not
// load is skipped without being counted, while a missed Replace counts in both nMissed and
// nEntries.
void ApplyEntry(const Entry& entry, CMessStore& store, ReplayResult& result)
{
    korvid::CArchiveReader ar(entry.payload);
    CMessData rec, after;
    std::uint32_t nOrdinal = 0;
    switch (entry.kind) {
    case KindAdd:
        if (!rec.Load(ar))
            return;
        store.Insert(rec);
        break;
    case KindRemove: {
        if (!ar.ReadU32(nOrdinal) || !rec.Load(ar))
            return;
        const auto it = FindStored(store, rec, nOrdinal);
        if (it == store.end()) {
            ++result.nMissed;
            return;
        }
        store.Erase(it);
        break;
    }
    case KindReplace: {
        if (!ar.ReadU32(nOrdinal) || !rec.Load(ar) || !after.Load(ar))
            return;
        const auto it = FindStored(store, rec, nOrdinal);
        if (it == store.end()) {
            ++result.nMissed;
            store.Insert(after); // nothing is lost: the record as it last was
        } else {
            store.Replace(it, after);
        }
        break;
    }
    default:
        return; // a fold mark, or a kind of a later version
    }
    ++result.nEntries;
}

} // namespace

bool Knows(std::string_view bytes, const FileStamp& dataStamp)
{
    if (bytes.empty())
        return true;
    bool bMarked = false;
    const Scan scan = ScanEntries(
        bytes,
        [&](const Entry& entry) {
            FileStamp folded;
            if (ReadFold(entry, folded) && folded == dataStamp)
                bMarked = true;
        },
        [](std::size_t, std::size_t) {});
    // A damaged header names no file: only a mark counts.
    return bMarked || (scan.header.bOk && scan.header.base == dataStamp);
}

ReplayResult Replay(std::string_view bytes, const FileStamp& dataStamp, CMessStore& store)
{
    ReplayResult result;
    if (bytes.empty())
        return result;
    // Where the entries that apply begin: all of them on the file they were
    // written for; after the last fold mark naming the file found, when a
    // fold wrote it and was stopped before it could start a new journal.
    std::size_t nFirst = 0, nIndex = 0, nFirstAt = 0;
    bool bMarked = false;
    std::vector<std::pair<std::size_t, std::size_t>> damaged;
    const Scan scan = ScanEntries(
        bytes,
        [&](const Entry& entry) {
            ++nIndex;
            FileStamp folded;
            if (ReadFold(entry, folded) && folded == dataStamp) {
                bMarked = true;
                nFirst = nIndex;
                nFirstAt = entry.nEnd;
            }
        },
        [&](std::size_t nFrom, std::size_t nTo) { damaged.emplace_back(nFrom, nTo); });
    result.nGoodBytes = scan.nGoodBytes;
    result.bTorn = scan.bTorn;
    result.bHeaderDamaged = !scan.header.bOk;
    // A damaged header no longer says which file its entries follow: they
    // are taken to follow the file beside them, where they were written
    // (a copy of the journal is kept).
    if (!bMarked && scan.header.bOk && !(scan.header.base == dataStamp)) {
        result.status = ReplayResult::Unmatched;
        return result;
    }
    result.status = ReplayResult::Applied;
    result.bDamaged = result.bHeaderDamaged || !damaged.empty();
    // Damage before the mark cost nothing: the data file holds what it held.
    for (const auto& [nFrom, nTo] : damaged)
        if (nFrom >= nFirstAt)
            result.nUnreadable += EntriesIn(bytes, nFrom, nTo);
    if (result.bDamaged)
        result.strSalvaged = Header(dataStamp);
    nIndex = 0;
    ScanEntries(
        bytes,
        [&](const Entry& entry) {
            if (nIndex++ < nFirst)
                return;
            ApplyEntry(entry, store, result);
            if (result.bDamaged)
                result.strSalvaged.append(bytes.substr(entry.nAt, entry.nEnd - entry.nAt));
        },
        [](std::size_t, std::size_t) {});
    return result;
}

Listing List(std::string_view bytes, const std::function<void(const ListedEntry&)>& onEntry)
{
    Listing listing;
    const Scan scan = ScanEntries(
        bytes,
        [&](const Entry& entry) {
            ListedEntry listed;
            listed.nOffset = entry.nAt;
            listed.kind = entry.kind;
            korvid::CArchiveReader ar(entry.payload);
            switch (entry.kind) {
            case KindAdd:
                listed.bReadable = listed.rec.Load(ar);
                break;
            case KindRemove:
                listed.bReadable = ar.ReadU32(listed.nOrdinal) && listed.rec.Load(ar);
                break;
            case KindReplace:
                listed.bReadable = ar.ReadU32(listed.nOrdinal) && listed.rec.Load(ar) && listed.after.Load(ar);
                break;
            case KindFold:
                listed.bReadable = GetStamp(ar, listed.folded);
                break;
            default:
                break;
            }
            onEntry(listed);
        },
        [&](std::size_t nFrom, std::size_t nTo) {
            listing.damaged.push_back({nFrom, nTo, EntriesIn(bytes, nFrom, nTo)});
            listing.nUnreadable += listing.damaged.back().nEntries;
        });
    listing.bHeaderOk = scan.header.bOk;
    listing.base = scan.header.base;
    listing.bTorn = scan.bTorn;
    listing.nGoodBytes = scan.nGoodBytes;
    return listing;
}

ReadOnlyResult LoadReadOnly(const std::string& strDataPath, std::string_view dataBytes,
                            CMessStore& store)
{
    ReadOnlyResult result;
    const RetentionWindow everything {std::numeric_limits<korvid::TimeValue>::min(),
                                      std::numeric_limits<korvid::TimeValue>::max()};
    // The window spans all times so that no record is dropped before the journal is applied; a
    // dropped one would make later entries miss or shift ordinals.
    result.file = store.LoadBytes(dataBytes, everything, {});
    std::string journalBytes;
    switch (korvid::ReadWholeFile(PathFor(strDataPath), journalBytes)) {
    case korvid::ReadResult::Missing:
        break;
    case korvid::ReadResult::Error:
        result.bJournalUnreadable = true;
        break;
    case korvid::ReadResult::Ok:
        // The stamp is taken from the very bytes just loaded, not from the file again, so it
        // describes what the store holds even if the file has since been replaced.
        result.journal = Replay(journalBytes, StampOf(dataBytes), store);
        break;
    }
    return result;
}

} // namespace journal
