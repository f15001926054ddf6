// Reading a source file in large blocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/scanstate.h"

namespace vesk {

// Opens the named file through the run's source files (ctx().files) as a
// fresh input: nothing read yet, at the start of a line. False if it cannot
// be opened, with *error set to the reason (an errno value or
// vesk::kNotRegularFile) when error is given.
bool OpenInput(Input& in, const std::string& name, int* error = nullptr);
void CloseInput(Input& in);
// A level's location at the start of its file: line count 0, an empty line
// copy, column 0.
void StartLevel(Level& lv);

// Called when every byte read so far is consumed: reads the next block.
// Returns false at the end of the file.
bool FillInput(Level& lv);

// Makes sure the buffer holds the rest of the line from the read position up
// to its newline, growing the buffer for long lines; false if the file ends
// first. A line that ends at or before in.lastNl is already whole.
bool FindNewline(Level& lv);

// ---- whole lines, for the directive stage (which reads skipped text, macro
// bodies and repeat bodies without cutting them into tokens)

enum class LineAhead { Line, Unterminated, End };
// At the start of a line of the current input: the line (up to its
// newline, or to a NUL byte in it), not consumed. Unterminated: the file's
// last line has no newline; End: nothing is left.
LineAhead PeekLine(Level& lv, std::string_view* line);
// Consumes the rest of the current line and its newline.
void ConsumeLine(Level& lv);
// Makes a level read `text` (whole lines) as its input.
void OpenTextInput(Input& in, std::string_view text);
// The same for a text of `size` bytes that the caller writes at the
// pointer returned, before anything is read.
char* OpenTextInput(Input& in, std::size_t size);

}  // namespace vesk
