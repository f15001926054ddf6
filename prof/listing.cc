/*
 * Splits a descriptor's bytes into lines and reads the bracketed hexadecimal address at the start
 * of a listing line. next() returns views into the reader's own buffer, and refill() may move or
 * reallocate that buffer, so a line must be used or copied before the next call.
 */
#include "listing.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

LineReader::LineReader(int fd) : fd_(fd), buf_(std::size_t{1} << 20) {}

bool LineReader::next(std::string_view& line) {
    if (done_) return false;
    for (;;) {
        const char* base = buf_.data();
        const std::size_t from = begin_ + scanned_;
        const void* newline = std::memchr(base + from, '\n', end_ - from);
        if (newline) {
            std::size_t at = static_cast<std::size_t>(static_cast<const char*>(newline) - base);
            line = {base + begin_, at - begin_};
            begin_ = at + 1;
            scanned_ = 0;
            return true;
        }
        // Remembers what has been searched, so a long line is not scanned again from its start
        // after each refill.
        scanned_ = end_ - begin_;
        // The rest after the last line feed counts as a line even when empty: "a\n" yields "a",
        // then "", then false. A read error ends the input the same way, with failed_ set.
        if (eof_) {
            done_ = true;
            line = {base + begin_, end_ - begin_};
            begin_ = end_;
            return true;
        }
        refill();
    }
}

void LineReader::refill() {
    // The line in hand moves to the front; a line that fills the whole
    // buffer makes it grow.
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Without free space read() would be asked for 0 bytes, and its 0 would pass for the end of
    // the input.
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    for (;;) {
        ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            eof_ = true;
            failed_ = got < 0;
            return;
        }
        end_ += static_cast<std::size_t>(got);
        return;
    }
}

namespace {

// White space as "%X" skips it (the program keeps the C locale).
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Returns 0 to 65535, or -1 when the line has no such address. "  [001F" gives 31; what follows
// the digits is not examined.
long ListedAddress(std::string_view line) {
    constexpr long kBeyond = 0x10000;
    std::size_t i = line.find_first_not_of(' ');  // blanks only, not tabs
    if (i == std::string_view::npos || line[i] != '[') return -1;
    const std::size_t n = line.size();
    ++i;
    while (i < n && IsSpace(line[i])) ++i;
    bool negative = false;
    if (i < n && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    // A "0" is a number by itself: "0x" without hexadecimal digits after it
    // reads as 0.
    bool number = false;
    if (i < n && line[i] == '0') {
        number = true;
        ++i;
        if (i < n && (line[i] == 'x' || line[i] == 'X')) ++i;
    }
    long value = 0;
    for (int d; i < n && (d = HexDigit(line[i])) >= 0; ++i) {
        number = true;
        // The cap keeps a long run of digits from overflowing and marks anything above 0xFFFF as
        // kBeyond.
        value = std::min(value * 16 + d, kBeyond);
    }
    if (!number || value == kBeyond || (negative && value != 0)) return -1;
    return value;
}
