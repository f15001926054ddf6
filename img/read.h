// The readers of --from: a foreign file back to the words of an image.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats.h"

namespace img {

// The file is not in the format: what is wrong, and where (line 0: the file
// as a whole).
struct BadInput {
    uint64_t line;
    std::string what;
};
// The file could not be read.
struct ReadFailed {
    int error_number;
};

// What a file holds: the words up to the last one it gives, and the length
// of the memory it describes (a MIF's DEPTH; otherwise that of the words).
struct Loaded {
    std::vector<uint16_t> words;
    uint64_t length = 0;
};

// The words that the file at fd holds in format f (readable ones only). A
// word at or past limit is an error (the depth of --depth). Addresses that
// the file leaves out get the fill word; where it gives an address twice,
// the later word counts, as in the HDL loaders. Throws BadInput, ReadFailed,
// std::bad_alloc.
Loaded Read(Format f, int fd, uint64_t limit, bool little_endian);
// The same for a file's text in memory.
Loaded Read(Format f, std::string_view text, uint64_t limit, bool little_endian);

}  // namespace img
