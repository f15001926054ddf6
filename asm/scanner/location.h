// Where a token ended: what every report shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A copy of a source line (LineBuf): the line up to its newline or its first
// NUL byte. While the line stands in the input buffer it is only pointed at;
// before the buffer's bytes change, the line is copied into `kept`.
struct LineCopy {
    const char* start = nullptr;  // the line in the input buffer, if not kept
    std::string kept;

    std::string_view text() const {
        if (!start) return kept;
        // The buffer holds the line's newline, or a NUL after its last byte.
        std::size_t n = 0;
        while (start[n] != '\n' && start[n] != '\0') ++n;
        return std::string_view(start, n);
    }
    void point(const char* at) { start = at; }
    void keep() {
        if (!start) return;
        kept.assign(text());
        start = nullptr;
    }
    void clear() {
        start = nullptr;
        kept.clear();
    }
};

struct Loc {
    const std::string* file = nullptr;  // printed after "In file: "
    const LineCopy* line = nullptr;     // the line copy (LineBuf) the report shows
    int lineNo = 0;                     // LineNo: newlines consumed in this file
    int tokPos = 0;                     // TokPos: column reached, a tab counting five
};
