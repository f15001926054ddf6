// Unsigned decimal numbers as the counts file writes and reads them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

inline void AppendDecimal(std::string& out, std::uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// An unsigned decimal number without sign or leading blanks, the whole of s.
inline bool ParseDecimal(std::string_view s, std::uint64_t& v) {
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}
