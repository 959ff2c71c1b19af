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
