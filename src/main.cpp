// Korvid: the tray program.
#include "app/Korvid.h"
#include "app/SignalWatcher.h"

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
#include <cstring>
#include <ctime>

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

void PrintIdle()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    long hwm = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                hwm = std::atol(line + 6);
        std::fclose(status);
    }
    std::printf("idle_us=%lld hwm_kb=%ld\n",
                static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000, hwm);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Notes are placed at exact screen positions, which Wayland does not
    // allow: run through XWayland unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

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

    CKorvidApp korvid;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/korvid.svg")));
    QObject::connect(&korvid, &CKorvidApp::quitRequested, &app, &CKorvidApp::EndRun,
                     Qt::QueuedConnection);
    if (!korvid.InitInstance())
        return 0;
    if (bQuit) // a signal came during start-up
        return korvid.ExitInstance();

    // For the start-up bench: at the first idle moment, tell when it was and
    // the peak memory so far, and end.
    if (qEnvironmentVariableIsSet("KORVID_QUIT_WHEN_IDLE")) {
        QTimer::singleShot(0, &app, [] {
            PrintIdle();
            QApplication::quit();
        });
    }

    // A session that ends may close the display before any signal comes:
    // the notes' positions are written while it still can be done.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &korvid,
                     [&korvid] { korvid.SerializeData(true); });

    app.exec();
    return korvid.ExitInstance();
}
