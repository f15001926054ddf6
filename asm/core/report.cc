#include "core/report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "core/columns.h"
#include "core/context.h"
#include "util/utf8.h"

namespace vesk {

std::string FormatReport(const TextPlace& at, const char* kind, const char* msg) {
    static const std::string kEmpty;
    const std::string& file = at.file ? *at.file : kEmpty;
    const std::string_view line = at.text;

    std::string r;
    r.reserve(file.size() + line.size() * 2 + at.tokPos + 64);
    r += "In file: ";
    r += Printable(file);
    r += "\n\n";
    r += kind;
    r += " line ";
    r += std::to_string(at.lineNo + 1);
    r += ": ";
    r += msg;
    r += '\n';
    // The copy of the line: every tab is exactly five blanks, as TokPos counts it.
    vesk::AppendTabsExpanded(r, line);
    r += '\n';
    if (at.tokPos > 1) r.append(static_cast<std::size_t>(at.tokPos - 1), ' ');
    r += "^\n\n";
    return r;
}

namespace {

// The bytes of the character that starts at i: a whole UTF-8 sequence, read
// by its shape alone, or one byte where none stands.
std::size_t CharacterBytes(std::string_view s, std::size_t i) {
    return std::max<std::size_t>(1, util::Utf8SequenceLength(s, i, util::Utf8::Lenient));
}

}  // namespace

int EditorColumn(std::string_view line, int tokPos) {
    // TokPos counts bytes (a tab as five); the editor counts characters.
    int shown = 1, column = 1;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t bytes = CharacterBytes(line, i);
        const int width = line[i] == '\t' ? vesk::kTabColumns : static_cast<int>(bytes);
        if (tokPos < shown + width) return column;
        shown += width;
        i += bytes;
        ++column;
    }
    // Past the line's end (the caret after its last character).
    return column + (tokPos > shown ? tokPos - shown : 0);
}

namespace {

// The line as written and the place's TokPos on it.
std::string_view WrittenLine(const TextPlace& at, int* tokPos) {
    std::string_view line = at.text;
    *tokPos = at.tokPos;
    const ScanState& s = ctx().scan;
    if (at.written && s.writtenPlace) s.writtenPlace(at, &line, tokPos);
    return line;
}

}  // namespace

int GnuColumn(const TextPlace& at) {
    int tokPos = 0;
    const std::string_view line = WrittenLine(at, &tokPos);
    return EditorColumn(line, tokPos);
}

int WrittenTokPos(const TextPlace& at) {
    int tokPos = 0;
    WrittenLine(at, &tokPos);
    return tokPos;
}

namespace {

// One line of the gnu format: "FILE:LINE:COLUMN: KIND: TEXT".
void GnuLine(std::string& r, const std::string& where, const char* kind, std::string_view text,
             bool color) {
    // The colours the common compilers use: the place bold, an error red,
    // a warning magenta, a note cyan.
    const char* tint = kind[0] == 'e' ? "\033[1;31m" : kind[0] == 'w' ? "\033[1;35m" : "\033[1;36m";
    if (color) r += "\033[1m";
    r += where;
    r += color ? ":\033[0m " : ": ";
    if (color) r += tint;
    r += kind;
    r += color ? ":\033[0m " : ": ";
    r += text;
    r += '\n';
}

}  // namespace

std::string FormatGnuReport(const TextPlace& at, const std::string& file, bool error,
                            const char* msg, const std::vector<HeldDetail>& notes, bool color) {
    const std::string where =
        Printable(file) + ":" + std::to_string(at.lineNo + 1) + ":" + std::to_string(GnuColumn(at));
    std::string r;
    std::string_view text = msg;
    // A message's own line end is no part of the one line.
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    GnuLine(r, where, error ? "error" : "warning", text, color);
    for (const HeldDetail& note : notes) {
        std::string_view n = note.text;
        while (!n.empty() && n.back() == '\n') n.remove_suffix(1);
        GnuLine(r, note.place.empty() ? where : note.place, "note", n, color);
    }
    return r;
}

vesk::Place PlaceOf(const TextPlace& at) {
    vesk::Place p;
    if (at.file) p.file = *at.file;
    p.line = at.lineNo + 1;
    p.column = at.tokPos;
    p.fileId = at.fileId;
    return p;
}

vesk::Place PlaceOf(const Loc& at) { return PlaceOf(TextPlace(at)); }

void CallPlaces(const Origin* origin, std::vector<vesk::Place>* places,
                std::vector<std::string_view>* names) {
    ForEachCall(origin, [&](const Origin& call) {
        if (names) names->emplace_back(*call.name);
        vesk::Place& p = places->emplace_back();
        p.file = *call.file;
        p.fileId = call.fileId;
        p.line = call.line;
        p.column = call.column;
    });
}

namespace {

void WriteStderr(const std::string& s) {
    if (!ctx().printReports) return;
    std::fflush(stderr);
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        ssize_t w = ::write(2, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

// Tells the listener, if there is one, then prints: the one way out for
// every report and message.
void Emit(vesk::Report r) {
    AsmContext& c = ctx();
    if (c.listener) {
        r.details = std::move(c.details);
        c.listener->report(r);
    }
    c.details.clear();
    c.chainShown = false;
    WriteStderr(r.text);
}

// The detail lines of the expansion levels of a report's place, before
// any other detail line of that report. In the gnu format each stands at
// its call, where an editor's list of errors leads to it.
void ShowChain(const TextPlace& at) {
    AsmContext& c = ctx();
    if (c.chainShown || !at.origin) return;
    c.chainShown = true;
    ForEachCall(at.origin, [&](const Origin& e) {
        if (c.gnuFormat)
            c.detailPlace = Printable(*e.file) + ":" + std::to_string(e.line) + ":" +
                            std::to_string(e.editorColumn);
        ReportDetail("In expansion of %s at %s line %d\n", Printable(*e.name).c_str(),
                     Printable(*e.file).c_str(), e.line);
    });
}

void EmitReport(const TextPlace& loc, vesk::Report::Kind kind, const char* msg,
                const Named* named = nullptr) {
    // Inside an expansion: one detail line per level first.
    ShowChain(loc);
    AsmContext& c = ctx();
    vesk::Report r;
    r.kind = kind;
    if (c.gnuFormat) {
        static const std::string kEmpty;
        const std::string& file = c.reportFile ? *c.reportFile : loc.file ? *loc.file : kEmpty;
        TextPlace at = loc;
        if (named && named->tokPos > 0) at.tokPos = named->tokPos;
        r.text = FormatGnuReport(at, file, kind == vesk::Report::Kind::Error,
                                 named && !named->text.empty() ? named->text.c_str() : msg,
                                 c.heldDetails, c.color);
        c.heldDetails.clear();
    } else {
        r.text = FormatReport(loc, kind == vesk::Report::Kind::Error ? "Error" : "Warning", msg);
    }
    if (ctx().listener) {
        r.message = msg;
        if (named) r.named = named->text;
        r.place = PlaceOf(loc);
        r.writtenColumn = WrittenTokPos(loc);
        CallPlaces(loc.origin, &r.expansion);
        r.lineText = loc.text;
    }
    Emit(std::move(r));
}

}  // namespace

void ReportDetail(const char* fmt, ...) {
    // A check inside an expansion: the expansion levels come first.
    if (!ctx().chainShown) ShowChain(ctx().actionLoc);
    va_list ap;
    va_start(ap, fmt);
    char small[256];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string line;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        line.assign(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        line.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(line.data(), line.size(), fmt, again);
        line.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    va_end(ap);
    AsmContext& c = ctx();
    if (c.gnuFormat)  // printed after the report, as its notes
        c.heldDetails.push_back({line, std::exchange(c.detailPlace, std::string())});
    else if (c.printReports)
        std::fputs(line.c_str(), stderr);
    if (c.listener) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        c.details.push_back(std::move(line));
    }
}

void Message(const std::string& line) {
    vesk::Report r;
    r.text = line;
    // A message has no place: the detail lines held for it come first, as
    // they stand.
    for (auto held = ctx().heldDetails.rbegin(); held != ctx().heldDetails.rend(); ++held)
        r.text.insert(0, held->text);
    ctx().heldDetails.clear();
    if (ctx().listener) {
        r.message = line;
        if (!r.message.empty() && r.message.back() == '\n') r.message.pop_back();
    }
    Emit(std::move(r));
}

void yyerror_at(const TextPlace& loc, const char* msg) {
    EmitReport(loc, vesk::Report::Kind::Error, msg);
    AsmExit(1);
}

int yywarning_at(const TextPlace& loc, const char* msg) {
    EmitReport(loc, vesk::Report::Kind::Warning, msg);
    // --fatal-warnings: the warning ends the run as an error does.
    if (ctx().fatalWarnings) AsmExit(1);
    return 0;
}

bool NamedWanted() { return ctx().gnuFormat || ctx().listener; }

void yyerror_at(const TextPlace& loc, const char* msg, const Named& named) {
    EmitReport(loc, vesk::Report::Kind::Error, msg, &named);
    AsmExit(1);
}

int yywarning_at(const TextPlace& loc, const char* msg, const Named& named) {
    EmitReport(loc, vesk::Report::Kind::Warning, msg, &named);
    if (ctx().fatalWarnings) AsmExit(1);
    return 0;
}

void yyerror_at(const Loc& loc, const char* msg) { yyerror_at(TextPlace(loc), msg); }
int yywarning_at(const Loc& loc, const char* msg) { return yywarning_at(TextPlace(loc), msg); }
void yyerror_at(const Loc& loc, const char* msg, const Named& named) {
    yyerror_at(TextPlace(loc), msg, named);
}
int yywarning_at(const Loc& loc, const char* msg, const Named& named) {
    return yywarning_at(TextPlace(loc), msg, named);
}

void yyerror(const char* msg) { yyerror_at(ctx().actionLoc, msg); }
void oerror(const char* msg) { yyerror_at(ctx().actionLoc, msg); }
int yywarning(const char* msg) { return yywarning_at(ctx().actionLoc, msg); }

// Closes both outputs so that each keeps what was written to it. A failed
// write inside comes back through OutputWriteFailed, which then closes only
// what is left.
void CloseOutputs() {
    AsmContext& c = ctx();
    if (c.closingOutputs) return;
    c.closingOutputs = true;
    if (!c.symout.close()) OutputWriteFailed(c.symout.name().c_str());
    if (!c.binout.close()) OutputWriteFailed(c.binout.name().c_str());
}

void OutputWriteFailed(const char* name) {
    AsmContext& c = ctx();
    Message("Could not write output file: " + Printable(name) + "\n");
    if (!c.closingOutputs) {
        c.closingOutputs = true;
        c.symout.close();
        c.binout.close();
    } else {
        // Called from within CloseOutputs: the stream that failed is done;
        // the image may still hold unwritten lines.
        c.binout.close();
    }
    throw RunEnded{1};
}

void AsmExit(int status) {
    CloseOutputs();
    throw RunEnded{status};
}

}  // namespace vesk
