/*
 * Loads and stores the user's settings as text in an INI file through QSettings, and works out the
 * default places of the data files. Each reader or writer opens its own QSettings and enters a
 * section, so this code holds no state between calls. Reads go through ReadString, which tells a
 * missing key from an empty one, and are then converted, clamped or matched against known words.
 * Every writer ends in Sync, whose result is the only sign that the file took the change.
 * ParseReceive touches no file: it turns the typed receive settings into a policy or an error
 * text.
 */
#include "app/Profile.h"

#include "data/Reminders.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QDir>
#include <QSettings>

#include <algorithm>
#include <QStandardPaths>
#include <QStringList>
#include <climits>
#include <cstdlib>

namespace {

// NativeFormat is the INI format on Linux and names the file Korvid.conf.
QSettings OpenProfile()
{
    // QSettings cannot be copied or moved, so this must stay a direct return of a temporary, built
    // in place at the caller. Fallbacks stay at their default, on: a key missing from the user's
    // file is looked up in the system-wide one.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Plovantis"),
                     QStringLiteral("Korvid"));
}

QString ReadString(QSettings& settings, const char* key, const QString& fallback)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    // An unquoted value with a comma (edited by hand) comes back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// QSettings writes only on sync, and says whether it could only through status().
bool Sync(QSettings& settings)
{
    // The status also reports a file that could not be parsed, so false does not always mean a
    // failed write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Only builds the path; the folder is not created here.
std::string InDataFolder(const char* name)
{
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Plovantis/Korvid/") + QLatin1String(name))
        .toStdString();
}

} // namespace

std::string CProfile::DefaultDataPath()
{
    return InDataFolder("MessData.dat");
}

std::string CProfile::DataFolder()
{
    return InDataFolder("");
}

std::string CProfile::DefaultAddressPath()
{
    return InDataFolder("AtenaData.dat");
}

// The runtime folder counts only when it is set, absolute and present. A relative one would depend
// on the working directory, and two starts could then look at different locks.
std::string CProfile::DefaultLockPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return (runtime + QStringLiteral("/korvid.lock")).toStdString();
    // The fallback folder may not exist before the first run, and a lock file cannot be created in
    // a missing folder. Asking for the path can therefore create a folder.
    QDir().mkpath(QString::fromStdString(DataFolder()));
    return InDataFolder("korvid.lock");
}

std::string CProfile::DefaultPresencePath()
{
    // Derived from the lock path so that both files move together: /run/user/1000/korvid.lock
    // gives /run/user/1000/korvid-presence.txt. The + 1 keeps the slash.
    const std::string lock = DefaultLockPath();
    return lock.substr(0, lock.rfind('/') + 1) + "korvid-presence.txt";
}

CProfile::PresenceSettings CProfile::ReadPresence()
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kPresenceSection));
    PresenceSettings values;
    // yes/no, true/false or 1/0; anything else keeps the default.
    auto yesNo = [&](const char* key, bool bDefault) {
        const QString text = ReadString(settings, key, QString()).trimmed().toLower();
        if (text == u"yes" || text == u"true" || text == u"1" || text == u"on")
            return true;
        if (text == u"no" || text == u"false" || text == u"0" || text == u"off")
            return false;
        return bDefault;
    };
    values.bAnnounce = yesNo("Announce", values.bAnnounce);
    values.bBrowse = yesNo("Browse", values.bBrowse);
    // A missing or blank interval keeps the 60 of the struct. Other text is clamped: 90 stays 90,
    // while 1 and a word, which reads as 0, both become 2.
    const QString interval = ReadString(settings, "Interval", QString()).trimmed();
    if (!interval.isEmpty())
        values.nIntervalSeconds = std::clamp(AtoI(interval), 2, 3600);
    return values;
}

AbsentSend CProfile::ReadAbsentSend()
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kPresenceSection));
    const QString text = ReadString(settings, "AbsentSend", QString()).trimmed().toLower();
    if (text == u"keep")
        return AbsentSend::Keep;
    if (text == u"try")
        return AbsentSend::Try;
    // Missing and unknown words end here too, so only an exact keep or try skips the question.
    return AbsentSend::Ask;
}

bool CProfile::WriteAbsentSend(AbsentSend value)
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kPresenceSection));
    // These words must match the ones ReadAbsentSend compares with. The value is written even when
    // it equals the one in force, so from then on it overrides the system's.
    settings.setValue(QStringLiteral("AbsentSend"), value == AbsentSend::Keep  ? QStringLiteral("keep")
                                                  : value == AbsentSend::Try ? QStringLiteral("try")
                                                                             : QStringLiteral("ask"));
    settings.endGroup();
    return Sync(settings);
}

std::string CProfile::DefaultCsvPath()
{
    return (QDir::homePath() + QStringLiteral("/KorvidData.csv")).toStdString();
}

int CProfile::AtoI(const QString& text)
{
    // The bytes need a name of their own: p points into them and would dangle after a temporary.
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    // strtol accepts what atoi accepts; a value beyond int is clamped.
    long value = std::strtol(p, nullptr, 10);
    // Where long is wider than int, 3000000000 arrives whole and becomes 2147483647 here; where it
    // is not, strtol has already stopped at the limit. Text after the digits is ignored: "12px" is
    // 12.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

CSettings CProfile::Read()
{
    QSettings settings = OpenProfile();
    const CSettings defaults;
    CSettings read;

    settings.beginGroup(QLatin1String(kDataSection));
    // A text that CP932 cannot hold counts as unreadable: its default is used.
    read.m_strSender = ToCp932(ReadString(settings, "Sender", {})).value_or(defaults.m_strSender);
    // A path that is not set stays empty; the default paths are not filled in here.
    read.m_strDataPath = ReadString(settings, "DataDir", {}).toStdString();
    read.m_strAddressPath = ReadString(settings, "AddressDir", {}).toStdString();
    read.m_strCsvPath = ReadString(settings, "CsvDir", {}).toStdString();
    read.m_nPreHoji = AtoI(ReadString(settings, "PreHoji", QStringLiteral("25")));
    read.m_nLastHoji = AtoI(ReadString(settings, "LastHoji", QStringLiteral("25")));
    // -1 is none; a number the dialog does not offer is the default.
    read.m_nRemindMinutes = reminders::LeadOrDefault(
        AtoI(ReadString(settings, "RemindMinutes", QString::number(reminders::kDefaultLead))));
    // Groups nest: without this the font keys would be looked up under DataProfile/FontProfile.
    settings.endGroup();

    settings.beginGroup(QLatin1String(kFontSection));
    // The default comes in twice: as the fallback for a missing name, and through value_or for a
    // name CP932 cannot hold.
    read.m_strFontName =
        ToCp932(ReadString(settings, "FontName", FromCp932(defaults.m_strFontName)))
            .value_or(defaults.m_strFontName);
    read.m_nFontSize = AtoI(ReadString(settings, "FontSize", QStringLiteral("100")));
    settings.endGroup();
    return read;
}

// Since all these keys are written, the user's file hides the system's values for them from then
// on.
bool CProfile::Write(const CSettings& values)
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kDataSection));
    settings.setValue(QStringLiteral("Sender"), FromCp932(values.m_strSender));
    settings.setValue(QStringLiteral("DataDir"), QString::fromStdString(values.m_strDataPath));
    settings.setValue(QStringLiteral("AddressDir"), QString::fromStdString(values.m_strAddressPath));
    settings.setValue(QStringLiteral("CsvDir"), QString::fromStdString(values.m_strCsvPath));
    settings.setValue(QStringLiteral("PreHoji"), QString::number(values.m_nPreHoji));
    settings.setValue(QStringLiteral("LastHoji"), QString::number(values.m_nLastHoji));
    settings.setValue(QStringLiteral("RemindMinutes"), QString::number(values.m_nRemindMinutes));
    settings.endGroup();
    settings.beginGroup(QLatin1String(kFontSection));
    settings.setValue(QStringLiteral("FontName"), FromCp932(values.m_strFontName));
    settings.setValue(QStringLiteral("FontSize"), QString::number(values.m_nFontSize));
    settings.endGroup();
    return Sync(settings);
}

CProfile::ReceiveSettings CProfile::ReadReceive()
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kReceiveSection));
    // No prefix means 32. Otherwise 24 stays 24, and 4 or unreadable text becomes 8.
    const QString prefix = ReadString(settings, "IPv4Prefix", {}).trimmed();
    return {ReadString(settings, "ListenAddress", {}).trimmed(), ReadString(settings, "AcceptFrom", {}).trimmed(),
            prefix.isEmpty() ? 32 : std::clamp(AtoI(prefix), 8, 32)};
}

bool CProfile::WriteReceive(const ReceiveSettings& values)
{
    // Only what differs from the values in force is written: the other one
    // keeps following the system's default.
    const ReceiveSettings current = ReadReceive();
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kReceiveSection));
    // A cleared address differs from a set one and is stored as an empty value, which ReadString
    // returns as it is. That is how a user overrides a system address with "every address". The
    // IPv4 prefix is not written here.
    if (values.strListenAddress != current.strListenAddress)
        settings.setValue(QStringLiteral("ListenAddress"), values.strListenAddress);
    if (values.strAcceptFrom != current.strAcceptFrom)
        settings.setValue(QStringLiteral("AcceptFrom"), values.strAcceptFrom);
    settings.endGroup();
    return Sync(settings);
}

CProfile::TrustSettings CProfile::ReadTrust()
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kReceiveSection));
    TrustSettings values;
    values.strRosterPath = ReadString(settings, "RosterPath", {}).trimmed();
    // Lower-casing lets "Accept-List" match. Whatever matches no word leaves eRequire at the No of
    // the struct.
    const QString require = ReadString(settings, "RequireTrusted", {}).trimmed().toLower();
    // A value not known keeps today's behaviour, as every other setting does.
    if (require == u"yes" || require == u"true" || require == u"1" || require == u"on")
        values.eRequire = RequireTrusted::Yes;
    else if (require == u"accept-list")
        values.eRequire = RequireTrusted::AcceptList;
    return values;
}

bool CProfile::WriteTrust(const TrustSettings& values)
{
    const TrustSettings current = ReadTrust();
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kReceiveSection));
    if (values.strRosterPath != current.strRosterPath)
        settings.setValue(QStringLiteral("RosterPath"), values.strRosterPath);
    // The parsed values are compared, not the texts, so a file that says "true" is not rewritten
    // when the choice is still Yes.
    if (values.eRequire != current.eRequire) {
        const char* text = values.eRequire == RequireTrusted::Yes          ? "yes"
                         : values.eRequire == RequireTrusted::AcceptList ? "accept-list"
                                                                          : "no";
        settings.setValue(QStringLiteral("RequireTrusted"), QLatin1String(text));
    }
    settings.endGroup();
    return Sync(settings);
}

// An empty result means failure, while a policy whose listenAddress is empty is a success meaning
// every address. The address is checked first, so with two bad fields only that one is reported.
// pError may be null.
std::optional<CProfile::ReceivePolicy> CProfile::ParseReceive(const ReceiveSettings& values, QString* pError)
{
    ReceivePolicy policy;
    const QString listen = values.strListenAddress.trimmed();
    if (!listen.isEmpty()) {
        policy.listenAddress = CNetAddress::Parse(listen.toStdString());
        if (!policy.listenAddress) {
            if (pError)
                *pError = QStringLiteral("受信するアドレス「%1」は IP アドレスとして読めません。\n"
                                         "192.168.1.10 や fd00::10 のように書いてください"
                                         "（空欄はすべてのアドレスです）。")
                              .arg(listen);
            return std::nullopt;
        }
    }
    // Parse puts the entry it could not read here, so that the message can quote that entry and
    // not the whole list.
    std::string strBadEntry;
    auto accept = CAcceptList::Parse(values.strAcceptFrom.toStdString(), &strBadEntry);
    if (!accept) {
        if (pError)
            *pError = QStringLiteral("受信を許可する相手の「%1」はネットワークとして読めません。\n"
                                     "192.168.1.0/24、192.168.1.10、fd00::/8 のように、"
                                     "コンマで区切って書いてください（空欄はすべての相手です）。")
                          .arg(QString::fromStdString(strBadEntry));
        return std::nullopt;
    }
    policy.acceptList = std::move(*accept);
    // Taken over unchecked: ReadReceive has clamped it to 8 to 32, and values built elsewhere must
    // keep that range.
    policy.nV4Prefix = values.nV4Prefix;
    return policy;
}

QString CProfile::ReadVersion()
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kVersionSection));
    // A profile without a version counts as the old layout, never as the current one.
    return ReadString(settings, "VerNo", QLatin1String(kOldVersion));
}

bool CProfile::WriteVersion(const QString& version)
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kVersionSection));
    settings.setValue(QStringLiteral("VerNo"), version);
    settings.endGroup();
    return Sync(settings);
}

void TellProfileNotWritten()
{
    // A newly opened profile is enough to name the file: fileName gives the user's own path, where
    // the writes go, even if the file does not exist.
    ShowMessage(nullptr,
                QStringLiteral("設定を保存できません。設定はこの実行の間だけ有効です。\n")
                    + OpenProfile().fileName(),
                CPrompts::Icon::Error);
}
