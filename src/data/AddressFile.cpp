/*
 * Turns the address book from file bytes into a set ordered by id, and back. Reading passes
 * through three layers: the file is loaded whole, its bytes are parsed entry by entry, and a
 * callback puts each complete entry into the caller's set. Writing builds all the bytes in memory
 * first and then hands them over for one atomic write.
 */
#include "data/AddressFile.h"

#include "platform/AtomicFile.h"

#include <limits>
#include <utility>

AddressReadResult ReadAddressEntries(std::string_view bytes,
                                     const std::function<void(CAteData&&)>& onEntry)
{
    AddressReadResult result;
    result.status = AddressReadResult::Ok;
    if (bytes.empty())
        return result;
    korvid::CArchiveReader ar(bytes);
    std::int32_t nCount = 0;
    if (!ar.ReadI32(nCount)) {
        result.status = AddressReadResult::Damaged;
        return result;
    }
    // The count is not trusted: entries are read one by one until it is
    // reached or the data ends.
    for (std::int32_t i = 0; i < nCount; ++i) {
        CAteData entry;
        if (!entry.Load(ar)) {
            result.status = AddressReadResult::Damaged;
            break;
        }
        // Counted before the callback, which may drop a duplicate: three entries of which two
        // share an id give nRead 3 but add at most two to the set.
        ++result.nRead;
        onEntry(std::move(entry));
    }
    return result;
}

AddressReadResult ParseAddressBytes(std::string_view bytes, CAteSet& set)
{
    // std::set::insert leaves the set as it is for an id already present,
    // so the first entry of an id wins.
    return ReadAddressEntries(bytes, [&set](CAteData&& entry) { set.insert(std::move(entry)); });
}

AddressReadResult ReadAddressFile(const std::string& path, CAteSet& set)
{
    std::string bytes;
    switch (korvid::ReadWholeFile(path, bytes)) {
    case korvid::ReadResult::Missing:
        return {AddressReadResult::Missing, 0};
    case korvid::ReadResult::Error:
        return {AddressReadResult::Unreadable, 0};
    case korvid::ReadResult::Ok:
        break;
    }
    return ParseAddressBytes(bytes, set);
}

std::string AddressBytes(const CAteSet& set)
{
    korvid::CArchiveWriter ar;
    ar.WriteI32(static_cast<std::int32_t>(set.size()));
    for (const CAteData& entry : set)
        entry.Store(ar);
    return ar.TakeBytes();
}

bool WriteAddressFile(const std::string& path, const CAteSet& set, std::string* error)
{
    // Checked before AddressBytes, whose cast to a signed 32-bit count does not check the size
    // itself.
    if (set.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        if (error)
            *error = "too many entries for the file's count";
        return false;
    }
    return korvid::WriteFileAtomically(path, AddressBytes(set), error);
}
