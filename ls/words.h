// What the editor shows about the language's words: the layout of a machine
// word with its fields, one line on each register, mnemonic and directive,
// and the words that completion offers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/listener.h"

namespace veskls {

// What the assembler tells of a statement's words beyond their bits: data
// words and table nodes share their bits with instructions, and a move
// shares its word with an AND of a register with itself.
using WordForm = vesk::StatementForm;

// The fields of one machine word, as the manual's statement table writes
// them, with their bits and what they hold, in Markdown. `index` is the
// word's place in the statement (the second word of a long call is its
// address).
std::string DescribeWord(unsigned word, WordForm form, std::size_t index);

// One line on a register, mnemonic, operator word or directive (any letter
// case), or "" for any other word.
std::string DescribeKeyword(std::string_view word);

struct Keyword {
    const char* text;
    const char* kind;  // "mnemonic", "register", "directive", "operator"
    const char* line;  // DescribeKeyword's line
};
const std::vector<Keyword>& Keywords();

}  // namespace veskls
