// Pieces of listing lines.
#pragma once

#include <cstring>
#include <string>

#include "core/context.h"

namespace vesk {

// Pass 0 writes its listing to a discarding stream: nothing is formatted.
inline bool Listing() { return !ctx().symout.discarding(); }

// "%d" at out (at most 11 characters); returns the end.
inline char* PutDec(char* out, int v) {
    char buf[12];
    char* p = buf + sizeof buf;
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    std::size_t n = static_cast<std::size_t>(buf + sizeof buf - p);
    std::memcpy(out, p, n);
    return out + n;
}

// "%4X": upper-case hexadecimal, right-aligned in four places (at most 8
// characters); returns the end.
inline char* PutHex4(char* out, int v) {
    static const char kDigits[] = "0123456789ABCDEF";
    char buf[8];
    char* p = buf + sizeof buf;
    unsigned u = static_cast<unsigned>(v);
    do {
        *--p = kDigits[u & 15];
        u >>= 4;
    } while (u != 0);
    std::size_t n = static_cast<std::size_t>(buf + sizeof buf - p);
    for (std::size_t i = n; i < 4; ++i) *out++ = ' ';
    std::memcpy(out, p, n);
    return out + n;
}

inline void AppendDec(std::string& s, int v) {
    char buf[12];
    s.append(buf, static_cast<std::size_t>(PutDec(buf, v) - buf));
}

inline void AppendHex4(std::string& s, int v) {
    char buf[8];
    s.append(buf, static_cast<std::size_t>(PutHex4(buf, v) - buf));
}

}  // namespace vesk
