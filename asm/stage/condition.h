// Conditions of the directive stage: an expression of the language, or two
// joined by a comparison, read from a directive line's text.
#pragma once

#include <string_view>

#include "core/location.h"

enum class CondMode {
    Early,   // names read in this pass only; any other stops the run
    Late,    // pass 1 of #ASSERT: every name's value; a name defined nowhere is an error
    Syntax,  // pass 0 of #ASSERT: names read 0, only the syntax is checked
};

struct CondResult {
    int value = 0;
    std::size_t end = 0;  // where the reading stopped (the line's end, a comment, or `stopAt`)
    int lastTokPos = 0;   // the column after the last token read
    // A comparison outside parentheses: the values of its two sides and
    // the comparison as written ("==").
    bool compared = false;
    int left = 0, right = 0;
    const char* comparison = "";
};

// Reads the condition in line[from...]. `at` gives the line copy and line
// number of reports; a column of the line is computed from the text. With
// allowComma, a "," outside parentheses ends the condition (a repeat count).
CondResult EvaluateCondition(std::string_view line, std::size_t from, const Loc& at, CondMode mode,
                             bool allowComma = false);

// The column (TokPos) reached after line[0, offset): a tab counts five.
int ColumnAt(std::string_view line, std::size_t offset);

// A fatal report at a column of the directive line.
[[noreturn]] void ErrorAtColumn(const Loc& at, int tokPos, const char* msg);

// The full name a name of a condition or #IFDEF stands for (a local name
// resolved through the scopes, counting only definitions read in this
// pass), and whether it has been read in this pass.
bool NameRead(std::string_view written, std::string* full);
