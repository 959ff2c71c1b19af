// The floor of the start-up bench: an empty Qt program with a tray icon,
// as little as a tray program can be. bench/startup.sh ends it at its first
// idle moment through the idle probe, as it does korvid.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(255, 255, 200));
    QSystemTrayIcon tray {QIcon(pixmap)};
    tray.setToolTip(QStringLiteral("empty"));
    tray.show();
    return app.exec();
}
