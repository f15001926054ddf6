/*
 * Turns text with one sixteen-digit binary word per line into two parallel lists, the word values
 * and a flag for each that marks a long call's second word. Each line is checked and converted on
 * its own, then against the words already accepted. The first bad line ends the parse with its
 * number and a reason.
 */
#include "image.h"

#include <cstdio>

namespace dis {
namespace {

constexpr size_t kWordBits = 16;
constexpr size_t kSecondWordIndent = 20;

std::string ShowChar(unsigned char c) {
    char buf[16];
    if (c > 32 && c < 127)
        std::snprintf(buf, sizeof buf, "'%c'", c);
    else if (c == ' ')
        std::snprintf(buf, sizeof buf, "blank");
    else
        std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
    return buf;
}

// What is wrong with one line (without its line feed), or "" when it is a word.
std::string CheckLine(std::string_view line, uint16_t& value, bool& second) {
    size_t blanks = line.find_first_not_of(' ');
    if (blanks == std::string_view::npos) blanks = line.size();
    if (blanks != 0 && blanks != kSecondWordIndent)
        return std::to_string(blanks) +
               " leading blanks; only a long call's second word is indented, by twenty";
    second = blanks == kSecondWordIndent;
    std::string_view bits = line.substr(blanks);
    // Runs before the length check, so a carriage return after sixteen digits is reported as a
    // stray byte in column 17.
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] != '0' && bits[i] != '1')
            return "stray " + ShowChar(bits[i]) + " in column " + std::to_string(blanks + i + 1);
    if (bits.size() != kWordBits) {
        if (bits.empty()) return "empty line; a word has sixteen bits";
        return std::to_string(bits.size()) + " bits; a word has sixteen";
    }
    value = 0;
    // The first digit ends up as the highest bit: 101 goes 1, 2, 5.
    for (char c : bits) value = static_cast<uint16_t>(value << 1 | (c == '1'));
    return "";
}

}  // namespace

// Empty text succeeds with no words; on failure the words before the bad line stay in image.
bool ParseImage(std::string_view text, Image& image, std::string& error) {
    image.words.clear();
    image.second.clear();
    size_t pos = 0;
    for (long line = 1; pos < text.size(); ++line) {
        size_t end = text.find('\n', pos);
        std::string what;
        uint16_t value = 0;
        bool second = false;
        what = CheckLine(text.substr(pos, end == std::string_view::npos ? end : end - pos), value,
                         second);
        if (what.empty() && end == std::string_view::npos) what = "no line feed at the end";
        // second.back() rejects a target that merely equals kLongCallWord.
        if (what.empty() && second &&
            (image.words.empty() || image.second.back() || image.words.back() != kLongCallWord))
            what = "twenty-blank line does not follow a long call's first word";
        if (!what.empty()) {
            error = "line " + std::to_string(line) + ": " + what;
            return false;
        }
        image.words.push_back(value);
        image.second.push_back(second);
        // end is a real position here, since a missing line feed has already returned.
        pos = end + 1;
    }
    return true;
}

}  // namespace dis
