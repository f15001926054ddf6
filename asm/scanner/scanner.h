// The scanner: cuts the source into tokens for the parser, one per call, and
// keeps the location fields (LineBuf, TokPos, LineNo) of the current input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/location.h"

namespace vesk {

// The next token: a token code (258 and up), a single character's code, or 0
// when the input of the pass has ended. Its value is left in ctx().scan.ival or
// ctx().scan.text, the location just after it in ctx().scan.loc.
int yylex();

// Makes the main source file the scanner's input (yyin), read from its start
// at the start of a line, with everything buffered before discarded. Returns
// false if the file cannot be opened, with *error set to the reason when
// error is given (an errno value or vesk::kNotRegularFile).
bool yyopen(const std::string& name, int* error = nullptr);

// The value of the hexadecimal digits after a "$" (only the last eight count);
// a lower-case digit stops the run with "Not at hex number\n".
int hextodec(std::string_view digits);

// The label's definition that stands at p in column 1, the input ending at
// end: a name, or "." and a name that does not begin with the letters of
// the data word, then ":". Its length with the colon; 0 for none.
std::size_t LineHeadLabelAt(const char* p, const char* end);

// The word that stands at p in column 1 and says what the line holds, the
// input ending at end: a directive's word (DIRECTIVE, its kind in *kind),
// "#INCLUDE", "#DEFINE", "#HUFFTABLE" or "#SET ADDRESS" with the spaces in
// it (INCLUDE, DEFINE, HUFFTABLE, SETADR); *len is its length. 0 for none.
// A label's definition at p (LineHeadLabelAt) wins over it.
int LineHeadWordAt(const char* p, const char* end, std::size_t* len, int* kind);

// The file name that stands at p after "#INCLUDE" and its blanks, the input
// ending at end: one or more characters other than space, tab, newline and
// NUL (";" among them), where a ";" that stands first begins a comment
// instead. Its length; 0 for none. What follows the name on its line is read
// as after a statement's end: a ";" begins a comment, any other character
// stands alone.
std::size_t IncludeNameAt(const char* p, const char* end);

// Suspends the current input and continues with the named include file
// (".asm" is added). Ends the run if it is nested too deeply or cannot be opened.
void startnewfile(const std::string& name);

// The location the scanner has reached in the current input.
Loc CurrentLoc();

// The stage has made another input current at the start of a line (an
// expansion begun, or the input an expansion ended in): the scanner goes
// into that line now, as it does after the newline that ends a line.
void EnterLine();

// Ends the run for a failure of the scanner itself (read error, memory).
[[noreturn]] void ScannerFailure(const std::string& what);

}  // namespace vesk
