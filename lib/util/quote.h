// How much of a text a message may repeat, and how it shows the text's bytes.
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

// A text for a message: every control character (and DEL) shown as \n, \t
// or \xHH (a tab kept as it is with keepTabs), so that no byte of a file
// name or of a source's text can move a terminal's cursor, change its
// colours or start a line that looks like a message of its own. Other
// bytes, UTF-8 included, stand as they are.
std::string Printable(std::string_view text, bool keepTabs = false);

// The bytes of an item as a C-like string in double quotes: \" and \\, and
// \xHH for every byte outside 0x20..0x7E (a line feed and a tab too).
std::string CString(std::string_view bytes);

}  // namespace vesk::util
