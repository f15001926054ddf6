// The one reading of a UTF-8 sequence: how many bytes of a text make one
// character.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::util {

// How a sequence is read. Strict takes only the well-formed ones: no overlong
// form, no surrogate (U+D800 to U+DFFF), nothing past U+10FFFF. Lenient takes
// the shape alone: a lead byte C2 to F4 and as many continuation bytes (80 to
// BF) as it announces, whatever character they spell.
enum class Utf8 { Strict, Lenient };

// The length (2 to 4) of the sequence of several bytes that starts at s[at],
// or 0 where none starts there: an ASCII byte, a continuation byte, a byte
// that leads no sequence (C0, C1, F5 to FF), or a lead byte whose sequence is
// broken or cut short by the end of s.
inline std::size_t Utf8SequenceLength(std::string_view s, std::size_t at,
                                      Utf8 rule = Utf8::Strict) {
    const auto byte = [&](std::size_t k) {
        return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0u;
    };
    const unsigned b = byte(0);
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    const bool strict = rule == Utf8::Strict;
    std::size_t n;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (strict && b == 0xE0) lo = 0xA0;  // overlong
        if (strict && b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (strict && b == 0xF0) lo = 0x90;  // overlong
        if (strict && b == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (byte(1) < lo || byte(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return n;
}

}  // namespace vesk::util
