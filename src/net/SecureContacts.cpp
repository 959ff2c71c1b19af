/*
 * Keeps the map of hosts and keys in memory in step with a file that another process may also
 * write. Questions go through Current, which reads the file again when its stamp differs. Changes
 * go through Change, which reads it afresh under the file lock, lets a callback edit the map and
 * writes the result back. The methods that use the map hold m_mutex, since even the const ones may
 * refresh the cached members, and they look hosts up in the form Normal gives.
 */
#include "net/SecureContacts.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Inode, size and modification time together, so that a replacement of the same length is still
// noticed by its inode or time. The result is never empty, so an empty m_strStamp matches no state
// of the file and forces a read.
std::string Stamp(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return "-";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec)
         + "." + std::to_string(st.st_mtim.tv_nsec);
}

} // namespace

CSecureContacts::CSecureContacts(std::string strPath) : m_strPath(std::move(strPath)) {}

void CSecureContacts::SetAnnouncement(std::function<bool(const std::string&)> fnAnnouncesTls)
{
    const std::lock_guard lock(m_mutex);
    m_fnAnnouncesTls = std::move(fnAnnouncesTls);
}

// " PC-1 " becomes "pc-1". Only A to Z are folded, by value, so the bytes of UTF-8 letters stay as
// they are whatever the locale.
std::string CSecureContacts::Normal(const std::string& host)
{
    const auto first = host.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    std::string text = host.substr(first, host.find_last_not_of(" \t") - first + 1);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

CSecureContacts::Map CSecureContacts::Parse(const std::string& bytes, int* pBad)
{
    Map contacts;
    unsigned long long nOrder = 0;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty())
            continue;
        const std::size_t tab = line.find('\t');
        const auto key = tab == std::string::npos ? std::nullopt : CKeyId::Parse(std::string_view(line).substr(0, tab));
        const std::string host = key ? Normal(line.substr(tab + 1)) : std::string();
        // A host listed twice keeps its last line. The order numbers follow the file, which Change
        // writes oldest first, so age survives a restart without being stored.
        if (key && !host.empty())
            contacts[host] = {*key, ++nOrder};
        else if (pBad)
            ++*pBad;
    }
    return contacts;
}

const CSecureContacts::Map& CSecureContacts::Current() const
{
    if (m_strPath.empty())
        return m_contacts;
    // Taken before the read: if the file changes in between, the older stamp is kept and the next
    // call reads again.
    const std::string stamp = Stamp(m_strPath);
    if (stamp != m_strStamp) {
        std::string bytes;
        // A missing file counts as read and empties the map. After an error the old map and stamp
        // stay, so the next call tries again.
        if (korvid::ReadWholeFile(m_strPath, bytes) != korvid::ReadResult::Error) {
            m_nBad = 0;
            m_contacts = Parse(bytes, &m_nBad);
            m_strStamp = stamp;
        }
    }
    return m_contacts;
}

// The caller holds m_mutex. fnChange edits the map it is given and returns whether to write it. On
// false the stamp stays cleared, so the next Current picks up what is on disk.
void CSecureContacts::Change(const std::function<bool(Map&)>& fnChange)
{
    if (m_strPath.empty()) {
        fnChange(m_contacts);
        return;
    }
    // korvidctl send may add a contact while the program runs.
    const int lockFd = ::open((m_strPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd >= 0)
        ::flock(lockFd, LOCK_EX);
    // Read here, not through Current(): a file that does not read whole is
    // never written over, unless a copy of it is kept first, since the keys
    // it forgets would be met again as new.
    m_strStamp.clear();
    std::string old;
    const korvid::ReadResult read = korvid::ReadWholeFile(m_strPath, old);
    int nBad = 0;
    Map contacts = read == korvid::ReadResult::Ok ? Parse(old, &nBad) : Map();
    // A missing file may be created from the empty map; a file that exists but gives an error may
    // not be replaced.
    bool bWritable = read != korvid::ReadResult::Error;
    if (read == korvid::ReadResult::Error)
        std::fprintf(stderr, "korvid: %s cannot be read; it is not written over\n", m_strPath.c_str());
    if (nBad > 0) {
        const std::string aside = korvid::KeepFileAside(m_strPath);
        bWritable = !aside.empty();
        std::fprintf(stderr, "korvid: %s has %d lines that cannot be read; %s%s\n", m_strPath.c_str(), nBad,
                     aside.empty() ? "it could not be copied aside and is not written over" : "a copy is kept as ",
                     aside.c_str());
    }
    if (!bWritable) {
        // This run still goes by what it changed.
        if (read == korvid::ReadResult::Ok)
            m_contacts = std::move(contacts);
        fnChange(m_contacts);
        // The stamp of the file left as it was: Current then keeps the map in memory until the
        // file changes.
        m_strStamp = Stamp(m_strPath);
        if (lockFd >= 0)
            ::close(lockFd);
        return;
    }
    if (fnChange(contacts)) {
        std::vector<std::pair<unsigned long long, const std::pair<const std::string, Contact>*>> ordered;
        for (const auto& entry : contacts)
            ordered.emplace_back(entry.second.nOrder, &entry);
        std::sort(ordered.begin(), ordered.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // The oldest are at the front: with 4097 contacts, exactly the first is dropped.
        if (ordered.size() > kMaxContacts)
            ordered.erase(ordered.begin(), ordered.end() - static_cast<std::ptrdiff_t>(kMaxContacts));
        std::string bytes;
        for (const auto& [nOrder, pEntry] : ordered)
            bytes += pEntry->second.key.Text() + "\t" + pEntry->first + "\n";
        std::string error;
        if (korvid::WriteFileAtomically(m_strPath, bytes, &error)) {
            // Parsed back from what was written, so that memory loses the dropped contacts too and
            // the orders run from 1 again.
            m_contacts = Parse(bytes);
            m_nBad = 0;
        }
        else
            std::fprintf(stderr, "korvid: %s: %s\n", m_strPath.c_str(), error.c_str());
        m_strStamp = Stamp(m_strPath);
    }
    // Closing the descriptor releases the flock, after the new stamp has been taken.
    if (lockFd >= 0)
        ::close(lockFd);
}

int CSecureContacts::UnreadableLines() const
{
    const std::lock_guard lock(m_mutex);
    Current();
    return m_nBad;
}

bool CSecureContacts::SpeaksTls(const std::string& host) const
{
    const std::lock_guard lock(m_mutex);
    // A stored contact settles it; the announcement is asked only about hosts that have none.
    if (Current().contains(Normal(host)))
        return true;
    return m_fnAnnouncesTls && m_fnAnnouncesTls(host);
}

std::optional<CKeyId> CSecureContacts::KeyOf(const std::string& host) const
{
    const std::lock_guard lock(m_mutex);
    const Map& contacts = Current();
    const auto it = contacts.find(Normal(host));
    return it == contacts.end() ? std::nullopt : std::optional(it->second.key);
}

std::optional<CKeyId> CSecureContacts::ExpectedKey(const std::string& host) const
{
    return KeyOf(host);
}

void CSecureContacts::SecureContact(const std::string& host, const CKeyId& key)
{
    const std::string name = Normal(host);
    // A tab or line feed inside the name would break the "ID<TAB>host" line it is stored in.
    if (name.empty() || key.IsEmpty() || name.find_first_of("\t\n") != std::string::npos)
        return;
    const std::lock_guard lock(m_mutex);
    if (Current().contains(name))
        return; // known: nothing to write
    // Looked up again inside, on the map read under the file lock: another process may have stored
    // the host since the check above, and its key then stands.
    Change([&](Map& contacts) {
        if (contacts.contains(name))
            return false;
        unsigned long long nLast = 0;
        for (const auto& entry : contacts)
            nLast = std::max(nLast, entry.second.nOrder);
        contacts[name] = {key, nLast + 1};
        return true;
    });
}

void CSecureContacts::Replace(const std::string& host, const CKeyId& key)
{
    const std::string name = Normal(host);
    if (name.empty() || key.IsEmpty() || name.find_first_of("\t\n") != std::string::npos)
        return;
    const std::lock_guard lock(m_mutex);
    Change([&](Map& contacts) {
        // The new key gets the highest order: with orders 1 to 5 it becomes 6, so a replaced
        // contact counts as the newest for the bound.
        unsigned long long nLast = 0;
        for (const auto& entry : contacts)
            nLast = std::max(nLast, entry.second.nOrder);
        contacts[name] = {key, nLast + 1};
        return true;
    });
}

void CSecureContacts::Forget(const std::string& host)
{
    const std::lock_guard lock(m_mutex);
    // An unknown host erases nothing, and the file is not written.
    Change([&](Map& contacts) { return contacts.erase(Normal(host)) > 0; });
}
