#include "scanner/keywords.h"

#include <array>
#include <cstddef>

#include "parser/tokens.h"

namespace {

struct Entry {
    std::string_view text;  // upper case
    Keyword kw;
};

constexpr std::array kWords = {
    // instruction keywords
    Entry{"MEM", {MEMOP, 0}},         Entry{"LCALL", {LCALL, 0}},
    Entry{"PUSH", {PUSH, 0}},         Entry{"JUMPLZ", {JUMPLZ, 0}},
    Entry{"MASK", {MASK, 0}},         Entry{"JUMPNZ", {JUMPNZ, 0}},
    Entry{"POP", {POP, 0}},           Entry{"POPFIFO", {POPFIFO, 0}},
    Entry{"NOP", {NOP, 0}},           Entry{"READFIFO", {READFIFO, 0}},
    Entry{"RESETFIFO", {RESETFIFO, 0}}, Entry{"SHIFTFIFO", {SHIFTFIFO, 0}},
    Entry{"JUMP", {JUMP, 0}},         Entry{"RTN", {RTN, 0}},
    Entry{"CALL", {CALL, 0}},         Entry{"ENDNODE", {NODEEND, 0}},
    Entry{"RTI", {RTI, 0}},           Entry{"JUMPNODE", {NODEJUMP, 0}},
    // special registers
    Entry{"SP", {SP, 0}},             Entry{"SR", {SR, 0}},
    Entry{"PC", {PC, 0}},             Entry{"BS", {BS, 0}},
    Entry{"FIFO", {FIFO, 0}},
    // operator words
    Entry{"AND", {OPERATOR, OP_AND}}, Entry{"OR", {OPERATOR, OP_OR}},
    Entry{"XOR", {OPERATOR, OP_XOR}}, Entry{"<<", {OPERATOR, OP_SHL}},
    Entry{">>", {OPERATOR, OP_SHR}},  Entry{"ADD", {OPERATOR, OP_ADD}},
    Entry{"SUB", {OPERATOR, OP_SUB}},
};

constexpr std::size_t kMaxLen = 9;

// Open-addressed table over the upper-cased text, built at compile time.
constexpr std::size_t kSlots = 128;

constexpr std::size_t HashWord(std::string_view s) {
    std::size_t h = s.size() * 31;
    for (char c : s) h = h * 131 + static_cast<unsigned char>(c);
    return h;
}

constexpr std::array<signed char, kSlots> MakeSlots() {
    std::array<signed char, kSlots> slots{};
    for (auto& s : slots) s = -1;
    for (std::size_t i = 0; i < kWords.size(); ++i) {
        std::size_t h = HashWord(kWords[i].text) % kSlots;
        while (slots[h] >= 0) h = (h + 1) % kSlots;
        slots[h] = static_cast<signed char>(i);
    }
    return slots;
}

constexpr std::array<signed char, kSlots> kSlotTable = MakeSlots();

}  // namespace

const Keyword* FindStatementWord(std::string_view word) {
    if (word.size() > kMaxLen) return nullptr;
    char up[kMaxLen];
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        up[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    std::string_view key(up, word.size());
    for (std::size_t h = HashWord(key) % kSlots;; h = (h + 1) % kSlots) {
        int i = kSlotTable[h];
        if (i < 0) return nullptr;
        if (kWords[static_cast<std::size_t>(i)].text == key) return &kWords[static_cast<std::size_t>(i)].kw;
    }
}
