#pragma once
// Messages whose destination did not answer, kept to be sent again. One file
// in the data file's format (Outbox.dat in the data folder), rewritten
// atomically on every change; korvid and korvidctl may both change it, so
// each change reads the file afresh and writes it under an flock of a lock
// file beside it. A message is named by its identity (data/MessageId.h),
// which the receiver compares to tell a retry from a new message.
#include "data/MessageId.h"

#include <string>
#include <vector>

class COutbox {
public:
    explicit COutbox(std::string strPath);

    const std::string& Path() const { return m_strPath; }

    // The kept messages, oldest send time first; empty when there is no
    // file. False (error filled) when the file cannot be read.
    bool Read(std::vector<CMessData>& out, std::string* error = nullptr) const;
    // Keeps recs that are not kept yet.
    bool Add(const std::vector<CMessData>& recs, std::string* error = nullptr);
    // Forgets the kept message that is the same as rec; true also when none was.
    bool Remove(const CMessData& rec, std::string* error = nullptr);

    // The same message, as a receiver decides a retry is one it holds.
    static bool SameMessage(const CMessData& a, const CMessData& b) { return ::SameMessage(a, b); }

private:
    template <class Edit> bool Change(const Edit& edit, std::string* error);

    std::string m_strPath;
};
