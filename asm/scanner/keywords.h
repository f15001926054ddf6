// The words of a statement that are not label references: instruction
// keywords, special register names and operator words, matched in any case.
#pragma once

#include <cstddef>
#include <string_view>

// The reserved words include the directives' words.
#include "scanner/directives.h"

namespace vesk {

// The keyword of a data word, in any letter case; a local name may not
// begin with its letters (".WORDX" is ".WORD X").
inline constexpr std::string_view kDataWord = ".WORD";

struct Keyword {
    int token;  // token code
    int value;  // operator code of an OPERATOR word, a register's number, else 0
};

// The keyword that the whole run of label characters `word` spells, in any
// letter case, or nullptr. Only words of a statement (not of a data word).
const Keyword* FindStatementWord(std::string_view word);

// The same for the run of `len` bytes at p, where eight bytes may be read at
// p whatever `len` is (the input buffer keeps room after its last byte).
const Keyword* FindStatementWordAt(const char* p, std::size_t len);

// The number of the general register that a letter and a digit spell (G0
// 0, G1 1, R0 2 to R8 10), in any letter case; -1 for none. R8 is a name of
// the increment forms only.
constexpr int GeneralRegisterNumber(char letter, char digit) {
    if (letter == 'G' || letter == 'g') return digit == '0' || digit == '1' ? digit - '0' : -1;
    if (letter == 'R' || letter == 'r') return digit >= '0' && digit <= '8' ? digit - '0' + 2 : -1;
    return -1;
}

// A general register's name (G0, G1, R0 to R8), in any letter case.
bool IsRegisterWord(std::string_view word);

// Any register's name: a general one, or BS, SR, PC, SP, FIFO.
bool IsAnyRegisterWord(std::string_view word);

// A word no name may be: a keyword, a register, an operator word or a
// directive word, in any letter case.
bool IsReservedWord(std::string_view word);

}  // namespace vesk
