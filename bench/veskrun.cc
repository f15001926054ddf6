// veskrun: runs a command and records its wall time, CPU time and peak
// resident memory, so that the benchmark needs nothing installed.
//
//   veskrun -o file -- command [args...]
//
// The command keeps veskrun's standard streams. When it has ended, one line
// goes to `file`:
//   wall_seconds user_seconds system_seconds peak_rss_kib status
// where peak_rss_kib is the largest resident set of the command or of any
// process it waited for, and status is its exit status (128 + the signal
// number when a signal ended it). veskrun's own status is that of the command,
// or 127 when the command could not be started.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const char* result = nullptr;
    int c;
    while ((c = getopt(argc, argv, "+o:")) != -1) {
        if (c != 'o') break;
        result = optarg;
    }
    if (!result || optind >= argc) {
        std::fputs("usage: veskrun -o file -- command [args...]\n", stderr);
        return 127;
    }
    std::FILE* out = std::fopen(result, "w");
    if (!out) {
        std::fprintf(stderr, "veskrun: cannot write %s: %s\n", result, std::strerror(errno));
        return 127;
    }

    double start = Now();
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "veskrun: fork: %s\n", std::strerror(errno));
        return 127;
    }
    if (pid == 0) {
        std::fclose(out);
        execvp(argv[optind], argv + optind);
        std::fprintf(stderr, "veskrun: cannot run %s: %s\n", argv[optind], std::strerror(errno));
        _exit(127);
    }
    int wstatus;
    rusage usage;
    while (wait4(pid, &wstatus, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "veskrun: wait: %s\n", std::strerror(errno));
            return 127;
        }
    }
    double wall = Now() - start;

    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::fprintf(out, "%.6f %.6f %.6f %ld %d\n", wall, Seconds(usage.ru_utime),
                 Seconds(usage.ru_stime), usage.ru_maxrss, status);
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "veskrun: cannot write %s: %s\n", result, std::strerror(errno));
        return 127;
    }
    return status;
}
