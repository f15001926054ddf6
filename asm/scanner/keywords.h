// The words of a statement that are not label references: instruction
// keywords, special register names and operator words, matched in any case.
#pragma once

#include <cstddef>
#include <string_view>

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

// A general register's name (G0, G1, R0 to R8), in any letter case.
bool IsRegisterWord(std::string_view word);

// A word no name may be: a keyword, a register, an operator word or a
// directive word, in any letter case.
bool IsReservedWord(std::string_view word);
