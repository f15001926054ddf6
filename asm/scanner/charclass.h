// Character classes of the source language, one 256-entry table built once.
#pragma once

#include <array>
#include <cstdint>

namespace vesk {

enum CharClass : std::uint8_t {
    kLabel = 1,  // may stand in a label, define or label reference
    kDigit = 2,  // 0 to 9
    kHex = 4,    // 0 to 9, A to F, a to f
    kName = 8,   // may stand in an include file name
};

constexpr std::array<std::uint8_t, 256> MakeCharClasses() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 1; c < 256; ++c) {
        bool label = true;
        // clang-format off
        switch (c) {
            case ' ': case '\t': case '\n':
            case '$': case '(': case ')': case ',': case '=': case '[': case ']':
            case '*': case '+': case '-': case '.': case '/': case ':': case ';': case '^':
                label = false;
                break;
            default:
                break;
        }
        // clang-format on
        std::uint8_t v = label ? kLabel : 0;
        if (c >= '0' && c <= '9') v |= kDigit | kHex;
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) v |= kHex;
        if (c != ' ' && c != '\t' && c != '\n') v |= kName;
        t[c] = v;
    }
    // A NUL byte belongs to no class: it is always a stray character.
    t[0] = 0;
    return t;
}

inline constexpr std::array<std::uint8_t, 256> kCharClass = MakeCharClasses();

inline bool IsLabelChar(unsigned char c) { return kCharClass[c] & kLabel; }
inline bool IsDigitChar(unsigned char c) { return kCharClass[c] & kDigit; }
inline bool IsHexChar(unsigned char c) { return kCharClass[c] & kHex; }
inline bool IsNameChar(unsigned char c) { return kCharClass[c] & kName; }

}  // namespace vesk
