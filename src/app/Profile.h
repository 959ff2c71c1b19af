#pragma once
// The settings kept in the user's profile ($XDG_CONFIG_HOME/Plovantis/Korvid.conf).
// Every value is stored as a string; numbers are read back with atoi rules.
// Texts are UTF-8 in the file and CP932 here; paths stay file-system strings.
#include <QString>
#include <string>

class CProfile {
public:
    // Section and key names as they stand in the file.
    static constexpr const char* kDataSection = "DataProfile";
    static constexpr const char* kFontSection = "FontProfile";
    static constexpr const char* kVersionSection = "VersionProfile";
    static constexpr const char* kOldVersion = "1.10";
    static constexpr const char* kCurrentVersion = "1.20";

    // Reads the eight values, each falling back to its default.
    void Read();
    // Writes all eight values, changed or not.
    void Write() const;

    // The confirmed data layout version ("1.10" when missing).
    static QString ReadVersion();
    static void WriteVersion(const QString& version);

    // atoi: leading blanks, an optional sign, then digits; anything else reads as 0.
    static int AtoI(const QString& text);

    std::string m_strSender;      // CP932
    std::string m_strDataPath;    // file-system string (UTF-8)
    std::string m_strAddressPath; // file-system string
    std::string m_strCsvPath;     // file-system string
    int m_nPreHoji = 25;
    int m_nLastHoji = 25;
    std::string m_strFontName = DefaultFontName(); // CP932
    int m_nFontSize = 100;                         // tenths of a point

    static std::string DefaultFontName(); // "ＭＳ Ｐゴシック" in CP932

    // Where the files go when no path is set: the user's data folder
    // ($XDG_DATA_HOME/Plovantis/Korvid/) and, for the CSV file, the home folder.
    static std::string DefaultDataPath();
    static std::string DefaultAddressPath();
    static std::string DefaultCsvPath();
};
