// Pieces the fuzz harnesses share: the report of a failed check, the scratch
// directory, the capture of standard error around one run, and the flags
// every run needs.
#pragma once

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A copy of the real standard error, taken at start-up: standard error itself
// is captured during a run, and libFuzzer may close it (-close_fd_mask=2).
inline int& ReportFd() {
    static int fd = 2;
    return fd;
}

inline void Report(std::string_view text) {
    while (!text.empty()) {
        ssize_t w = ::write(ReportFd(), text.data(), text.size());
        if (w <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(w));
    }
}

// A harness check that failed: abort, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
    std::string r = "\n*** fuzz check failed: ";
    r += what;
    r += '\n';
    if (!detail.empty()) {
        r += "--- detail (first 2000 bytes) ---\n";
        r += detail.substr(0, 2000);
        r += "\n---\n";
    }
    Report(r);
    std::abort();
}

inline std::string ReadAll(const std::string& path, bool* exists = nullptr) {
    std::string s;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (exists) *exists = fd >= 0;
    if (fd < 0) return s;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) s.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return s;
}

inline void WriteAll(const std::string& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot write a scratch file", path);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) Fail("short write of a scratch file", path);
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// One scratch directory per process, in memory where possible (a tmpfs),
// removed at exit.
inline const std::string& ScratchDir() {
    struct Dir {
        std::string path;
        Dir() {
            const char* base = std::getenv("VESK_FUZZ_TMP");
            if (base && *base)
                path = base;
            else if (::access("/dev/shm", W_OK) == 0)
                path = "/dev/shm";
            else
                path = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
            path += "/vesk-fuzz-XXXXXX";
            if (!mkdtemp(path.data())) Fail("mkdtemp failed", path);
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path;
}

// An in-memory file (memfd), made once and used again. Its pages stay: it is
// rewound rather than emptied, and what counts is what lies before the
// position (a write) or the size (a read).
class MemFile {
  public:
    explicit MemFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
        if (fd_ < 0) Fail("memfd_create failed");
    }
    int fd() const { return fd_; }
    // For writing from the start: what a writer puts there is content().
    void rewind() {
        if (::lseek(fd_, 0, SEEK_SET) != 0) Fail("memfd rewind");
    }
    // What was written since the rewind.
    std::string content() const {
        const off_t n = ::lseek(fd_, 0, SEEK_CUR);
        if (n < 0) Fail("memfd position");
        std::string s(static_cast<std::size_t>(n), '\0');
        if (!s.empty() && ::pread(fd_, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size()))
            Fail("memfd read");
        return s;
    }
    // For reading: exactly data, positioned at the start.
    void set(std::string_view data) {
        if ((!data.empty() && ::pwrite(fd_, data.data(), data.size(), 0) !=
                                  static_cast<ssize_t>(data.size())) ||
            ::ftruncate(fd_, static_cast<off_t>(data.size())) != 0)
            Fail("memfd write");
        rewind();
    }

  private:
    int fd_;
};

// Captures file descriptor 2 for the length of one run, into an in-memory
// file. Sanitizer reports go to a copy of the original standard error, so a
// crash inside the run is never hidden in the capture.
class StderrCapture {
  public:
    StderrCapture() {
        static MemFile file("stderr");
        file_ = &file;
        std::fflush(stderr);
        file_->rewind();
        saved_ = ::dup(2);
        if (saved_ < 0 || ::dup2(file_->fd(), 2) < 0) Fail("cannot capture standard error");
    }
    // Kept for harnesses that name a file; the capture is in memory anyway.
    explicit StderrCapture(const std::string&) : StderrCapture() {}
    // Ends the capture and returns what was written.
    std::string finish() {
        std::fflush(stderr);
        std::clearerr(stderr);  // a write that met a limit
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        return file_->content();
    }
    ~StderrCapture() {
        if (saved_ >= 0) finish();
    }

  private:
    MemFile* file_;
    int saved_ = -1;
};

// A file size limit for the length of one run (a far "#SET ADDRESS" would
// otherwise fill the tmpfs; the write fails with EFBIG and the run must
// report it). Only while the run lasts: libFuzzer's own files, its log
// above all, must never meet it.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) Fail("getrlimit");
        struct rlimit rl = saved_;
        if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > limit) rl.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) Fail("setrlimit");
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit saved_;
};

// Once at start-up: sanitizer reports to the real standard error, SIGXFSZ
// and SIGPIPE ignored (a write fails instead), and libFuzzer's own messages
// kept out of the capture (-close_fd_mask=2) with artifacts written where
// the fuzzer was started.
inline void Initialize(int* argc, char*** argv) {
    ReportFd() = ::dup(2);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(ReportFd())));

    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    // A relative artifact prefix is made absolute, so that a harness that
    // changes the working directory keeps its findings where it was started.
    static std::vector<std::string> extra;
    static std::vector<char*> args;
    const std::string cwd = std::filesystem::current_path().string() + "/";
    bool haveMask = false, havePrefix = false, haveXfsz = false;
    args.push_back((*argv)[0]);
    for (int i = 1; i < *argc; ++i) {
        std::string_view a = (*argv)[i];
        if (a.rfind("-close_fd_mask=", 0) == 0) haveMask = true;
        if (a.rfind("-handle_xfsz=", 0) == 0) haveXfsz = true;
        if (a.rfind("-artifact_prefix=", 0) == 0) {
            havePrefix = true;
            std::string_view p = a.substr(17);
            if (!p.empty() && p[0] != '/') {
                extra.push_back("-artifact_prefix=" + cwd + std::string(p));
                continue;
            }
        }
        args.push_back((*argv)[i]);
    }
    if (!haveMask) extra.push_back("-close_fd_mask=2");
    // The file size limit must end in a failed write, not in libFuzzer's
    // handler for SIGXFSZ.
    if (!haveXfsz) extra.push_back("-handle_xfsz=0");
    if (!havePrefix) extra.push_back("-artifact_prefix=" + cwd);
    // Flags may stand anywhere among the arguments.
    for (auto& e : extra) args.push_back(e.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

}  // namespace fuzz
