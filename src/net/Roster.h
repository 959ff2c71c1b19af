#pragma once
// The office roster: the IDs of the office's installations and the names
// they are trusted under, written by an admin from `korvidctl id` of each PC.
// UTF-8 text, one installation a line:
//   # comment
//   ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-C  鈴木 一郎
//   ABCD-...-C  総務部 受付  @pc-uketsuke
// The ID as korvidctl prints it (dashes optional, any case), blanks, the
// name; a last word beginning with @ is the PC's host, which a send to it
// then requires the key of. Blank lines and lines whose first non-blank is
// # are skipped; any other line that does not read is reported, never
// trusted.
#include "net/KeyId.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CRoster {
public:
    struct Entry {
        CKeyId id;
        std::string strName; // CP932
        std::string strHost; // empty: not given
        std::string strNameKey; // NameKey(strName), compared with every name a message claims
    };
    struct Problem {
        int nLine = 0;          // from 1
        std::string strWhy;     // Japanese, UTF-8
    };

    // Lines that do not read go to pProblems (may be null).
    static CRoster Parse(std::string_view utf8, std::vector<Problem>* pProblems);
    // An empty path is an empty roster; a file that cannot be read is one
    // problem (line 0) and an empty roster.
    static CRoster Load(const std::string& path, std::vector<Problem>* pProblems);

    bool IsEmpty() const { return m_entries.empty(); }
    const std::vector<Entry>& Entries() const { return m_entries; }
    const Entry* Find(const CKeyId& id) const;
    const Entry* FindHost(std::string_view host) const; // case-insensitive
    // The first entry whose name is name (CP932), blanks ignored.
    const Entry* FindName(std::string_view name) const;

private:
    std::vector<Entry> m_entries;
};

// A name with its blanks (ASCII and the ideographic space) taken out, so
// that "鈴木　一郎" and "鈴木一郎" are one name. CP932 in, CP932 out.
std::string NameKey(std::string_view cp932);
// Host names compare without case.
bool SameHost(std::string_view a, std::string_view b);
