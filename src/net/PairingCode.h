#pragma once
// The code two colleagues compare to confirm each other's key once: the
// same on both screens (the order of the two keys does not matter), and
// 80 bits long. A man in the middle shows each side a key of his own and
// needs the two codes alike: with n bits he can search some 2^(n/2) keys
// for each side until two match, which at 60 bits is an afternoon of key
// making; 80 bits puts it out of reach.
//   ABCD-EFGH-JKMN-PQRS (16 letters of base32, in groups of four)
#include "net/KeyId.h"

#include <string>

// Empty when either key is empty.
std::string PairingCode(const CKeyId& a, const CKeyId& b);
