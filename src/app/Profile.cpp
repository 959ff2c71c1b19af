#include "app/Profile.h"

#include "app/QtCodePage.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <climits>
#include <cstdlib>

namespace {

// NativeFormat is the INI format on Linux and names the file Korvid.conf.
QSettings OpenProfile()
{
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

} // namespace

std::string CProfile::DefaultFontName()
{
    return *korvid::Utf8ToCp932("ＭＳ Ｐゴシック");
}

namespace {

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

std::string CProfile::DefaultAddressPath()
{
    return InDataFolder("AtenaData.dat");
}

std::string CProfile::DefaultCsvPath()
{
    return (QDir::homePath() + QStringLiteral("/KorvidData.csv")).toStdString();
}

int CProfile::AtoI(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    // strtol accepts what atoi accepts; a value beyond int is clamped.
    long value = std::strtol(p, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

void CProfile::Read()
{
    QSettings settings = OpenProfile();
    CProfile defaults;

    settings.beginGroup(QLatin1String(kDataSection));
    // A text that CP932 cannot hold counts as unreadable: its default is used.
    m_strSender = ToCp932(ReadString(settings, "Sender", {})).value_or(defaults.m_strSender);
    m_strDataPath = ReadString(settings, "DataDir", {}).toStdString();
    m_strAddressPath = ReadString(settings, "AddressDir", {}).toStdString();
    m_strCsvPath = ReadString(settings, "CsvDir", {}).toStdString();
    m_nPreHoji = AtoI(ReadString(settings, "PreHoji", QStringLiteral("25")));
    m_nLastHoji = AtoI(ReadString(settings, "LastHoji", QStringLiteral("25")));
    settings.endGroup();

    settings.beginGroup(QLatin1String(kFontSection));
    m_strFontName = ToCp932(ReadString(settings, "FontName", FromCp932(defaults.m_strFontName)))
                        .value_or(defaults.m_strFontName);
    m_nFontSize = AtoI(ReadString(settings, "FontSize", QStringLiteral("100")));
    settings.endGroup();
}

void CProfile::Write() const
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kDataSection));
    settings.setValue(QStringLiteral("Sender"), FromCp932(m_strSender));
    settings.setValue(QStringLiteral("DataDir"), QString::fromStdString(m_strDataPath));
    settings.setValue(QStringLiteral("AddressDir"), QString::fromStdString(m_strAddressPath));
    settings.setValue(QStringLiteral("CsvDir"), QString::fromStdString(m_strCsvPath));
    settings.setValue(QStringLiteral("PreHoji"), QString::number(m_nPreHoji));
    settings.setValue(QStringLiteral("LastHoji"), QString::number(m_nLastHoji));
    settings.endGroup();
    settings.beginGroup(QLatin1String(kFontSection));
    settings.setValue(QStringLiteral("FontName"), FromCp932(m_strFontName));
    settings.setValue(QStringLiteral("FontSize"), QString::number(m_nFontSize));
    settings.endGroup();
    settings.sync();
}

QString CProfile::ReadVersion()
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kVersionSection));
    return ReadString(settings, "VerNo", QLatin1String(kOldVersion));
}

void CProfile::WriteVersion(const QString& version)
{
    QSettings settings = OpenProfile();
    settings.beginGroup(QLatin1String(kVersionSection));
    settings.setValue(QStringLiteral("VerNo"), version);
    settings.endGroup();
    settings.sync();
}
