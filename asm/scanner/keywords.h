// The words of a statement that are not label references: instruction
// keywords, special register names and operator words, matched in any case.
#pragma once

#include <string_view>

struct Keyword {
    int token;  // token code
    int value;  // operator code of an OPERATOR word, else 0
};

// The keyword that the whole run of label characters `word` spells, in any
// letter case, or nullptr. Only words of a statement (not of a data word).
const Keyword* FindStatementWord(std::string_view word);
