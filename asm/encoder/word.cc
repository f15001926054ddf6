// The machine word as text, the register names, and the image writes.

#include <array>
#include <cstdint>
#include <cstring>

#include "core/context.h"
#include "core/registers.h"
#include "core/report.h"
#include "encoder/encoder.h"
#include "encoder/layout.h"

namespace vesk {

namespace {

// Puts the low `width` bits of value at out, most significant first; bits
// above the 32 of value repeat its sign, as for a wider two's complement.
char* PutBits(char* out, std::uint32_t value, int width) {
    for (int bit = width - 1; bit >= 0; --bit) {
        bool set = bit < 32 ? (value >> bit & 1u) != 0 : (value >> 31) != 0;
        *out++ = set ? '1' : '0';
    }
    return out;
}

// The longest line: the long call's second word behind its lead.
constexpr std::size_t kMaxLine = layout::kSecondWordLead.size() + layout::kWordBits + 1;

// The eight bit characters of every byte value.
constexpr std::array<std::array<char, 8>, 256> MakeByteTexts() {
    std::array<std::array<char, 8>, 256> t{};
    for (int v = 0; v < 256; ++v)
        for (int i = 0; i < 8; ++i) t[v][i] = (v >> (7 - i)) & 1 ? '1' : '0';
    return t;
}
constexpr auto kByteTexts = MakeByteTexts();

char* PutLead(char* p, std::string_view lead) {
    if (!lead.empty()) std::memcpy(p, lead.data(), lead.size());
    return p + lead.size();
}

// The low `width` bits of word, a byte at a time from the table.
char* PutWord(char* p, std::uint32_t word, int width) {
    while (width >= 8) {
        width -= 8;
        std::memcpy(p, kByteTexts[(word >> width) & 0xFF].data(), 8);
        p += 8;
    }
    return PutBits(p, word, width);
}

std::size_t Render(char* line, std::initializer_list<layout::Field> fields, std::string_view lead) {
    char* p = PutLead(line, lead);
    int width;
    const std::uint32_t word = layout::Pack(fields, &width);
    if (width <= layout::kWordBits) {
        p = PutWord(p, word, width);
    } else {
        // Not a single word: field by field.
        for (const layout::Field& f : fields) p = PutBits(p, f.value, f.width);
    }
    return static_cast<std::size_t>(p - line);
}

// Register names, each padded to eight bytes with NULs.
static_assert(kMaxRegisterName < 8);
constexpr auto kRegNames = [] {
    std::array<std::array<char, 8>, kRegisters.size()> names{};
    for (std::size_t i = 0; i < kRegisters.size(); ++i)
        for (std::size_t j = 0; j < kRegisters[i].name.size(); ++j) names[i][j] = kRegisters[i].name[j];
    return names;
}();

}  // namespace

char* binstr(char* buf, int value, int width) {
    char* end = PutBits(buf, static_cast<std::uint32_t>(value), width);
    *end = '\0';
    return buf;
}

std::string_view RegName(int reg) {
    if (reg < 0 || reg >= static_cast<int>(kRegisters.size())) yyerror("unknown register");
    return std::string_view(kRegNames[static_cast<std::size_t>(reg)].data(),
                            kRegisters[static_cast<std::size_t>(reg)].name.size());
}

char* regstr(int reg, char* buf) {
    std::memcpy(buf, RegName(reg).data(), 5);  // the name and its NUL
    return buf;
}

int IsNotGReg(int reg) { return reg == 0 || reg == 1 ? 0 : 1; }

namespace layout {

namespace {
// A listener hears each statement's words (pass 1).
// A word written in two pieces (the mask) is one word.
void Collect(std::uint32_t word, int width) {
    AsmContext& c = ctx();
    if (!c.collectWords) return;
    word &= width >= 32 ? ~0u : (1u << width) - 1;
    if (c.wordHeadBits > 0) {
        word |= c.wordHead << width;
        c.wordHeadBits = 0;
    }
    c.words.push_back(word & 0xFFFFu);
}
}  // namespace

void WriteWordLine(std::uint32_t word, int width, std::string_view lead) {
    Collect(word, width);
    char line[kMaxLine];
    char* p = PutWord(PutLead(line, lead), word, width);
    *p++ = '\n';
    ctx().binout.write(line, static_cast<std::size_t>(p - line));
}

void WriteWordLine(std::uint32_t word) {
    Collect(word, kWordBits);
    char line[kWordBits + 1];
    std::memcpy(line, kByteTexts[(word >> 8) & 0xFF].data(), 8);
    std::memcpy(line + 8, kByteTexts[word & 0xFF].data(), 8);
    line[kWordBits] = '\n';
    ctx().binout.write(line, sizeof line);
}

void WriteFieldsLine(std::initializer_list<Field> fields, std::string_view lead) {
    int width;
    Collect(Pack(fields, &width), kWordBits);
    char line[kMaxLine];
    std::size_t n = Render(line, fields, lead);
    line[n++] = '\n';
    ctx().binout.write(line, n);
}

void WriteBits(std::initializer_list<Field> fields) {
    AsmContext& c = ctx();
    if (c.binout.discarding()) return;
    if (c.collectWords) c.wordHead = Pack(fields, &c.wordHeadBits);
    char line[kMaxLine];
    ctx().binout.write(line, Render(line, fields, {}));
}

}  // namespace layout

}  // namespace vesk
