// The floor of the start-up bench: an empty Qt program with a tray icon that
// ends at its first idle moment, printing when that was and its peak memory.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The same line korvid prints under KORVID_QUIT_WHEN_IDLE.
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
    QApplication app(argc, argv);
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(255, 255, 200));
    QSystemTrayIcon tray {QIcon(pixmap)};
    tray.setToolTip(QStringLiteral("empty"));
    tray.show();
    QTimer::singleShot(0, &app, [] {
        PrintIdle();
        QApplication::quit();
    });
    return app.exec();
}
