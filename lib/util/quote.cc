#include "util/quote.h"

namespace vesk::util {

std::string Quoted(std::string_view text) {
    if (text.size() <= kQuotedMax) return std::string(text);
    std::size_t n = kQuotedMax;
    // Back to the first byte of a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::string out(text.substr(0, n));
    out += "...";
    return out;
}

}  // namespace vesk::util
