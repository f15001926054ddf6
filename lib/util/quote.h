// How much of a text a message may repeat.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::util {

// The most bytes of a line, a value or a name that a message repeats: any
// path name fits.
constexpr std::size_t kQuotedMax = 4096;

// The text as a message repeats it: whole when it has at most kQuotedMax
// bytes, else its first bytes (not cutting a UTF-8 character) and "...".
std::string Quoted(std::string_view text);

}  // namespace vesk::util
