#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quote.h"

namespace vesk::util {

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
    if (::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const FileId id{st.st_dev, st.st_ino};
    for (const FileId& in : inputs)
        if (in == id) return true;
    return false;
}

namespace {

// Where an output goes: the file, or the directory and the name it will get.
struct OutputPlace {
    FileId id;
    std::string name;  // empty for an existing file
    bool operator==(const OutputPlace&) const = default;
};

// Empty for an output that is not a regular file, and for one whose
// directory cannot be found (no file can be created there).
std::optional<OutputPlace> PlaceOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::nullopt;
        return OutputPlace{{st.st_dev, st.st_ino}, ""};
    }
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    return OutputPlace{{st.st_dev, st.st_ino}, path.substr(slash + 1)};
}

}  // namespace

int FirstRepeatedOutput(const std::vector<std::string>& outputs) {
    std::vector<OutputPlace> seen;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        std::optional<OutputPlace> place = PlaceOf(outputs[i]);
        if (!place) continue;
        for (const OutputPlace& p : seen)
            if (p == *place) return static_cast<int>(i);
        seen.push_back(*place);
    }
    return -1;
}

void ReportOutputIsInput(const std::string& output) {
    std::fprintf(stderr, "Output file is also an input file: %s\n", Printable(output).c_str());
}

}  // namespace vesk::util
