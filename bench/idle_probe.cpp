// Preloaded (LD_PRELOAD) into each program the start-up bench runs, so that
// both are measured by the same code: at the program's first idle moment,
// the moment its main loop first has nothing left to do (every posted
// event, window event and paint handled), it prints
//   startup_us=<since BENCH_START_US> hwm_kb=<peak RSS so far> modal=<0|1>
// and ends the process. modal=1 says a dialog was waiting for an answer
// then, which is not a finished start-up.
//
// "Nothing left to do" is a GLib idle source: Qt's main loop runs on GLib
// here, and an idle-priority source is dispatched only when no source of
// normal priority (posted events, window system events, timers due) is
// ready.
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using GSourceFunc = int (*)(void*);
using IdleAddFull = unsigned (*)(int priority, GSourceFunc function, void* data, void (*notify)(void*));
constexpr int kGPriorityDefaultIdle = 200;

long long NowUs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

long PeakRssKb()
{
    long hwm = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                hwm = std::atol(line + 6);
        std::fclose(status);
    }
    return hwm;
}

int OnIdle(void*)
{
    const long long now = NowUs();
    const long hwm = PeakRssKb();
    const char* start = std::getenv("BENCH_START_US");
    const bool bModal = QApplication::activeModalWidget() != nullptr;
    std::printf("startup_us=%lld hwm_kb=%ld modal=%d\n", start ? now - std::atoll(start) : -1, hwm,
                bModal ? 1 : 0);
    std::fflush(stdout);
    // Nothing after this moment is measured: end without the exit path.
    ::_exit(bModal ? 3 : 0);
}

void Install()
{
    auto idleAdd = reinterpret_cast<IdleAddFull>(::dlsym(RTLD_DEFAULT, "g_idle_add_full"));
    if (!idleAdd || qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        std::fprintf(stderr, "idle probe: the main loop does not run on GLib\n");
        ::_exit(4);
    }
    idleAdd(kGPriorityDefaultIdle, &OnIdle, nullptr, nullptr);
}

// Runs when the application object is made, before the program's own code.
struct Register {
    Register() { qAddPreRoutine(&Install); }
} g_register;

} // namespace
