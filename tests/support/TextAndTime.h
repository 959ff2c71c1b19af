#pragma once
// Test shorthands for the two kinds of value every layer handles: CP932
// texts written as UTF-8 literals, and local times.
#include "platform/CodePage.h"
#include "platform/TimeValue.h"

#include <gtest/gtest.h>
#include <string>

namespace testsupport {

inline std::string Cp932(const char* utf8)
{
    auto bytes = korvid::Utf8ToCp932(utf8);
    EXPECT_TRUE(bytes.has_value()) << utf8;
    return bytes.value_or("");
}

inline korvid::TimeValue Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    auto t = korvid::MakeLocalTime(y, mo, d, h, mi, s);
    EXPECT_TRUE(t.has_value()) << y << "-" << mo << "-" << d << " " << h << ":" << mi;
    return t.value_or(0);
}

} // namespace testsupport
