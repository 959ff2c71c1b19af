// Korvid: the tray program.
#include "app/Korvid.h"
#include "app/SignalWatcher.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <csignal>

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
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/korvid.svg")));
    CKorvidApp::RegisterFontSubstitutes();

    // A session that ends, Ctrl+C or a hang-up end the run the normal way,
    // so the data file is written with the notes' positions.
    CSignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&watcher, &CSignalWatcher::signalled, &app, [] { QApplication::quit(); });

    CKorvidApp korvid;
    QObject::connect(&korvid, &CKorvidApp::quitRequested, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    if (!korvid.InitInstance())
        return 0;

    // For the start-up benchmark: end at the first idle moment.
    if (qEnvironmentVariableIsSet("KORVID_QUIT_WHEN_IDLE"))
        QTimer::singleShot(0, &app, &QApplication::quit);

    app.exec();
    return korvid.ExitInstance();
}
