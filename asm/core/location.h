// Where a token ended: what every report shows.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One level of a macro expansion or a repetition: the macro's name (or
// "#REPEAT") and where it was called, in the calling input.
struct ExpansionCall {
    const std::string* name = nullptr;
    const std::string* file = nullptr;
    int fileId = 0;
    int line = 0;          // 1-based
    int column = 0;        // TokPos after the call's name: under its last character
    int editorColumn = 0;  // the same place as an editor counts it (EditorColumn)
};

// The body an expansion was made from, as written: a report inside the
// expansion shows the line with its arguments in place, and the gnu format
// gives the column of the line as written.
struct WrittenBody {
    const std::vector<std::string>* lines = nullptr;  // null: no expansion
    int firstLine = 0;                                // the LineNo of its first line
    std::vector<std::string> names;                   // the parameters (a counter)
    std::vector<std::string> values;                  // what replaced each
    // What holds `lines` while a report may still name the expansion (a
    // repetition's body, which ends with its last round).
    std::shared_ptr<const void> owner;
};

// A copy of a source line (LineBuf): the line up to its newline or its first
// NUL byte. While the line stands in the input buffer it is only pointed at;
// before the buffer's bytes change, the line is copied into `kept`.
struct LineCopy {
    const char* start = nullptr;  // the line in the input buffer, if not kept
    std::string kept;
    const std::string* file = nullptr;  // the name of the file it is from
    const int* fileId = nullptr;        // and its number in the pass (vesk::Place::fileId)
    // Inside a macro expansion or a repetition: its levels, outermost
    // first; a report prints a detail line for each before it.
    const std::vector<ExpansionCall>* chain = nullptr;
    const WrittenBody* written = nullptr;

    std::string_view text() const {
        if (!start) return kept;
        // The buffer holds the line's newline, or a NUL after its last byte.
        return std::string_view(start, std::strcspn(start, "\n"));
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

// Copied for every token: the line copy (with the file name the report
// prints after "In file: "), then the two numbers.
struct Loc {
    const LineCopy* line = nullptr;  // the line copy (LineBuf) the report shows
    int lineNo = 0;                  // LineNo: newlines consumed in this file
    int tokPos = 0;                  // TokPos: column reached, a tab counting five

    Loc() = default;
    Loc(const LineCopy* l, int n, int t) : line(l), lineNo(n), tokPos(t) {}
    // Copied a field at a time: the scanner stores a token's location so
    // just before the parser copies it, and one wider load of what several
    // stores wrote has to wait until they reach the cache.
    Loc(const Loc& o) : line(o.line), lineNo(o.lineNo), tokPos(o.tokPos) {}
    Loc& operator=(const Loc& o) {
        line = o.line;
        lineNo = o.lineNo;
        tokPos = o.tokPos;
        return *this;
    }
};

}  // namespace vesk
