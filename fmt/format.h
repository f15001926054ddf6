// The layout of a source: labels in column 1, statements at one
// indentation, comments of statements in one column, the bodies of
// conditionals, macros and repetitions indented by their nesting if asked.
// Only blanks move: a line keeps its number, a word its spelling, and a
// line whose text the listing copies as written (a directive of the second
// set, a macro call) or whose statement the formatter cannot tell is left
// as it stands. Shared by veskfmt and veskls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veskfmt {

struct Options {
    int indent = 0;          // blanks before a statement; 0: one tab
    int tabWidth = 8;        // how far a tab moves, for the comment column
    int commentColumn = 40;  // where a statement's comment starts (0-based)
    int nest = 0;            // blanks more per open #IF, #MACRO or #REPEAT; 0: none
};

// One line as formatted: its 0-based number and its new text (without the
// line feed). Only lines that change are given.
struct LineEdit {
    int line = 0;
    std::string text;
};

// The lines of `source` whose layout changes, in order. A formatted source
// gives none.
std::vector<LineEdit> Format(std::string_view source, const Options& options);

// `source` with the edits of Format made.
std::string Formatted(std::string_view source, const Options& options);

}  // namespace veskfmt
