#pragma once
// Small helpers shared by the data tests.
#include "data/MessData.h"
#include "data/MessStore.h"
#include "data/Retention.h"
#include "platform/TimeValue.h"
#include "support/TextAndTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace datatest {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvid-data-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using testsupport::Local;

// What a korvidctl run printed and returned (-1: it did not end normally).
struct CtlRun {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

// Runs korvidctl (the KORVIDCTL program) with the given shell-quoted
// arguments; zone, when given, is its TZ.
inline CtlRun Korvidctl(const std::string& strArgs, const char* zone = nullptr)
{
    TempDir dir;
    const std::string out = dir.File("out"), err = dir.File("err");
    const std::string command = (zone ? std::string("TZ=") + zone + " " : std::string()) + "'"
                              + std::getenv("KORVIDCTL") + "' " + strArgs + " >'" + out + "' 2>'" + err + "'";
    const int nStatus = std::system(command.c_str());
    CtlRun run;
    run.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    run.strOut = ReadBytes(out);
    run.strErr = ReadBytes(err);
    return run;
}

inline CMessData Note(korvid::TimeValue tmStart, const std::string& text, NoteRect rc,
                      bool bTopmost = true)
{
    CMessData rec(1000000000, "from", "to", text, tmStart, tmStart ? tmStart + 3600 : 0,
                  CMessData::StateNote, 0);
    rec.m_note = {bTopmost, rc};
    return rec;
}

inline CMessData Entry(korvid::TimeValue tmStart, const std::string& text)
{
    return CMessData(1000000000, "", "", text, tmStart, tmStart ? tmStart + 3600 : 0,
                     CMessData::StateBoard, 0);
}

// The stored fields (m_nNo is not stored; m_note only for state 1).
inline bool SameStored(const CMessData& a, const CMessData& b)
{
    return a.m_nState == b.m_nState && a.m_tmSend == b.m_tmSend && a.m_strFrom == b.m_strFrom
        && a.m_strTo == b.m_strTo && a.m_strText == b.m_strText && a.m_tmStart == b.m_tmStart
        && a.m_tmEnd == b.m_tmEnd && (a.m_nState != CMessData::StateNote || a.m_note == b.m_note);
}

// A window that keeps every record a file can hold.
inline const RetentionWindow kKeepAll {0, korvid::kMaxStoredTime};

// A store's records, one line each, in store order: text/state/start-end,
// and a note's left edge.
inline std::vector<std::string> Lines(const CMessStore& store)
{
    std::vector<std::string> lines;
    for (const CMessData& rec : store) {
        std::string line = rec.m_strText.str() + "/" + std::to_string(rec.m_nState) + "/"
                         + std::to_string(rec.m_tmStart) + "-" + std::to_string(rec.m_tmEnd);
        if (rec.m_nState == CMessData::StateNote)
            line += "/" + std::to_string(rec.m_note.rcWindow.left);
        lines.push_back(line);
    }
    return lines;
}

} // namespace datatest
