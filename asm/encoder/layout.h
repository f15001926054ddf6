// Building the words of the image: fields, fixed prefixes and the writes.
//
// A word is its fields from bit 15 down, each a value and a width; a value
// wider than its field keeps its low bits. Prefixes are spelled as in the
// opcode map, so Prefix("1110") is the four fixed bits of the set form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/context.h"

namespace vesk {

namespace layout {

struct Field {
    std::uint32_t value;
    int width;
};

consteval Field Prefix(std::string_view bits) {
    std::uint32_t value = 0;
    for (char c : bits) value = value << 1 | (c == '1' ? 1u : 0u);
    return {value, static_cast<int>(bits.size())};
}

constexpr int kWordBits = 16;
constexpr int kRegBits = 4;   // a register number
constexpr int kGRegBits = 1;  // G0 or G1: bit 0 of the register number
constexpr int kSignBits = 1;  // 1 for a negative signed operand

// The second word of the long call stands behind twenty blanks on its line.
constexpr std::string_view kSecondWordLead = "                    ";

inline Field Bits(std::uint32_t value, int width) { return {value, width}; }
inline Field Bits(int value, int width) { return {static_cast<std::uint32_t>(value), width}; }
inline Field Reg(int reg) { return Bits(reg, kRegBits); }
inline Field GReg(int reg) { return Bits(reg, kGRegBits); }
inline Field Sign(bool negative) { return Bits(negative ? 1u : 0u, kSignBits); }

// The absolute value of a sign-magnitude operand. Taken in unsigned
// arithmetic, so that the most negative int has one too (it wraps).
inline std::uint32_t Magnitude(int value) {
    auto u = static_cast<std::uint32_t>(value);
    return value < 0 ? 0u - u : u;
}

// The fields packed into one integer, the first field highest; *width is
// their total width (bits beyond 32 are lost: such fields go out one by one).
[[gnu::always_inline]] inline std::uint32_t Pack(std::initializer_list<Field> fields, int* width) {
    *width = 0;
    std::uint32_t word = 0;
    for (const Field& f : fields) {
        *width += f.width;
        word = (word << f.width) | (f.value & ((1u << f.width) - 1));
    }
    return word;
}

// The image line of a packed word: lead, the low `width` bits of word and a
// line feed, in one write.
void WriteWordLine(std::uint32_t word, int width, std::string_view lead);
// The common case: one whole word, no lead.
void WriteWordLine(std::uint32_t word);
// The same field by field, for fields wider than one word together.
void WriteFieldsLine(std::initializer_list<Field> fields, std::string_view lead);

// Writes lead (at most kSecondWordLead), the fields' bits (at most one word)
// and a line feed to the image in one write. Nothing is built while the
// image is being discarded (pass 0). Inline, so that the fields' widths,
// known where it is called, pack at compile time.
[[gnu::always_inline]] inline void WriteLine(std::initializer_list<Field> fields,
                                             std::string_view lead = {}) {
    if (ctx().binout.discarding()) return;
    int width;
    const std::uint32_t word = Pack(fields, &width);
    if (width == kWordBits && lead.empty())
        WriteWordLine(word);
    else if (width <= kWordBits)
        WriteWordLine(word, width, lead);
    else
        WriteFieldsLine(fields, lead);
}
// The same without the line feed: the head of a word whose rest comes later.
void WriteBits(std::initializer_list<Field> fields);

}  // namespace layout

}  // namespace vesk
