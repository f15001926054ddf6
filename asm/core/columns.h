// How a place's column (TokPos) counts a line: a tab five columns, every
// other byte one. The scanner, the reports, the stage and the language
// server all count with these.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

inline constexpr int kTabColumns = 5;

// The columns one byte of a line takes.
constexpr int ColumnsOf(char c) { return c == '\t' ? kTabColumns : 1; }

// The columns a run of bytes takes.
constexpr int ColumnsOf(std::string_view text) {
    int n = 0;
    for (const char c : text) n += ColumnsOf(c);
    return n;
}

// The line as a report copies it: each tab widened to its blanks, so that
// a caret under it stands at the column counted.
inline void AppendTabsExpanded(std::string& out, std::string_view line) {
    for (const char c : line) {
        if (c == '\t')
            out.append(kTabColumns, ' ');
        else
            out += c;
    }
}

}  // namespace vesk
