// What korvidctl reads of the user's profile and data folder, as the
// program does (see app/Profile.*), and the one-line form of a text field.
#include "Commands.h"

#include "platform/CodePage.h"

#ifdef KORVIDCTL_WITH_NET
#include "net/SecureContacts.h"
#include "net/TlsLink.h"
#include "net/TrustStore.h"
#endif

#ifdef KORVIDCTL_WITH_NET
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#endif

#ifdef KORVIDCTL_WITH_NET
// Resolves profile values through QSettings and data folder paths through QStandardPaths, and
// builds from them the trust store that sends use. A path setting that is absent or empty falls
// back to a file in the data folder. The trust objects are built once, on the first request, and
// live until the process ends, while the presence file is read anew for each question about a
// host. OneLine needs none of this and is compiled without the network part too.
std::string ProfileValue(const char* key)
{
    const QSettings profile(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Plovantis"),
                            QStringLiteral("Korvid"));
    return profile.value(QLatin1String(key)).toString().toStdString();
}

std::string InDataFolder(const char* name)
{
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Plovantis/Korvid/") + QLatin1String(name))
        .toStdString();
}

std::string ProfileFile(const char* key, const char* defaultName)
{
    const std::string path = ProfileValue(key);
    return path.empty() ? InDataFolder(defaultName) : path;
}

CTrustStore& InstallationTrust()
{
    // Declared before trust, which keeps its address; statics are destroyed in reverse order, so
    // contacts outlives the store that points to it.
    static CSecureContacts contacts(InDataFolder("SecureContacts.txt"));
    // A static initializer is used to run this setup exactly once, ahead of the store's
    // construction below.
    static const bool bSet = [] {
        CTlsLink::SetDefault(std::make_shared<CTlsLink>(InDataFolder("")));
        // Who the running program heard announce TLS, by address.
        contacts.SetAnnouncement([](const std::string& host) {
            QFile file(QString::fromStdString(PresenceStatePath()));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split('\t');
                // The mark must be the last of at least four fields, so a three-field line whose
                // name is "TLS" does not count. With no file, or no matching line, the answer is
                // false.
                if (fields.size() >= 4 && fields.last() == "TLS" && fields[0].toStdString() == host)
                    return true;
            }
            return false;
        });
        return true;
    }();
    (void)bSet;
    static CTrustStore trust = [] {
        CTrustStore store(&contacts);
        store.LoadPins(InDataFolder("Pins.txt"));
        // What the roster cannot say is the program's to tell; here it only
        // adds the hosts it names.
        store.SetRoster(CRoster::Load(ProfileValue("ReceiveProfile/RosterPath"), nullptr));
        return store;
    }();
    return trust;
}

std::string PresenceStatePath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative or missing runtime directory is passed over, so the result does not depend on the
    // current directory.
    return !runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists()
             ? (runtime + QStringLiteral("/korvid-presence.txt")).toStdString()
             : InDataFolder("korvid-presence.txt");
}

std::optional<unsigned short> ParsePort(const std::string& value)
{
    bool bOk = false;
    const uint n = QString::fromStdString(value).toUInt(&bOk);
    // The range is tested before the cast, which would otherwise turn 70000 into 4464. Trailing
    // characters, as in "80x", already fail in toUInt.
    if (!bOk || n == 0 || n > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(n);
}
#endif

std::string OneLine(std::string_view cp932)
{
    // Converted first and replaced afterwards: in UTF-8 these three bytes never occur inside a
    // longer character. CR LF becomes two spaces.
    std::string text = korvid::Cp932ToUtf8(cp932);
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return text;
}
