#pragma once
// The settings kept in the user's profile ($XDG_CONFIG_HOME/Plovantis/Korvid.conf).
// Every value is stored as a string; numbers are read back with atoi rules.
// Texts are UTF-8 in the file and CP932 here; paths stay file-system strings.
#include "compose/AbsentSend.h"
#include "data/Settings.h"
#include "net/NetAddress.h"

#include <QString>
#include <optional>
#include <string>

class CProfile {
public:
    // Section and key names as they stand in the file.
    static constexpr const char* kDataSection = "DataProfile";
    static constexpr const char* kFontSection = "FontProfile";
    static constexpr const char* kVersionSection = "VersionProfile";
    // The admin's receive settings; /etc/xdg/Plovantis/Korvid.conf gives
    // every user of the machine their defaults.
    static constexpr const char* kReceiveSection = "ReceiveProfile";
    // Who is there: announcing this PC, listing the others, how often.
    static constexpr const char* kPresenceSection = "PresenceProfile";
    static constexpr const char* kOldVersion = "1.10";
    static constexpr const char* kCurrentVersion = "1.20";

    // The settings, each falling back to its default.
    static CSettings Read();
    // Writes all the values, changed or not; false when the file could not
    // be written (a read-only folder, a full disk).
    [[nodiscard]] static bool Write(const CSettings& settings);

    // Which address to listen on and whom to let in, as typed: empty means
    // every address and everyone.
    struct ReceiveSettings {
        QString strListenAddress;
        QString strAcceptFrom;
        // The IPv4 prefix whose addresses count as one stranger on the
        // port (IPv4Prefix, 8 to 32; 32: each address); not in the dialog.
        int nV4Prefix = 32;
        bool operator==(const ReceiveSettings&) const = default;
    };
    struct ReceivePolicy {
        std::optional<CNetAddress> listenAddress; // none: every address
        CAcceptList acceptList;
        int nV4Prefix = 32;
    };
    // Read from the user's profile, else from the system's.
    static ReceiveSettings ReadReceive();
    // Into the user's profile, which then overrides the system's values;
    // a value equal to the one in force is not written.
    [[nodiscard]] static bool WriteReceive(const ReceiveSettings& values);
    // The settings in force, or empty with a message for the user naming
    // what cannot be read.
    static std::optional<ReceivePolicy> ParseReceive(const ReceiveSettings& values, QString* pError);

    // Whom received messages are trusted from, in [ReceiveProfile] beside
    // the receive settings (and falling back to the system's the same way):
    // RosterPath, the office roster (see net/Roster.h; empty: none), and
    // RequireTrusted, what becomes of a plain message: no (taken as ever),
    // accept-list (taken only from the networks of AcceptFrom; an empty
    // list lets none in) or yes (refused).
    enum class RequireTrusted { No, AcceptList, Yes };
    struct TrustSettings {
        QString strRosterPath;
        RequireTrusted eRequire = RequireTrusted::No;
        bool operator==(const TrustSettings&) const = default;
    };
    static TrustSettings ReadTrust();
    // Into the user's profile, only what differs from the values in force.
    [[nodiscard]] static bool WriteTrust(const TrustSettings& values);

    // [PresenceProfile]: Announce and Browse (yes/no), Interval in seconds
    // (2 to 3600); read from the user's profile, else the system's.
    struct PresenceSettings {
        bool bAnnounce = true;
        bool bBrowse = true;
        int nIntervalSeconds = 60;
        bool operator==(const PresenceSettings&) const = default;
    };
    static PresenceSettings ReadPresence();
    // AbsentSend of [PresenceProfile]: ask (the default), keep or try; the
    // answer the user asked to be remembered (次から確認しない).
    static AbsentSend ReadAbsentSend();
    [[nodiscard]] static bool WriteAbsentSend(AbsentSend value);
    // The table of who is there, written by the program for korvidctl who:
    // beside the lock file.
    static std::string DefaultPresencePath();

    // The confirmed data layout version ("1.10" when missing).
    static QString ReadVersion();
    [[nodiscard]] static bool WriteVersion(const QString& version);

    // atoi: leading blanks, an optional sign, then digits; anything else reads as 0.
    static int AtoI(const QString& text);

    // Where the files go when no path is set: the user's data folder
    // ($XDG_DATA_HOME/Plovantis/Korvid/) and, for the CSV file, the home folder.
    static std::string DefaultDataPath();
    // The user's data folder, where the default files live.
    static std::string DataFolder();
    static std::string DefaultAddressPath();
    static std::string DefaultCsvPath();
    // The file whose lock says that Korvid runs for this user: in
    // $XDG_RUNTIME_DIR, or in the data folder where there is none.
    static std::string DefaultLockPath();
};

// Tells the user that the profile could not be written: the settings hold for
// this run only.
void TellProfileNotWritten();
