/*
 * Turns the roster's UTF-8 lines into entries of ID, CP932 name and host, and answers lookups by
 * each of the three. Load hands the file's bytes to Parse, which checks a line step by step and
 * drops it at the first step that fails. Names are compared by the NameKey stored in the entry,
 * hosts by SameHost. Lookups walk the entries in file order and return pointers into the roster,
 * which last no longer than it does.
 */
#include "net/Roster.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cctype>

namespace {

// A carriage return counts, so a file with CRLF line ends reads the same. No byte above 0x7F
// matches, so trimming cannot cut into a UTF-8 character.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string NameKey(std::string_view cp932)
{
    std::string key;
    for (std::size_t i = 0; i < cp932.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp932[i]);
        // Two-byte characters are taken whole: in 83 81 40 the last two bytes look like the
        // ideographic space 81 40, but they are the end of メ and an '@', and both stay. A lead
        // byte at the very end has no partner and is kept as a single byte.
        if (korvid::IsCp932LeadByte(c) && i + 1 < cp932.size()) {
            if (!(c == 0x81 && static_cast<unsigned char>(cp932[i + 1]) == 0x40))
                key.append(cp932.substr(i, 2));
            ++i;
        } else if (!IsBlank(static_cast<char>(c))) {
            key += static_cast<char>(c);
        }
    }
    return key;
}

bool SameHost(std::string_view a, std::string_view b)
{
    // The sizes come first because std::equal is given no end for b. The casts keep negative char
    // values away from tolower, which is undefined for them.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x))
                   == std::tolower(static_cast<unsigned char>(y));
           });
}

CRoster CRoster::Parse(std::string_view text, std::vector<Problem>* pProblems)
{
    CRoster roster;
    auto problem = [&](int nLine, std::string strWhy) {
        if (pProblems)
            pProblems->push_back({nLine, std::move(strWhy)});
    };
    // Left in, a byte order mark would stick to the first line's ID, or hide its '#'.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    int nLine = 0;
    while (!text.empty() || nLine == 0) {
        // Counted before anything is skipped, so that a problem carries the line number an editor
        // shows.
        ++nLine;
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            if (text.empty())
                break;
            continue;
        }
        std::size_t idEnd = 0;
        while (idEnd < line.size() && !IsBlank(line[idEnd]))
            ++idEnd;
        const std::string_view idText = line.substr(0, idEnd);
        std::string_view rest = Trim(line.substr(idEnd));
        const auto id = CKeyId::Parse(idText);
        if (!id) {
            problem(nLine, "「" + std::string(idText)
                               + "」は ID として読めません（文字の数か、最後の確認の文字が違います）");
            continue;
        }
        std::string_view host;
        const std::size_t lastBlank = rest.find_last_of(" \t");
        // "Sales Desk @pc1" gives the host pc1 and the name "Sales Desk". rest is trimmed, so a
        // character always follows its last blank.
        if (lastBlank != std::string_view::npos && rest[lastBlank + 1] == '@') {
            host = rest.substr(lastBlank + 2);
            rest = Trim(rest.substr(0, lastBlank));
        }
        if (rest.empty()) {
            problem(nLine, "ID の後に名前がありません");
            continue;
        }
        auto name = korvid::Utf8ToCp932(rest);
        if (!name) {
            problem(nLine, "名前「" + std::string(rest) + "」に Shift_JIS で書けない文字があります");
            continue;
        }
        // Taken before the name is moved into the entry below.
        std::string key = NameKey(*name);
        if (key.empty()) { // blanks only (the ideographic space is one)
            problem(nLine, "ID の後に名前がありません");
            continue;
        }
        // The first line of an ID wins. A repeat under the same name is dropped without a report.
        if (const Entry* known = roster.Find(*id)) {
            if (known->strName != *name)
                problem(nLine, "この ID は前の行で「" + korvid::Cp932ToUtf8(known->strName)
                                   + "」として載っています（前の行が有効です）");
            continue;
        }
        roster.m_entries.push_back({*id, std::move(*name), std::string(host), std::move(key)});
    }
    return roster;
}

CRoster CRoster::Load(const std::string& path, std::vector<Problem>* pProblems)
{
    if (path.empty())
        return {};
    std::string bytes;
    switch (korvid::ReadWholeFile(path, bytes)) {
    case korvid::ReadResult::Ok: return Parse(bytes, pProblems);
    case korvid::ReadResult::Missing:
        if (pProblems)
            pProblems->push_back({0, "ファイルがありません"});
        return {};
    case korvid::ReadResult::Error: break;
    }
    if (pProblems)
        pProblems->push_back({0, "ファイルを読めません"});
    return {};
}

const CRoster::Entry* CRoster::Find(const CKeyId& id) const
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.id == id; });
    return it == m_entries.end() ? nullptr : &*it;
}

const CRoster::Entry* CRoster::FindHost(std::string_view host) const
{
    // Entries without a host hold an empty strHost, so an empty host would match the first of
    // them.
    if (host.empty())
        return nullptr;
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return SameHost(entry.strHost, host); });
    return it == m_entries.end() ? nullptr : &*it;
}

const CRoster::Entry* CRoster::FindName(std::string_view name) const
{
    const std::string key = NameKey(name);
    if (key.empty())
        return nullptr;
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.strNameKey == key; });
    return it == m_entries.end() ? nullptr : &*it;
}
