#include "scanner/keywords.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/registers.h"
#include "core/tokens.h"
#include "scanner/directives.h"

namespace {

struct Entry {
    std::string_view text;  // upper case
    Keyword kw;
};

constexpr std::array kFixedWords = {
    // instruction keywords
    Entry{"MEM", {MEMOP, 0}},
    Entry{"LCALL", {LCALL, 0}},
    Entry{"PUSH", {PUSH, 0}},
    Entry{"JUMPLZ", {JUMPLZ, 0}},
    Entry{"MASK", {MASK, 0}},
    Entry{"JUMPNZ", {JUMPNZ, 0}},
    Entry{"POP", {POP, 0}},
    Entry{"POPFIFO", {POPFIFO, 0}},
    Entry{"NOP", {NOP, 0}},
    Entry{"READFIFO", {READFIFO, 0}},
    Entry{"RESETFIFO", {RESETFIFO, 0}},
    Entry{"SHIFTFIFO", {SHIFTFIFO, 0}},
    Entry{"JUMP", {JUMP, 0}},
    Entry{"RTN", {RTN, 0}},
    Entry{"CALL", {CALL, 0}},
    Entry{"ENDNODE", {NODEEND, 0}},
    Entry{"RTI", {RTI, 0}},
    Entry{"JUMPNODE", {NODEJUMP, 0}},
    // operator words
    Entry{"AND", {OPERATOR, OP_AND}},
    Entry{"OR", {OPERATOR, OP_OR}},
    Entry{"XOR", {OPERATOR, OP_XOR}},
    Entry{"<<", {OPERATOR, OP_SHL}},
    Entry{">>", {OPERATOR, OP_SHR}},
    Entry{"ADD", {OPERATOR, OP_ADD}},
    Entry{"SUB", {OPERATOR, OP_SUB}},
};

// The fixed words, then every register that is not a general register (the
// value is the register's number).
constexpr std::size_t CountNamedRegisters() {
    std::size_t n = 0;
    for (const Register& r : kRegisters)
        if (r.token != REG) ++n;
    return n;
}

constexpr auto kWords = [] {
    std::array<Entry, kFixedWords.size() + CountNamedRegisters()> words{};
    std::size_t n = 0;
    for (const Entry& e : kFixedWords) words[n++] = e;
    for (const Register& r : kRegisters)
        if (r.token != REG) words[n++] = Entry{r.name, {r.token, r.number}};
    return words;
}();

constexpr std::size_t kMaxLen = 9;

// A word is looked up by a key that packs its first eight upper-cased bytes
// and its length into one integer; the ninth byte of the two nine-letter
// words is kept beside it. An open-addressed table built at compile time
// maps the key to the word, so a lookup is one hash and one compare.
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr std::uint64_t Key(std::string_view word) {
    std::uint64_t k = static_cast<std::uint64_t>(word.size()) << 59;
    for (std::size_t i = 0; i < word.size() && i < 8; ++i)
        k ^= static_cast<std::uint64_t>(static_cast<unsigned char>(Upper(word[i]))) << (8 * i);
    return k;
}

constexpr char Ninth(std::string_view word) { return word.size() > 8 ? Upper(word[8]) : '\0'; }

constexpr std::size_t kSlots = 128;

constexpr std::size_t Slot(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 57);
}

struct Slots {
    std::array<std::uint64_t, kSlots> key{};
    std::array<char, kSlots> ninth{};
    std::array<signed char, kSlots> word{};
};

constexpr Slots MakeSlots() {
    Slots t;
    for (auto& w : t.word) w = -1;
    for (std::size_t i = 0; i < kWords.size(); ++i) {
        std::uint64_t k = Key(kWords[i].text);
        std::size_t h = Slot(k);
        while (t.word[h] >= 0) h = (h + 1) % kSlots;
        t.key[h] = k;
        t.ninth[h] = Ninth(kWords[i].text);
        t.word[h] = static_cast<signed char>(i);
    }
    return t;
}

constexpr Slots kSlotTable = MakeSlots();

}  // namespace

namespace {

const Keyword* Lookup(std::uint64_t k, char ninth) {
    for (std::size_t h = Slot(k);; h = (h + 1) % kSlots) {
        int i = kSlotTable.word[h];
        if (i < 0) return nullptr;
        if (kSlotTable.key[h] == k && kSlotTable.ninth[h] == ninth)
            return &kWords[static_cast<std::size_t>(i)].kw;
    }
}

// Key() of the first `len` bytes of the eight at p, upper-cased all at once.
std::uint64_t KeyAt(const char* p, std::size_t len) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    if (len < 8) x &= (std::uint64_t{1} << (8 * len)) - 1;
    // 'a' to 'z' (and only those: bytes above 127 keep their high bit)
    // lose the bit that makes them lower case.
    const std::uint64_t low7 = x & (kOnes * 0x7F);
    const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
    const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
    const std::uint64_t lower = atLeastA & ~aboveZ & ~x & (kOnes * 0x80);
    return (x ^ (lower >> 2)) ^ (static_cast<std::uint64_t>(len) << 59);
}

}  // namespace

const Keyword* FindStatementWord(std::string_view word) {
    if (word.size() > kMaxLen || word.size() < 2) return nullptr;
    return Lookup(Key(word), Ninth(word));
}

const Keyword* FindStatementWordAt(const char* p, std::size_t len) {
    if (len > kMaxLen || len < 2) return nullptr;
    return Lookup(KeyAt(p, len), len > 8 ? Upper(p[8]) : '\0');
}

bool IsRegisterWord(std::string_view w) {
    return w.size() == 2 && GeneralRegisterNumber(w[0], w[1]) >= 0;
}

bool IsAnyRegisterWord(std::string_view w) {
    if (IsRegisterWord(w)) return true;
    const Keyword* kw = FindStatementWord(w);
    if (!kw) return false;
    for (const Register& r : kRegisters)
        if (r.token != REG && r.token == kw->token) return true;
    return false;
}

bool IsReservedWord(std::string_view w) {
    if (IsRegisterWord(w) || FindStatementWord(w)) return true;
    std::size_t len = 0;
    return DirectiveWordAt(w.data(), w.data() + w.size(), &len) != kDirNone;
}
