#pragma once
// The address data file: a 4-byte count, then the entries in id order.
#include "data/AteData.h"

#include <functional>
#include <string>
#include <string_view>

struct AddressReadResult {
    enum Status { Ok, Missing, Damaged, Unreadable } status = Missing;
    std::size_t nRead = 0; // entries taken from the file (duplicates included)
};

// Reads the file into set (entries already in the set stay). A missing file
// or empty path is Missing; a cut file keeps what was read and is Damaged.
AddressReadResult ReadAddressFile(const std::string& path, CAteSet& set);

// Entry point shared with the fuzz target: parses bytes the same way.
AddressReadResult ParseAddressBytes(std::string_view bytes, CAteSet& set);

// The raw reader under both: hands each complete entry over in file order,
// duplicates included. An empty input is an empty file (Ok); 1 to 3 bytes,
// a count larger than the data or a cut entry is Damaged.
AddressReadResult ReadAddressEntries(std::string_view bytes,
                                     const std::function<void(CAteData&&)>& onEntry);

// The bytes of the file for set.
std::string AddressBytes(const CAteSet& set);

// Writes the set atomically. False with error filled on failure.
bool WriteAddressFile(const std::string& path, const CAteSet& set, std::string* error = nullptr);
