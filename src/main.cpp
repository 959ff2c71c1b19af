// Korvid: the tray program.
#include "app/Korvid.h"
#include "app/SignalWatcher.h"
#include "net/TlsLink.h"
#include "ui/IconPixels.h"
#include "ui/WindowSystem.h"
#include "WindowIcon.h" // drawn at build time from res/icons/korvid.svg

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// Before the main loop runs, quit() does nothing: a signal that comes while a
// start-up dialog is open cancels that dialog (and any below it) instead.
void EndModalDialogs()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
        QTimer::singleShot(0, &EndModalDialogs);
    } else if (modal) {
        modal->close();
    }
}

// The window icon goes to the window manager with every window, each note
// included: two small sizes, not the scalable picture drawn at four sizes
// for each window.
QIcon WindowIcon()
{
    return IconFromPixels(kWindowIcon);
}

constexpr const char* kHelp =
    "Usage: korvid [--version] [--help] [Qt options]\n"
    "Korvid, the office-LAN messenger: it lives in the system tray and shows\n"
    "each message received on TCP port 7789 as a sticky note.\n"
    "Right press on the tray icon: the main menu (send, settings, exit);\n"
    "left press: the version box and the help page.\n"
    "  --version  print the version and end\n"
    "  --help     print this text and end\n"
    "Settings: ~/.config/Plovantis/Korvid.conf; data: ~/.local/share/Plovantis/Korvid/\n"
    "See also korvidctl(1) and the help page from the tray's left-press menu.\n";

// Qt's own options (QGuiApplication, QApplication, the xcb platform), with
// one dash or two as Qt takes them; Qt removes them from argv itself.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "session", "display", "name", "style",
    "stylesheet",
};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};
constexpr std::string_view kQtOptionsJoined[] = {"style=", "stylesheet=", "qmljsdebugger="};

// The name of a Qt option without its dashes, or empty for anything else.
std::string_view QtOptionName(std::string_view arg)
{
    if (arg.size() < 2 || arg[0] != '-')
        return {};
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    return arg;
}

template <std::size_t N>
bool IsOneOf(std::string_view name, const std::string_view (&list)[N])
{
    for (std::string_view item : list)
        if (name == item)
            return true;
    return false;
}

// Answered before a window system is asked for: they work anywhere, in a
// terminal without a display too. Anything that is neither Korvid's nor one
// of Qt's options is refused with the help, exit status 2, rather than
// left to a Qt that may have no display to start on.
std::optional<int> AnswerCommandLine(int argc, char** argv)
{
    const auto refuse = [](const char* text, const char* arg) {
        std::fprintf(stderr, "korvid: %s: %s\n", text, arg);
        std::fputs(kHelp, stderr);
        return 2;
    };
    // The program itself, started by its first run to make the key: OpenSSL
    // is loaded here, not into the tray program that stays all day.
    if (argc == 3 && std::string_view(argv[1]) == "--make-key") {
        std::string error;
        if (CTlsLink(argv[2]).Id(&error))
            return 0;
        std::fputs(error.c_str(), stdout);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("korvid %s\n", KORVID_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        const std::string_view name = QtOptionName(arg);
        if (IsOneOf(name, kQtOptionsWithValue)) {
            if (++i == argc)
                return refuse("値のないオプションです", argv[i - 1]);
            continue;
        }
        if (IsOneOf(name, kQtFlags))
            continue;
        bool bJoined = false;
        for (std::string_view prefix : kQtOptionsJoined)
            bJoined = bJoined || (name.starts_with(prefix) && name.size() > prefix.size());
        if (!bJoined)
            return refuse("不明な引数です", argv[i]);
    }
    return std::nullopt;
}

// Where the window system Qt will use is plainly not there: one clear line
// and status 1. The X server is asked when xcb is the platform; a Wayland
// session, or a platform chosen by the user, is left to Qt.
std::optional<int> RefuseWithoutDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool bWayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const char* pszDisplay = std::getenv("DISPLAY");
    const bool bXcb = platform == "xcb" || (platform.isEmpty() && !bWayland);
    if (!bXcb || XServerAnswers(pszDisplay))
        return std::nullopt;
    if (!pszDisplay || !*pszDisplay)
        std::fputs("korvid: 画面に接続できません（DISPLAY が設定されていません）。"
                   "Korvid はデスクトップのセッションの中で起動してください。\n",
                   stderr);
    else
        std::fprintf(stderr,
                     "korvid: 画面 %s に接続できません（X サーバーが応答しません）。"
                     "Korvid はデスクトップのセッションの中で起動してください。\n",
                     pszDisplay);
    return 1;
}

// The program's own options; KORVID_OUTBOX_RETRY_MS shortens the outbox's
// waits for tests of whole programs.
CKorvidApp::Options ProgramOptions()
{
    CKorvidApp::Options options;
    options.strKeyMaker = "/proc/self/exe";
    for (const QString& part : qEnvironmentVariable("KORVID_OUTBOX_RETRY_MS").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool bOk = false;
        const int nMs = part.trimmed().toInt(&bOk);
        if (bOk && nMs > 0)
            options.outboxWaits.emplace_back(nMs);
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> status = AnswerCommandLine(argc, argv))
        return *status;

    // Notes are placed at exact screen positions, which Wayland does not
    // allow: run through XWayland unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a display Qt would abort (status 134) with advice to reinstall.
    if (const std::optional<int> status = RefuseWithoutDisplay())
        return *status;

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Plovantis"));
    QApplication::setApplicationName(QStringLiteral("Korvid"));
    QApplication::setQuitOnLastWindowClosed(false); // notes and dialogs come and go
    CKorvidApp::RegisterFontSubstitutes();

    // A session that ends, Ctrl+C or a hang-up end the run the normal way,
    // so the data file is written with the notes' positions.
    CSignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
    bool bQuit = false;
    QObject::connect(&watcher, &CSignalWatcher::signalled, &app, [&bQuit] {
        bQuit = true;
        EndModalDialogs();
        CKorvidApp::EndRun();
    });

    // Qt's own dialogs (file, font) speak Japanese like the rest, where the
    // translation is installed.
    QTranslator translator;
    if (translator.load(QLocale(QLocale::Japanese), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&translator);

    CKorvidApp korvid(ProgramOptions());
    QApplication::setWindowIcon(WindowIcon());
    QObject::connect(&korvid, &CKorvidApp::quitRequested, &app, &CKorvidApp::EndRun,
                     Qt::QueuedConnection);
    if (!korvid.InitInstance())
        return 0;
    if (bQuit) // a signal came during start-up
        return korvid.ExitInstance();

    // A session that ends may close the display before any signal comes:
    // the notes' positions are written while it still can be done.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &korvid,
                     [&korvid] { korvid.SerializeData(true); });

    app.exec();
    return korvid.ExitInstance();
}
