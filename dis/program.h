// A whole image back to a source text that assembles to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "image/reader.h"

namespace dis {

using image::Image;

// Words from..to (inclusive) that are a Huffman table or data, not code.
struct Range {
    int64_t from = 0;
    int64_t to = 0;
    bool table = false;
    std::string text;  // the option as given, for messages
};

// The assembler stops at its 1024th symbol.
constexpr size_t kMaxLabels = 1023;

// Where the source text goes, a block at a time; false when it could not take
// it.
using Output = std::function<bool(std::string_view)>;

// A name the user gave an address (a label of the source map).
struct UserName {
    int64_t address = 0;
    std::string name;
};

// Whether name reads back as a label name in a statement's operand and at
// the start of a line: label characters only (printable or above 127), not
// beginning with '#', not all digits, and not a keyword, register or
// operator word in any letter case.
bool UsableName(std::string_view name);

// Writes the source text to out. Ranges must not overlap; parts beyond the
// image are ignored. Notes for the user (a long call inside a range) are added
// to warnings before any text is written. A label that would be L_xxxx takes
// the first of names at its address that reads back as itself (UsableName,
// and no other label's L_xxxx); the others keep L_xxxx. Returns false when out
// failed.
bool Disassemble(const Image& image, const std::vector<Range>& ranges, std::string_view title,
                 std::vector<std::string>& warnings, const Output& out,
                 const std::vector<UserName>& names = {});

}  // namespace dis
