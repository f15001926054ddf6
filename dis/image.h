// The image file: one line of sixteen "0"/"1" characters per word, the second
// word of a long call after twenty blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dis {

// The long call's first word; the only word an indented line may follow.
constexpr uint16_t kLongCallWord = 0xFE40;

struct Image {
    std::vector<uint16_t> words;
    std::vector<bool> second;  // the word stood on a twenty-blank line
};

// Reads the text of an image. On a malformed line returns false and sets
// error to "line N: what is wrong".
bool ParseImage(std::string_view text, Image& image, std::string& error);

}  // namespace dis
