/*
 * Prepares a process's standard descriptors and signals, and tells by device and inode, not by
 * spelling, whether an output path is one of the inputs.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vesk::util {

// Going upwards matters: with 0 and 2 closed, each open() fills its own gap, so no file opened
// later lands on 2 and receives error messages. With SIGPIPE ignored, writing to a closed pipe
// fails with EPIPE instead of killing the process.
void HardenProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // open() returns the lowest free descriptor: this one.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool ColorByDefault(int fd) {
    const char* no = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    return ::isatty(fd) == 1 && (no == nullptr || *no == '\0');
}

std::optional<FileId> IdOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> IdOf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool IsAnyOf(const std::string& output, const std::vector<FileId>& inputs) {
    // Only a regular file can lose its data: /dev/null may be the trace and
    // the profile at once.
    struct stat st;
    // stat() follows symbolic links; an output that does not exist yet matches nothing.
    if (::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const FileId id{st.st_dev, st.st_ino};
    for (const FileId& in : inputs)
        if (in == id) return true;
    return false;
}

void ReportOutputIsInput(const std::string& output) {
    std::fprintf(stderr, "Output file is also an input file: %s\n", output.c_str());
}

}  // namespace vesk::util
