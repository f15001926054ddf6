// Where a token ended: what every report shows.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Where an expansion came from: the call of a macro (or the #REPEAT line)
// that made it, in the input the call stood in, and that input's own
// origin (null: a file). Made once per expansion, never changed, and shared
// by every level, line copy and report that stands in the expansion, so an
// expansion inside another costs one node, not a copy of the calls before.
struct Origin {
    const std::string* name = nullptr;  // the macro's name, or "#REPEAT"
    const std::string* file = nullptr;
    int fileId = 0;
    int line = 0;          // 1-based
    int column = 0;        // TokPos after the call's name: under its last character
    int editorColumn = 0;  // the same place as an editor counts it (EditorColumn)
    std::shared_ptr<const Origin> outer;
    int depth = 1;  // the calls that led here, this one included

    Origin() = default;
    Origin(const std::string* n, const std::string* f, int id, int l, int c, int e)
        : name(n), file(f), fileId(id), line(l), column(c), editorColumn(e) {}
    // The same call, made from inside the expansion `in` (null: a file).
    Origin(const Origin& call, std::shared_ptr<const Origin> in)
        : Origin(call.name, call.file, call.fileId, call.line, call.column, call.editorColumn) {
        depth = in ? in->depth + 1 : 1;
        outer = std::move(in);
    }
};
using OriginRef = std::shared_ptr<const Origin>;

// Calls f on each call that led to `origin`, outermost first.
template <class F>
void ForEachCall(const Origin* origin, F f) {
    if (!origin) return;
    std::vector<const Origin*> calls(static_cast<std::size_t>(origin->depth));
    std::size_t n = calls.size();
    for (const Origin* o = origin; o && n > 0; o = o->outer.get()) calls[--n] = o;
    for (std::size_t k = n; k < calls.size(); ++k) f(*calls[k]);
}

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
    // Inside a macro expansion or a repetition: where it came from; a
    // report prints a detail line for each call, outermost first.
    const OriginRef* origin = nullptr;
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

// A place as a report names it: the line it shows, carried as its own text,
// where that line is from, and the place on it. A token's Loc gives one; a
// report at a directive's earlier line (or at a line shown otherwise than
// it was read) gives the text it shows with the line's own file and origin.
struct TextPlace {
    std::string_view text;              // the line shown (up to its newline or NUL)
    const std::string* file = nullptr;  // the name after "In file: "
    int fileId = -1;                    // as vesk::Place::fileId
    const Origin* origin = nullptr;     // inside an expansion: its call
    const WrittenBody* written = nullptr;
    int lineNo = 0;  // LineNo
    int tokPos = 0;  // TokPos

    TextPlace() = default;
    TextPlace(std::string_view t, const std::string* f, int id, const Origin* o, int n, int p)
        : text(t), file(f), fileId(id), origin(o), lineNo(n), tokPos(p) {}
    // Where a token ended, with the line its copy holds now.
    TextPlace(const Loc& at) : lineNo(at.lineNo), tokPos(at.tokPos) {
        const LineCopy* l = at.line;
        if (!l) return;
        text = l->text();
        file = l->file;
        if (l->fileId) fileId = *l->fileId;
        if (l->origin) origin = l->origin->get();
        written = l->written;
    }
};

}  // namespace vesk
