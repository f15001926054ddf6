/*
 * Output goes to a hidden sibling of the target, and commit() renames it over the target; being in
 * the same directory, the two names can be swapped by a plain rename. An object goes through
 * open(), write() and then commit() or discard(), while fd_, temp_ and slot_ record what is left
 * to clean up. The temporary's name also stands in a process-wide table, which the exit and signal
 * handlers walk to unlink what is unfinished.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vesk::util {

namespace {

// The temporary files alive now, as fixed buffers a signal handler may read.
constexpr int kSlots = 16;
char gTemps[kSlots][PATH_MAX];
std::atomic<bool> gUsed[kSlots];

void RemoveTemps() {
    for (int i = 0; i < kSlots; ++i)
        if (gUsed[i].load()) ::unlink(gTemps[i]);
}

void OnSignal(int sig) {
    RemoveTemps();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void InstallCleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(RemoveTemps);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        // A signal already ignored, as SIGHUP is under nohup, stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

int TakeSlot(const std::string& temp) {
    if (temp.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (gUsed[i].load()) continue;
        // The name goes in before the flag is set, so a handler that sees the flag finds a
        // complete name.
        std::memcpy(gTemps[i], temp.c_str(), temp.size() + 1);
        gUsed[i].store(true);
        return i;
    }
    return -1;
}

void FreeSlot(int& slot) {
    if (slot >= 0) gUsed[slot].store(false);
    slot = -1;
}

// The file a path finally names: a symbolic link's target, resolved.
std::string Target(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;  // a dangling link is written through
    std::string t = real;
    std::free(real);
    return t;
}

// The umask can only be read by setting it, hence the second call to put it back. With a umask of
// 022 the result is 0644, where mkostemp alone would leave 0600.
mode_t CreationMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool AtomicFile::open(const std::string& path) {
    discard();
    path_ = path;
    target_ = Target(path);
    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    InstallCleanup();
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    // The slot is taken before the file exists, so no signal can leave it behind.
    slot_ = TakeSlot(temp);
    if (slot_ < 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    // Until the final name is copied, the slot holds the XXXXXX template, which matches no file
    // made here. A signal in between would leave the new file behind, so it waits until both steps
    // are done.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ >= 0) std::memcpy(gTemps[slot_], temp.c_str(), temp.size() + 1);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0) {
        FreeSlot(slot_);
        return false;
    }
    temp_ = temp;
    // The new file keeps the mode of the one it replaces.
    ::fchmod(fd_, exists ? (st.st_mode & 07777) : CreationMode());
    return true;
}

bool AtomicFile::write(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    int rc = ::close(fd_);
    fd_ = -1;
    // Written directly: there is nothing to rename.
    if (temp_.empty()) return rc == 0;
    if (rc == 0 && ::rename(temp_.c_str(), target_.c_str()) == 0) {
        // The temporary name is gone now; clearing it keeps a later discard() from unlinking it.
        temp_.clear();
        FreeSlot(slot_);
        return true;
    }
    // The close and unlink in discard() may overwrite the errno the caller needs.
    int saved = errno;
    discard();
    errno = saved;
    return false;
}

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    FreeSlot(slot_);
}

}  // namespace vesk::util
