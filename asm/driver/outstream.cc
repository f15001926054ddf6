#include "driver/outstream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

OutStream::~OutStream() {
    delete[] buf_;
    if (fd_ >= 0) ::close(fd_);
}

bool OutStream::open(const std::string& path) {
    close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    fd_ = fd;
    name_ = path;
    failed_ = false;
    if (!buf_) buf_ = new char[kCapacity];
    len_ = 0;
    mode_ = Mode::File;
    return true;
}

void OutStream::openDiscard() {
    close();
    mode_ = Mode::Discard;
}

void OutStream::openMemory() {
    close();
    if (!buf_) buf_ = new char[kCapacity];
    len_ = 0;
    memory_.clear();
    mode_ = Mode::Memory;
}

void OutStream::drain() {
    if (mode_ == Mode::Memory) {
        memory_.append(buf_, len_);
        len_ = 0;
        return;
    }
    const char* p = buf_;
    std::size_t left = len_;
    while (left > 0 && !failed_) {
        ssize_t w = ::write(fd_, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            len_ = 0;
            if (onFailure_) onFailure_(*this);
            return;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    len_ = 0;
}

void OutStream::writeSlow(const char* p, std::size_t n) {
    while (n > 0) {
        if (len_ == kCapacity) drain();
        std::size_t room = kCapacity - len_;
        std::size_t take = n < room ? n : room;
        std::memcpy(buf_ + len_, p, take);
        len_ += take;
        p += take;
        n -= take;
    }
}

bool OutStream::flush() {
    if (mode_ == Mode::Discard) return true;
    drain();
    return !failed_;
}

bool OutStream::close() {
    bool ok = flush();
    if (fd_ >= 0) {
        if (::close(fd_) != 0) ok = false;
        fd_ = -1;
    }
    if (mode_ != Mode::Memory) mode_ = Mode::Discard;
    return ok;
}

std::string OutStream::contents() const {
    std::string all = memory_;
    if (mode_ == Mode::Memory) all.append(buf_, len_);
    return all;
}
