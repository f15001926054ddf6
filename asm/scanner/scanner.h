// The scanner: cuts the source into tokens for the parser, one per call, and
// keeps the location fields (LineBuf, TokPos, LineNo) of the current input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/location.h"

// The next token: a token code (258 and up), a single character's code, or 0
// when the input of the pass has ended. Its value is left in ctx().scan.ival or
// ctx().scan.text, the location just after it in ctx().scan.loc.
int yylex();

// Makes the main source file the scanner's input (yyin), read from its start
// at the start of a line, with everything buffered before discarded. Returns
// false if the file cannot be opened.
bool yyopen(const std::string& name);

// The value of the hexadecimal digits after a "$" (only the last eight count);
// a lower-case digit stops the run with "Not at hex number\n".
int hextodec(std::string_view digits);

// Suspends the current input and continues with the named include file
// (".asm" is added). Ends the run if it is nested too deeply or cannot be opened.
void startnewfile(const std::string& name);

// ---- chunks of the main file
//
// The main file can be scanned a chunk at a time: from a line start, with
// the line starts from some offset on marked (ScanState::mark), so that the
// parser can end the chunk at one.

// Makes the main file the input from the byte at `offset` on, read as the
// start of a line with the line count `lineNo`, in blocks of at least
// `bufferBytes`. False if it cannot be opened.
bool StartMainAt(const std::string& name, std::uint64_t offset, int lineNo,
                 std::size_t bufferBytes = 0);
// Consumes the main file up to and including the next newline, without
// counting it; false if the file ends, or the line start after it would
// not stand before the offset `before`.
bool SkipRestOfLine(std::uint64_t before);
// Marks every line start of the main file at `offset` or later, from now on.
void MarkLineStartsFrom(std::uint64_t offset);
// Marks the line start the main file's scanner stands at.
void MarkHere();

// The location the scanner has reached in the current input.
Loc CurrentLoc();

// Ends the process for a failure of the scanner itself (read error, memory).
[[noreturn]] void ScannerFailure(const std::string& what);
