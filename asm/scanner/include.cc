// Source files: block reading, include levels and their start.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/report.h"
#include "scanner/input.h"
#include "scanner/scanner.h"

namespace vesk {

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

bool OpenInput(Input& in, const std::string& name, int* error) {
    int why = 0;
    AsmContext& c = ctx();
    in.reader = c.files->open(name, &why);
    if (!in.reader) {
        if (error) *error = why;
        return false;
    }
    if (c.recordInputs) {
        c.inputNames.push_back(name);
        dev_t dev;
        ino_t ino;
        if (in.reader->identity(&dev, &ino)) c.inputIds.emplace_back(dev, ino);
    }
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

// Whether a NUL byte stands in [from, in.end): the line it is in ends there
// for the scanner (the NUL is the stray character that stops the run), so
// nothing after it is ever needed.
bool HasNul(const Input& in, std::size_t from) {
    return from < in.end && std::memchr(in.buf.data() + from, '\0', in.end - from) != nullptr;
}

bool FindNewline(Level& lv) {
    Input& in = lv.in;
    if (in.lastNl != Input::kNone && in.lastNl >= in.pos) return true;
    // The line's rest holds a NUL: the buffer holds all the scanner will read
    // of it, however long the line goes on (an endless one included).
    if (HasNul(in, in.pos)) return true;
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
        const std::size_t before = in.end;
        ReadMore(lv);
        if (in.lastNl != Input::kNone || HasNul(in, before)) return true;
    }
}

void StartLevel(Level& lv) {
    lv.lines[0].clear();
    lv.lines[1].clear();
    lv.cur = 0;
    lv.curUsed = false;
    lv.LineNo = 0;
    lv.TokPos = 0;
    lv.origin.reset();
    lv.written.lines = nullptr;
    lv.written.owner.reset();
}

namespace {

bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

// A name spelt one way for comparing: without "." steps and with single
// slashes, so that "a/b.asm", "./a/b.asm", "a//b.asm" and "a/./b.asm" are
// one place. A ".." step stays: after a symbolic link it leads elsewhere.
std::string OnePlace(std::string_view name) {
    std::string place = name.starts_with('/') ? "/" : "";
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view step = name.substr(0, slash);
        name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
        if (step.empty() || step == ".") continue;
        if (!place.empty() && place.back() != '/') place += '/';
        place += step;
    }
    return place;
}

// Opens an include as written; with -I directories, then in the including
// file's directory and in each of them, each place once (the includer's
// directory may be given again, or one directory twice). Returns the name
// opened, or an empty name after the detail lines that say why nothing was.
std::string OpenInclude(Input& in, const std::string& written, const std::string& includer) {
    AsmContext& c = ctx();
    std::vector<std::string> tried{written};
    const bool search = !c.includeDirs.empty() && !written.empty() && written[0] != '/';
    if (search) {
        std::vector<std::string> places{OnePlace(written)};
        auto lookIn = [&](std::string name) {
            std::string place = OnePlace(name);
            if (std::find(places.begin(), places.end(), place) != places.end()) return;
            places.push_back(std::move(place));
            tried.push_back(std::move(name));
        };
        const std::size_t slash = includer.rfind('/');
        if (slash != std::string::npos) lookIn(includer.substr(0, slash + 1) + written);
        for (const std::string& dir : c.includeDirs)
            lookIn(dir.back() == '/' ? dir + written : dir + "/" + written);
    }
    for (const std::string& name : tried) {
        int error = 0;
        if (OpenInput(in, name, &error)) return name;
        if (error == vesk::kNotRegularFile) {
            ReportDetail("Not a regular file: %s\n", Printable(name).c_str());
            return std::string();
        }
        if (!Missing(error)) {
            ReportDetail("Cannot open %s: %s\n", Printable(name).c_str(), std::strerror(error));
            return std::string();
        }
    }
    if (search) {
        std::string where;
        for (const std::string& name : tried) where += (where.empty() ? "" : ", ") + name;
        ReportDetail("Looked for %s\n", Printable(where).c_str());
    }
    return std::string();
}

}  // namespace

void startnewfile(const std::string& name) {
    ScanState& s = ctx().scan;
    if (s.include_stack_ptr > kMaxIncludeDepth - 1) yyerror("Includes nested too deeply");
    // The directive's location: the report of a file that cannot be opened
    // shows the directive's line under the new file's name.
    Loc directive = CurrentLoc();
    const std::string& includer = s.current().currentfilename;
    std::string written = name + ".asm";
    std::string opened = OpenInclude(s.levels[static_cast<std::size_t>(s.include_stack_ptr) + 1].in,
                                     written, includer);
    s.enter(s.include_stack_ptr + 1);
    Level& lv = s.current();
    StartLevel(lv);
    if (opened.empty()) {
        if (vesk::Listener* l = ctx().listener)
            l->includeFailed(ctx().Pass, written, PlaceOf(directive));
        lv.currentfilename = std::move(written);
        // The directive's line, under the name of the file not opened (in
        // no file of the pass and no expansion).
        const TextPlace shown{directive.line ? directive.line->text() : std::string_view(),
                              &lv.currentfilename,
                              -1,
                              nullptr,
                              directive.lineNo,
                              directive.tokPos};
        // The gnu format names the file that holds the directive's line.
        const std::string includerName =
            s.levels[static_cast<std::size_t>(s.include_stack_ptr) - 1].currentfilename;
        ctx().reportFile = &includerName;
        yyerror_at(shown, "Could not open include file");
    }
    lv.currentfilename = std::move(opened);
    lv.fileId = s.nextFileId++;
    if (vesk::Listener* l = ctx().listener)
        l->file(ctx().Pass, lv.currentfilename, PlaceOf(directive));
}

LineAhead PeekLine(Level& lv, std::string_view* line) {
    Input& in = lv.in;
    if (in.pos == in.end && !FillInput(lv)) return LineAhead::End;
    const bool whole = FindNewline(lv);
    const char* b = in.buf.data();
    const char* start = b + in.pos;
    std::size_t n = in.end - in.pos;
    if (const void* nl = std::memchr(start, '\n', n))
        n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
    *line = std::string_view(start, n);
    return whole ? LineAhead::Line : LineAhead::Unterminated;
}

void ConsumeLine(Level& lv) {
    Input& in = lv.in;
    if (in.pos < in.end && in.buf[in.pos] == '\n') {
        // At the line's end already (a statement read up to it).
        in.pos += 1;
        lv.LineNo += 1;
        in.atLineStart = true;
        return;
    }
    for (;;) {
        const char* b = in.buf.data();
        if (const void* nl = std::memchr(b + in.pos, '\n', in.end - in.pos)) {
            in.pos = static_cast<std::size_t>(static_cast<const char*>(nl) - b) + 1;
            lv.LineNo += 1;
            in.atLineStart = true;
            return;
        }
        in.pos = in.end;
        in.atLineStart = false;
        if (!FillInput(lv)) return;
    }
}

char* OpenTextInput(Input& in, std::size_t size) {
    in.reader.reset();
    if (in.buf.size() < size + kInputSlack) in.buf.resize(size + kInputSlack);
    std::memset(in.buf.data() + size, 0, kInputSlack);
    in.pos = 0;
    in.end = size;
    in.lastNl = size == 0 ? Input::kNone : size - 1;
    in.eof = true;
    in.atLineStart = true;
    return in.buf.data();
}

void OpenTextInput(Input& in, std::string_view text) {
    char* to = OpenTextInput(in, text.size());
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
}

}  // namespace vesk
