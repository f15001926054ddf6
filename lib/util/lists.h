// Lists of names as the help texts and the messages say them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::util {

// The names as a list that ends with a word: with "or", a choice ("a", "a or
// b", "a, b or c"); with "and", all of them ("a, b and c").
std::string Listed(const std::vector<std::string>& names, std::string_view last);

// The names as a choice: "a", "a or b", "a, b or c".
inline std::string Alternatives(const std::vector<std::string>& names) {
    return Listed(names, "or");
}

// A help text's paragraph: start, then the words of text after it, filled
// into lines of at most width columns (a word longer than that has a line
// of its own), each line after the first indented by indent blanks and
// every line ended by a line feed.
std::string Filled(std::string_view start, std::string_view text, std::size_t indent,
                   std::size_t width);

}  // namespace vesk::util
