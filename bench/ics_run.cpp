// Runs `korvidctl ics DATA` with its output into a file, and its floor: a
// child that reads the data file and writes the same bytes into a file.
// Prints, for each run, "ics_us=A floor_us=B ics_kb=C" (wall time of each
// child, korvidctl's peak RSS from wait4).
//   bench_ics_run KORVIDCTL DATA OUT RUNS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ReadAll(const char* path, std::string& bytes)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0;
}

// Runs child() in a process of its own with stdout into out; its wall time
// and peak RSS.
template <class Child>
double Run(const char* out, long* pKb, Child&& child)
{
    const double start = Now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0)
            ::_exit(126);
        child();
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ics_run: a child failed\n");
        std::exit(1);
    }
    if (pKb)
        *pKb = usage.ru_maxrss;
    return Now() - start;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_ics_run KORVIDCTL DATA OUT RUNS\n");
        return 2;
    }
    const char* korvidctl = argv[1];
    const char* data = argv[2];
    const char* out = argv[3];
    const int nRuns = std::atoi(argv[4]);
    const auto ics = [&] { ::execl(korvidctl, korvidctl, "ics", data, static_cast<char*>(nullptr)); };
    Run(out, nullptr, ics); // the output, for the floor to write
    // Mapped, not read: a forked child's peak RSS would count a copy on the
    // heap, never the pages of a shared mapping it does not touch.
    const std::string copy = std::string(out) + ".copy";
    std::string bytes;
    if (!ReadAll(out, bytes))
        return 1;
    {
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return 1;
        ::close(fd);
    }
    const std::size_t nOutput = bytes.size();
    std::string().swap(bytes);
    const int copyFd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    void* mapped = copyFd < 0 ? MAP_FAILED : ::mmap(nullptr, nOutput, PROT_READ, MAP_SHARED, copyFd, 0);
    if (mapped == MAP_FAILED)
        return 1;
    const std::string_view output(static_cast<const char*>(mapped), nOutput);
    const std::string floorOut = std::string(out) + ".floor";
    for (int i = 0; i < nRuns; ++i) {
        long nKb = 0;
        const double icsSeconds = Run(out, &nKb, ics);
        const double floorSeconds = Run(floorOut.c_str(), nullptr, [&] {
            std::string bytes;
            if (!ReadAll(data, bytes))
                ::_exit(1);
            std::size_t nDone = 0;
            while (nDone < output.size()) {
                const ssize_t n = ::write(1, output.data() + nDone, output.size() - nDone);
                if (n <= 0)
                    ::_exit(1);
                nDone += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        });
        std::printf("ics_us=%.0f floor_us=%.0f ics_kb=%ld\n", icsSeconds * 1e6, floorSeconds * 1e6, nKb);
    }
    ::unlink(floorOut.c_str());
    ::unlink(copy.c_str());
    return 0;
}
