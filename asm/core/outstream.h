// Buffered output for the listing and the image.
//
// Pass 0 writes through a stream in discard mode: nothing is formatted into
// it and nothing reaches a file. Pass 1 writes to the real files in large
// blocks (or, for a caller that wants no files, formats everything and
// drops each block).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vesk {

class OutStream {
public:
    OutStream() = default;
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;
    ~OutStream();

    // Creates or truncates the file. Returns false when it cannot be opened.
    bool open(const std::string& path);
    // Everything written from now on is dropped.
    void openDiscard();
    // Everything written from now on is formatted as for a file of this
    // name, and dropped: nothing is created.
    void openSink(const std::string& name);

    bool discarding() const { return mode_ == Mode::Discard; }

    void write(const char* p, std::size_t n) {
        if (mode_ == Mode::Discard) return;
        // Most writes are one line: copied inline, in two overlapping
        // pieces of a fixed size, instead of a call per line.
        if (n <= 64 && cap_ - len_ >= 64) {
            CopyShort(buf_ + len_, p, n);
            len_ += n;
            return;
        }
        if (n <= cap_ - len_) {
            std::memcpy(buf_ + len_, p, n);
            len_ += n;
            return;
        }
        writeSlow(p, n);
    }
    void write(std::string_view s) { write(s.data(), s.size()); }
    void put(char c) {
        if (mode_ == Mode::Discard) return;
        if (len_ == cap_) {
            drain();
        }
        buf_[len_++] = c;
    }

    // Writes out what is buffered. Returns false if any write of this file failed.
    bool flush();
    // Flushes and closes. Returns false if any write or the close failed.
    // The stream is then closed (discard mode).
    bool close();

    const std::string& name() const { return name_; }

private:
    enum class Mode { Discard, File };

    // Copies n <= 64 bytes, reading and writing only those.
    static void CopyShort(char* d, const char* p, std::size_t n) {
        if (n >= 16) {
            if (n >= 32) {
                CopyTwo<32>(d, p, n);
            } else {
                CopyTwo<16>(d, p, n);
            }
        } else if (n >= 8) {
            CopyTwo<8>(d, p, n);
        } else if (n >= 4) {
            CopyTwo<4>(d, p, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) d[i] = p[i];
        }
    }
    // For k <= n <= 2k: the first k bytes and the last k.
    template <std::size_t k>
    static void CopyTwo(char* d, const char* p, std::size_t n) {
        char head[k], tail[k];
        std::memcpy(head, p, k);
        std::memcpy(tail, p + n - k, k);
        std::memcpy(d, head, k);
        std::memcpy(d + n - k, tail, k);
    }
    static constexpr std::size_t kCapacity = 1 << 18;

    void writeSlow(const char* p, std::size_t n);
    void drain();
    void writeAll(const char* p, std::size_t n);
    void fail();

    Mode mode_ = Mode::Discard;
    int fd_ = -1;  // -1 in a sink
    bool failed_ = false;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;  // bytes at buf_
    char* buf_ = nullptr;
    std::unique_ptr<char[]> file_;  // the buffer of file mode
    std::string name_;
};

}  // namespace vesk
