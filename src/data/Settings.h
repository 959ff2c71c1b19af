#pragma once
// The user's settings: what the profile keeps, the settings dialog
// edits and the running program uses. Texts are CP932; paths are file-system
// strings (UTF-8); an empty path means the default file.
#include <string>

struct CSettings {
    std::string m_strSender;      // CP932
    std::string m_strDataPath;
    std::string m_strAddressPath;
    std::string m_strCsvPath;
    int m_nPreHoji = 25;  // months kept before the current month
    int m_nLastHoji = 25; // and after it
    std::string m_strFontName = DefaultFontName(); // CP932, the sticky notes' face
    int m_nFontSize = 100;                         // tenths of a point
    // Minutes before a dated entry's start that it comes up as a note; -1:
    // never (see data/Reminders.h).
    int m_nRemindMinutes = 10;

    static std::string DefaultFontName(); // "ＭＳ Ｐゴシック" in CP932

    bool operator==(const CSettings&) const = default;
};
