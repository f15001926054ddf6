// Source files: block reading, include levels and their start.

#include <cerrno>
#include <cstring>

#include "core/context.h"
#include "core/report.h"
#include "scanner/input.h"
#include "scanner/scanner.h"

namespace {

constexpr std::size_t kInitialBuffer = 64 * 1024;

// Reads into the free space after in.end, keeping kInputSlack bytes: the
// NUL after the last byte read, and room for an eight-byte read at any byte
// before it. Returns the number of bytes read.
std::size_t ReadMore(Level& lv) {
    Input& in = lv.in;
    for (;;) {
        ssize_t n = in.reader->read(in.buf.data() + in.end, in.buf.size() - in.end - kInputSlack);
        if (n > 0) {
            const char* b = in.buf.data();
            for (std::size_t i = in.end + static_cast<std::size_t>(n); i-- > in.end;) {
                if (b[i] == '\n') {
                    in.lastNl = i;
                    break;
                }
            }
            in.end += static_cast<std::size_t>(n);
            in.buf[in.end] = '\0';
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            in.eof = true;
            return 0;
        }
        if (errno == EINTR) continue;
        ScannerFailure("cannot read " + lv.currentfilename + ": " + std::strerror(errno));
    }
}

}  // namespace

bool OpenInput(Input& in, const std::string& name) {
    int error = 0;
    in.reader = ctx().files->open(name, &error);
    if (!in.reader) return false;
    if (in.buf.size() < kInitialBuffer) in.buf.resize(kInitialBuffer);
    in.pos = in.end = 0;
    in.buf[0] = '\0';
    in.lastNl = Input::kNone;
    in.eof = false;
    in.atLineStart = true;
    return true;
}

void CloseInput(Input& in) {
    in.reader.reset();
    in.pos = in.end = 0;
    in.lastNl = Input::kNone;
    in.eof = true;
}

bool FillInput(Level& lv) {
    Input& in = lv.in;
    if (in.eof) return false;
    lv.keepLines();
    in.pos = in.end = 0;
    in.lastNl = Input::kNone;
    return ReadMore(lv) > 0;
}

bool FindNewline(Level& lv) {
    Input& in = lv.in;
    if (in.lastNl != Input::kNone && in.lastNl >= in.pos) return true;
    // No newline after pos yet: the bytes move, the line copies keep theirs.
    lv.keepLines();
    in.lastNl = Input::kNone;
    for (;;) {
        if (in.eof) return false;
        // Move the unread rest to the front and make room for more.
        std::size_t rest = in.end - in.pos;
        if (in.pos > 0) {
            std::memmove(in.buf.data(), in.buf.data() + in.pos, rest);
            in.pos = 0;
            in.end = rest;
            in.buf[in.end] = '\0';
        }
        if (in.end + kInputSlack == in.buf.size()) {
            // Memory running out here ends the run (std::bad_alloc reaches
            // the entry point, which reports it as the scanner's failure).
            in.buf.resize(in.buf.size() * 2);
        }
        // ReadMore notes the last newline of what it reads.
        ReadMore(lv);
        if (in.lastNl != Input::kNone) return true;
    }
}

void StartLevel(Level& lv) {
    lv.lines[0].clear();
    lv.lines[1].clear();
    lv.cur = 0;
    lv.curUsed = false;
    lv.LineNo = 0;
    lv.TokPos = 0;
}

void startnewfile(const std::string& name) {
    ScanState& s = ctx().scan;
    if (s.include_stack_ptr > kMaxIncludeDepth - 1) yyerror("Includes nested too deeply");
    // The directive's location: the report of a file that cannot be opened
    // shows the directive's line under the new file's name.
    Loc directive = CurrentLoc();
    s.enter(s.include_stack_ptr + 1);
    Level& lv = s.current();
    lv.currentfilename = name;
    lv.currentfilename += ".asm";
    StartLevel(lv);
    if (!OpenInput(lv.in, lv.currentfilename)) {
        LineCopy shown;
        if (directive.line) shown.kept.assign(directive.line->text());
        shown.file = &lv.currentfilename;
        directive.line = &shown;
        yyerror_at(directive, "Could not open include file");
    }
    if (vesk::Listener* l = ctx().listener) l->file(ctx().Pass, lv.currentfilename, PlaceOf(directive));
}
