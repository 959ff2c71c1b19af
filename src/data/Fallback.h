#pragma once
// Where the record book's changes go when the journal the next start reads
// cannot take them: the whole store, in the data file's format, in this
// run's own file ("unsaved-YYYYMMDD-HHMMSS[-n].dat" in the unsaved folder,
// else in the system's temporary folder). One write of it at a time, a newer
// copy once changes came meanwhile, removed once the journal holds
// everything again.
#include "data/StoreWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace store {

class CFallback {
public:
    void SetFolder(std::string folder) { m_strFolder = std::move(folder); }
    const std::string& Folder() const { return m_strFolder; }

    // Whether a write of the own file is under way: the next must wait for
    // it, or it would name a second file.
    bool Writing() const { return m_nJob != 0; }
    // Where the next copy goes, the first that takes it: the own file this
    // run already made, a new one in the folder, a new one in the system's
    // temporary folder.
    std::vector<std::string> Targets() const;
    // The writer's job nJob writes a copy holding every change up to nCovers.
    void Started(std::uint64_t nJob, std::uint64_t nCovers);
    // The outcome, when it is that write's: the last change the copy holds.
    std::optional<std::uint64_t> Ended(const Outcome& outcome);
    // Whether a change after nLast is missing from the last copy.
    bool Behind(std::uint64_t nLast) const { return m_nCovers < nLast; }

    // The own file, to remove once the journal holds everything again; empty
    // while there is none, or a newer copy is being written (it would stay).
    std::string TakeToRemove();
    // Where SaveUnsaved writes in folder: the own file, or a new one.
    std::string SavePath(const std::string& folder) const;
    // The whole store went there: the own file is done with.
    void Saved();

    // A change only the own file is to hold (the data file cannot be read).
    void MarkChanged() { m_bChanged = true; }
    bool Changed() const { return m_bChanged; }

    // Removes the temporary files of own files a killed run was writing (in
    // the folder and the system's temporary folder): the write never said it
    // was done, and their name, the time, is never written again.
    void RemoveLeftOvers() const;
    // The own files in folder, oldest first.
    static std::vector<std::string> Files(const std::string& folder);

private:
    std::string m_strFolder;
    std::uint64_t m_nJob = 0;    // the write under way
    std::uint64_t m_nCovers = 0; // the last change it holds
    std::string m_strFile;       // this run's own file, once written
    bool m_bChanged = false;     // a change since the own file was last saved
};

} // namespace store
