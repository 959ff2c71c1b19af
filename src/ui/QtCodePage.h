#pragma once
// The code page at the widgets' edge: texts are CP932 bytes in memory and
// QString in Qt.
#include "platform/CodePage.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>

inline QString FromCp932(std::string_view bytes)
{
    return QString::fromStdString(korvid::Cp932ToUtf8(bytes));
}

// Empty when a character has no CP932 form: the caller tells the user.
inline std::optional<std::string> ToCp932(const QString& text)
{
    return korvid::Utf8ToCp932(text.toStdString());
}

// The first character of text that CP932 cannot hold (an emoji, a Hangul
// syllable), to name it to the user; empty when every character fits.
inline QString FirstNonCp932(const QString& text)
{
    const std::string utf8 = text.toStdString();
    return QString::fromStdString(std::string(korvid::FirstNonCp932(utf8)));
}
