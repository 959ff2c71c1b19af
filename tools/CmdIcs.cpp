// korvidctl ics DATAFILE [OUT]: the schedule board of a data file (with its
// journal applied) as an iCalendar file (data/ICalendar.h), on standard
// output or into OUT. A damaged file gives what could be read, and exit
// status 1.
//
// The calendar is written as it is made: without a journal, the records are
// read from the file twice in pieces (the calendar's head needs all of
// them), so that neither the records nor the calendar are ever held whole.
// With a journal, the store it applies to is loaded, and walked twice.
#include "Commands.h"

#include "data/ICalendar.h"
#include "data/Journal.h"
#include "data/MessStore.h"
#include "platform/AtomicFile.h"
#include "platform/TimeValue.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t kPiece = 256 * 1024;

// Makes the calendar, handing it on in pieces of about kPiece bytes;
// put(piece) false stops it. False when the data file could not be read
// (said on stderr); loaded and bJournalDamaged tell how it was read.
using PieceSink = std::function<bool(std::string& piece)>;

bool MakeCalendar(const std::string& strPath, const PieceSink& put, CMessStore::LoadResult& loaded,
                  bool& bJournalDamaged)
{
    CICalendarWriter writer({.tmStamp = korvid::Now(), .strZone = {}});
    std::string piece;
    piece.reserve(kPiece + 4096);
    bool bGoing = true;
    const auto write = [&](const CMessData& rec) {
        if (!bGoing)
            return;
        writer.Write(rec, piece);
        if (piece.size() >= kPiece) {
            bGoing = put(piece);
            piece.clear();
        }
    };

    std::error_code ec;
    if (std::filesystem::exists(journal::PathFor(strPath), ec) || !std::filesystem::exists(strPath, ec)) {
        DataFile data;
        if (!ReadDataFile(strPath, data))
            return false;
        loaded = data.file;
        bJournalDamaged = data.bJournalDamaged;
        data.store = CMessStore(); // the records are in data.records
        for (const CMessData& rec : data.records)
            writer.Survey(rec);
        writer.Begin(piece);
        for (const CMessData& rec : data.records)
            write(rec);
    } else {
        // Both readings are of the same file, even if it is replaced meanwhile.
        const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "korvidctl: %s: 読めません: %s\n", strPath.c_str(), std::strerror(errno));
            return false;
        }
        std::string strSame = "/proc/self/fd/" + std::to_string(fd);
        if (::access(strSame.c_str(), R_OK) != 0)
            strSame = strPath; // no /proc: the file by its name, twice
        loaded = CMessStore::ReadFileRecords(strSame, [&](CMessData&& rec) { writer.Survey(rec); });
        if (loaded.status == CMessStore::LoadResult::Ok || loaded.status == CMessStore::LoadResult::Damaged) {
            writer.Begin(piece);
            loaded = CMessStore::ReadFileRecords(strSame, [&](CMessData&& rec) { write(rec); });
        }
        ::close(fd);
        if (loaded.status == CMessStore::LoadResult::Unreadable || loaded.status == CMessStore::LoadResult::Missing) {
            std::fprintf(stderr, "korvidctl: %s: 読めません\n", strPath.c_str());
            return false;
        }
    }
    if (!bGoing)
        return true; // the sink said why
    writer.End(piece);
    put(piece);
    return true;
}

// Pieces from the thread that makes them to the one that writes them, at
// most two waiting.
class CPieceQueue {
public:
    bool Put(std::string& piece)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_pieces.size() < 2 || m_bStopped; });
        if (m_bStopped)
            return false;
        m_pieces.push_back(std::move(piece));
        piece = std::string();
        piece.reserve(kPiece + 4096);
        m_cv.notify_all();
        return true;
    }
    void Finish()
    {
        std::lock_guard lock(m_mutex);
        m_bFinished = true;
        m_cv.notify_all();
    }
    // The next piece, or false once there are no more.
    bool Take(std::string& piece)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_pieces.empty() || m_bFinished; });
        if (m_pieces.empty())
            return false;
        piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        m_cv.notify_all();
        return true;
    }
    void Stop()
    {
        std::lock_guard lock(m_mutex);
        m_bStopped = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_pieces;
    bool m_bFinished = false;
    bool m_bStopped = false;
};

int ExportIcs(const CommandArgs& args)
{
    if (args.empty() || args.size() > 2 || args[0].empty() || args[0][0] == '-'
        || (args.size() == 2 && (args[1].empty() || args[1][0] == '-')))
        return UsageError("ics", "DATAFILE がありません（OUT は省けます）");
    const std::string& strPath = args[0];
    CMessStore::LoadResult loaded;
    bool bJournalDamaged = false;
    if (args.size() == 2) {
        // Written into the file's temporary twin as it is made; it takes
        // the file's place once whole.
        CPieceQueue queue;
        bool bRead = false;
        std::thread maker([&] {
            bRead = MakeCalendar(strPath, [&](std::string& piece) { return queue.Put(piece); }, loaded,
                                 bJournalDamaged);
            queue.Finish();
        });
        std::string current;
        std::string strError;
        const bool bWritten = korvid::WriteFileAtomically(
            args[1],
            [&](std::string_view& piece) {
                if (!queue.Take(current))
                    return false;
                piece = current;
                return true;
            },
            [&] {
                maker.join();
                return bRead;
            },
            &strError);
        if (maker.joinable()) {
            queue.Stop();
            maker.join();
        }
        if (!bRead)
            return kExitFailed;
        if (!bWritten) {
            std::fprintf(stderr, "korvidctl: %s: 書けません: %s\n", args[1].c_str(), strError.c_str());
            return kExitFailed;
        }
    } else {
        bool bWritten = true;
        const bool bRead = MakeCalendar(
            strPath,
            [&](std::string& piece) {
                bWritten = std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
                return bWritten;
            },
            loaded, bJournalDamaged);
        if (!bRead)
            return kExitFailed;
        if (!bWritten || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "korvidctl: 標準出力に書けません: %s\n", std::strerror(errno));
            return kExitFailed;
        }
    }
    if (loaded.status == CMessStore::LoadResult::Damaged) {
        SayDamaged(strPath, loaded.nKept, "件のレコードは");
        return kExitFailed;
    }
    return bJournalDamaged ? kExitFailed : 0;
}

KorvidctlCommand cmd("ics", "DATAFILE [OUT]",
                     "スケジュールボードを iCalendar（RFC 5545）で: 日付のある予定はイベント、TODO は to-do",
                     ExportIcs);

} // namespace
