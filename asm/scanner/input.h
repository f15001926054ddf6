// Reading a source file in large blocks.
#pragma once

#include <cstddef>
#include <string>

#include "core/scanstate.h"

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
