#include "util/quote.h"

#include <cstdio>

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

namespace {

// Which bytes stand as they are, and how the others are written.
enum class Shown {
    Message,      // controls and DEL escaped, \n and \t by name
    MessageTabs,  // the same with a tab kept
    CString,      // only 0x20..0x7E kept, " and \ escaped, the rest as \xHH
};

void AppendEscaped(std::string& out, std::string_view text, Shown shown) {
    out.reserve(out.size() + text.size());
    const bool c = shown == Shown::CString;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        const bool control = b < 0x20 || b == 0x7F;
        if (c && (ch == '"' || ch == '\\')) {
            out += '\\';
            out += ch;
        } else if (c ? b >= 0x20 && b < 0x7F
                     : !control || (shown == Shown::MessageTabs && ch == '\t')) {
            out += ch;
        } else if (!c && ch == '\n') {
            out += "\\n";
        } else if (!c && ch == '\t') {
            out += "\\t";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        }
    }
}

}  // namespace

std::string Printable(std::string_view text, bool keepTabs) {
    std::string out;
    AppendEscaped(out, text, keepTabs ? Shown::MessageTabs : Shown::Message);
    return out;
}

std::string CString(std::string_view bytes) {
    std::string out = "\"";
    AppendEscaped(out, bytes, Shown::CString);
    out += '"';
    return out;
}

}  // namespace vesk::util
