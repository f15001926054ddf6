#include "core/sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk {

namespace {

class DiskReader : public SourceReader {
public:
    explicit DiskReader(int fd) : fd_(fd) {}
    ~DiskReader() override { ::close(fd_); }
    ssize_t read(char* buf, std::size_t n) override { return ::read(fd_, buf, n); }
    bool identity(dev_t* dev, ino_t* ino) const override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return false;
        *dev = st.st_dev;
        *ino = st.st_ino;
        return true;
    }
    bool isDevice() const override {
        struct stat st;
        return ::fstat(fd_, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
    }

private:
    int fd_;
};

class Disk : public SourceFiles {
public:
    std::unique_ptr<SourceReader> open(const std::string& name, int* error) override {
        // O_NONBLOCK: a FIFO without a writer would block the open; it is
        // refused below, as every file that cannot be read from its start
        // again (a FIFO, a pipe, a socket, a terminal): each pass reads its
        // sources from the start. A directory is opened, as it always was
        // (reading it fails); a device that can be positioned is read.
        int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
            ::lseek(fd, 0, SEEK_SET) < 0) {
            *error = kNotRegularFile;
            ::close(fd);
            return nullptr;
        }
        // Reads wait for the file as usual.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<DiskReader>(fd);
    }
    bool exists(const std::string& name) override { return ::access(name.c_str(), F_OK) == 0; }
};

}  // namespace

bool SourceFiles::isDirectory(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SourceFiles& DiskFiles() {
    static Disk disk;
    return disk;
}

// A text given by name, read from its start; it stays alive while a reader
// has it, even if the overlay replaces or erases it.
struct OverlayFiles::Text : SourceReader {
    explicit Text(std::shared_ptr<const std::string> t) : text(std::move(t)) {}
    ssize_t read(char* buf, std::size_t n) override {
        std::size_t k = std::min(n, text->size() - at);
        std::memcpy(buf, text->data() + at, k);
        at += k;
        return static_cast<ssize_t>(k);
    }
    std::shared_ptr<const std::string> text;
    std::size_t at = 0;
};

void OverlayFiles::set(const std::string& name, std::string text) {
    auto t = std::make_shared<const std::string>(std::move(text));
    for (auto& [n, v] : texts_)
        if (n == name) {
            v = std::move(t);
            return;
        }
    texts_.emplace_back(name, std::move(t));
}

void OverlayFiles::erase(const std::string& name) {
    std::erase_if(texts_, [&](const auto& e) { return e.first == name; });
}

std::unique_ptr<SourceReader> OverlayFiles::open(const std::string& name, int* error) {
    for (const auto& [n, v] : texts_)
        if (n == name) return std::make_unique<Text>(v);
    return below_.open(name, error);
}

bool OverlayFiles::exists(const std::string& name) {
    for (const auto& e : texts_)
        if (e.first == name) return true;
    return below_.exists(name);
}

}  // namespace vesk
