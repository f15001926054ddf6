#include "core/outstream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/report.h"

namespace vesk {

OutStream::~OutStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutStream::open(const std::string& path) {
    close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    openSink(path);
    // Set only after openSink, whose close() would otherwise close the new descriptor.
    fd_ = fd;
    return true;
}

void OutStream::openSink(const std::string& name) {
    close();
    name_ = name;
    failed_ = false;
    if (!file_) file_.reset(new char[kCapacity]);
    buf_ = file_.get();
    cap_ = kCapacity;
    len_ = 0;
    mode_ = Mode::File;
}

void OutStream::openDiscard() {
    close();
    mode_ = Mode::Discard;
}

// The first failed write of the file is reported; that ends the run.
void OutStream::fail() {
    failed_ = true;
    // OutputWriteFailed may close this stream again before it throws; with nothing buffered, that
    // close writes nothing.
    len_ = 0;
    OutputWriteFailed(name_.c_str());
}

void OutStream::writeAll(const char* p, std::size_t left) {
    if (fd_ < 0) return;  // a sink
    while (left > 0 && !failed_) {
        ssize_t w = ::write(fd_, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail();
            return;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

void OutStream::drain() {
    if (mode_ != Mode::File) return;
    std::size_t n = len_;
    len_ = 0;
    writeAll(buf_, n);
}

void OutStream::writeSlow(const char* p, std::size_t n) {
    while (n > 0) {
        // With 262000 bytes buffered, a 600000-byte write tops up 144, drains, sends two whole
        // blocks directly and buffers the last 75568.
        if (len_ == cap_) drain();
        // Whole buffers of a large block go to the file from where they
        // are: the writes still start at every multiple of the buffer size.
        if (len_ == 0 && n >= cap_) {
            writeAll(p, cap_);
            p += cap_;
            n -= cap_;
            continue;
        }
        std::size_t room = cap_ - len_;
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
    // The name is kept, because CloseOutputs reports it after a failed close.
    mode_ = Mode::Discard;
    buf_ = nullptr;
    cap_ = len_ = 0;
    return ok;
}

}  // namespace vesk
