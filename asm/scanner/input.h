// Reading a source file in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scanner/state.h"

// Opens the file as a fresh input (nothing read yet, at the start of a
// line), to be read from the byte at `offset` on, in blocks of at least
// `bufferBytes`.
bool OpenInput(Input& in, const std::string& name, std::uint64_t offset = 0,
               std::size_t bufferBytes = 0);
void CloseInput(Input& in);
// Goes on reading the open input from the byte at `offset`, as if freshly
// opened, into a buffer of at least `bufferBytes`.
bool RewindInput(Input& in, std::uint64_t offset, std::size_t bufferBytes = 0);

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
