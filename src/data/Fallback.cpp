/*
 * Names the files for whole-store copies and tracks the one write under way. Started notes the job
 * and the change it covers, and Ended matches an outcome to it and keeps the path if the write
 * succeeded. Targets and SavePath then return to that path until Saved or TakeToRemove forgets it.
 */
#include "data/Fallback.h"

#include "platform/DiskIo.h"
#include "platform/TimeValue.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace store {

namespace {

std::string NewPath(const std::string& folder)
{
    const std::string base =
        (std::filesystem::path(folder) / ("unsaved-" + korvid::FormatTime(korvid::Now(), "%Y%m%d-%H%M%S")))
            .string();
    std::string path = base + ".dat";
    std::error_code ec;
    // A name already taken gets "-1", then "-2" and so on before ".dat". An error from exists
    // reads as not there, which ends the loop.
    for (int n = 1; std::filesystem::exists(path, ec); ++n)
        path = base + "-" + std::to_string(n) + ".dat";
    return path;
}

std::string TemporaryFolder()
{
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::string() : tmp.string();
}

void RemoveLeftOversIn(const std::string& folder)
{
    std::error_code ec;
    // A folder that cannot be opened yields the end iterator, so nothing is removed.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("unsaved-") && name.ends_with(".dat.saving") && entry.is_regular_file(ec))
            korvid::Disk().Unlink(entry.path().c_str());
    }
}

} // namespace

std::vector<std::string> CFallback::Targets() const
{
    std::vector<std::string> paths;
    if (!m_strFile.empty())
        paths.push_back(m_strFile);
    if (!m_strFolder.empty())
        paths.push_back(NewPath(m_strFolder));
    if (const std::string tmp = TemporaryFolder(); !tmp.empty())
        paths.push_back(NewPath(tmp));
    return paths;
}

void CFallback::Started(std::uint64_t nJob, std::uint64_t nCovers)
{
    m_nJob = nJob;
    m_nCovers = nCovers;
}

std::optional<std::uint64_t> CFallback::Ended(const Outcome& outcome)
{
    // The job number must match too, so another job's outcome leaves the write under way
    // untouched.
    if (outcome.kind != Job::WriteWhole || outcome.nSeq != m_nJob)
        return std::nullopt;
    m_nJob = 0;
    // A failed write keeps the path of the earlier copy, if there is one; the covered change is
    // returned either way.
    if (outcome.bOk)
        m_strFile = outcome.strPath;
    return m_nCovers;
}

std::string CFallback::TakeToRemove()
{
    if (Writing())
        return {};
    // The path is handed over once: a second call gives an empty string, and the next copy takes a
    // new name.
    return std::exchange(m_strFile, {});
}

std::string CFallback::SavePath(const std::string& folder) const
{
    return m_strFile.empty() ? NewPath(folder) : m_strFile;
}

void CFallback::Saved()
{
    m_strFile.clear();
    m_bChanged = false;
}

void CFallback::RemoveLeftOvers() const
{
    if (!m_strFolder.empty())
        RemoveLeftOversIn(m_strFolder);
    if (const std::string tmp = TemporaryFolder(); !tmp.empty())
        RemoveLeftOversIn(tmp);
}

std::vector<std::string> CFallback::Files(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("unsaved-") && name.ends_with(".dat") && entry.is_regular_file(ec))
            files.push_back(entry.path().string());
    }
    // The names hold the time, so their order is the order they were written.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace store
