/*
 * Collects output in one buffer and sends it to a file, keeps it in memory or drops it, depending
 * on the mode. In file mode a full buffer is drained through writeAll, which stops at the first
 * failure; in memory mode makeRoom maps a larger block instead, up to a limit. The open calls all
 * close the previous target first, and swapBlock lets a caller take the collected bytes and hand
 * in another block to fill.
 */
#include "driver/outstream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

namespace {
constexpr std::size_t kFirstBlock = 64 * 1024;
constexpr std::size_t kMapWhole = 16 << 20;
}  // namespace

void PageRelease::operator()(char* p) const {
    // munmap needs the length of the mapping, so the deleter carries it.
    if (p) ::munmap(p, bytes);
}

PageBuffer MapPages(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return PageBuffer(static_cast<char*>(p), PageRelease{bytes});
}

OutStream::~OutStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutStream::open(const std::string& path) {
    close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    fd_ = fd;
    name_ = path;
    failed_ = false;
    // Allocated on the first open and reused by later ones.
    if (!file_) file_.reset(new char[kCapacity]);
    buf_ = file_.get();
    cap_ = kCapacity;
    len_ = 0;
    mode_ = Mode::File;
    return true;
}

void OutStream::openDiscard() {
    close();
    mode_ = Mode::Discard;
}

void OutStream::openMemory(std::size_t limit) {
    close();
    failed_ = false;
    limit_ = limit;
    buf_ = memory_.data.get();
    cap_ = memory_.capacity;
    len_ = 0;
    mode_ = Mode::Memory;
}

void OutStream::swapBlock(OutBlock& block) {
    // The size is stamped before the swap, so the caller's block arrives with its byte count; the
    // block coming in is overwritten from the start.
    memory_.size = len_;
    std::swap(memory_, block);
    buf_ = memory_.data.get();
    cap_ = memory_.capacity;
    len_ = 0;
}

void OutStream::trimMemory(std::size_t keep) {
    // The block's size is what its last use wrote: the pages it touched.
    if (mode_ != Mode::Memory || memory_.size <= keep) return;
    memory_ = OutBlock{};
    // With no capacity left, the next write has to map a new block.
    buf_ = nullptr;
    cap_ = len_ = 0;
}

void OutStream::fail() {
    failed_ = true;
    len_ = 0;
    if (onFailure_) onFailure_(*this);
}

void OutStream::writeAll(const char* p, std::size_t left) {
    while (left > 0 && !failed_) {
        ssize_t w = ::write(fd_, p, left);
        if (w < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again; a short write
            // just advances p.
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

void OutStream::makeRoom(std::size_t n) {
    if (mode_ != Mode::Memory) {
        drain();
        return;
    }
    if (failed_) {
        len_ = 0;  // nothing more is kept
        return;
    }
    if (len_ + n > limit_) {
        fail();
        return;
    }
    // Up to kMapWhole, the whole limit is mapped at once: only the pages
    // written take memory, and the buffer never moves.
    std::size_t want = limit_;
    // With a 32 MiB limit, an empty stream and n = 100000, want goes from 65536 to 131072. Cutting
    // it back to the limit still leaves room, since len_ + n was checked above.
    if (limit_ > kMapWhole) {
        want = cap_ < kFirstBlock ? kFirstBlock : cap_;
        while (want - len_ < n) want *= 2;
        if (want > limit_) want = limit_;
    }
    PageBuffer grown = MapPages(want);
    // Copy before the move below, which replaces the block buf_ still points into.
    if (len_ > 0) std::memcpy(grown.get(), buf_, len_);
    memory_.data = std::move(grown);
    memory_.capacity = want;
    buf_ = memory_.data.get();
    cap_ = want;
}

void OutStream::writeSlow(const char* p, std::size_t n) {
    if (mode_ == Mode::Memory) {
        makeRoom(n);
        if (cap_ - len_ < n) return;  // over the limit: failed
    }
    while (n > 0) {
        if (len_ == cap_) makeRoom(1);
        // Whole buffers of a large block go to the file from where they
        // are: the writes still start at every multiple of the buffer size.
        if (mode_ == Mode::File && len_ == 0 && n >= cap_) {
            // With a capacity of 262144, 100 bytes buffered and n = 600000, 262044 bytes fill the
            // buffer, 262144 go out directly and 75812 stay buffered.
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
    // Memory mode outlives the close, so contents() can still be read.
    if (mode_ != Mode::Memory) {
        mode_ = Mode::Discard;
        buf_ = nullptr;
        cap_ = len_ = 0;
    }
    return ok;
}

std::string OutStream::contents() const {
    if (mode_ != Mode::Memory) return std::string();
    return std::string(buf_, len_);
}
