// Buffered output for the listing and the image.
//
// Pass 0 writes through a stream in discard mode: nothing is formatted into
// it and nothing reaches a file. Pass 1 writes to the real files in large
// blocks. A stream can also collect everything in memory (for tests).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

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
    // Everything written from now on is kept in memory (see contents()).
    void openMemory();

    bool discarding() const { return mode_ == Mode::Discard; }

    void write(const char* p, std::size_t n) {
        if (mode_ == Mode::Discard) return;
        // Most writes are one line: copied inline, in two overlapping
        // pieces of a fixed size, instead of a call per line.
        if (n <= 64 && kCapacity - len_ >= 64) {
            CopyShort(buf_ + len_, p, n);
            len_ += n;
            return;
        }
        if (n <= kCapacity - len_) {
            std::memcpy(buf_ + len_, p, n);
            len_ += n;
            return;
        }
        writeSlow(p, n);
    }
    void write(std::string_view s) { write(s.data(), s.size()); }
    void put(char c) {
        if (mode_ == Mode::Discard) return;
        if (len_ == kCapacity) drain();
        buf_[len_++] = c;
    }

    // Writes out what is buffered. Returns false if any write of this file failed.
    bool flush();
    // Flushes and closes. Returns false if any write or the close failed.
    // The stream is then closed (discard mode).
    bool close();

    const std::string& name() const { return name_; }

    // Called once when a write to the file first fails; the driver reports it
    // and ends the run there.
    using FailureHandler = void (*)(const OutStream&);
    static void setFailureHandler(FailureHandler h) { onFailure_ = h; }
    // Memory mode only: everything written so far.
    std::string contents() const;

private:
    enum class Mode { Discard, File, Memory };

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

    static inline FailureHandler onFailure_ = nullptr;

    Mode mode_ = Mode::Discard;
    int fd_ = -1;
    bool failed_ = false;
    std::size_t len_ = 0;
    char* buf_ = nullptr;
    std::string memory_;
    std::string name_;
};
