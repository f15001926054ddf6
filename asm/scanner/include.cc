// Source files: block reading, include levels and their start.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/diagnostics.h"
#include "parser/context.h"
#include "scanner/input.h"
#include "scanner/scanner.h"

namespace {

constexpr std::size_t kInitialBuffer = 64 * 1024;

// A worker stops reading when the run has ended.
void StopIfCancelled() {
    const Ahead* a = ctx().ahead;
    if (a && a->cancelled && a->cancelled->load(std::memory_order_relaxed)) throw ChunkAbandoned{};
}

// Reads into the free space after in.end, keeping kInputSlack bytes: the
// NUL after the last byte read, and room for an eight-byte read at any byte
// before it. Returns the number of bytes read.
std::size_t ReadMore(Level& lv) {
    StopIfCancelled();
    Input& in = lv.in;
    for (;;) {
        ssize_t n = ::read(in.fd, in.buf.data() + in.end, in.buf.size() - in.end - kInputSlack);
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

bool OpenInput(Input& in, const std::string& name, std::uint64_t offset,
               std::size_t bufferBytes) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    in.fd = fd;
    if (!RewindInput(in, offset, bufferBytes)) {
        CloseInput(in);
        return false;
    }
    return true;
}

bool RewindInput(Input& in, std::uint64_t offset, std::size_t bufferBytes) {
    if (::lseek(in.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    in.base = offset;
    in.markFrom = Input::kNoMark;
    in.rebase();
    if (bufferBytes < kInitialBuffer) bufferBytes = kInitialBuffer;
    if (in.buf.size() < bufferBytes) in.buf.resize(bufferBytes);
    in.pos = in.end = 0;
    in.buf[0] = '\0';
    in.lastNl = Input::kNone;
    in.eof = false;
    in.atLineStart = true;
    return true;
}

void CloseInput(Input& in) {
    if (in.fd >= 0) ::close(in.fd);
    in.fd = -1;
    in.pos = in.end = 0;
    in.lastNl = Input::kNone;
    in.eof = true;
}

bool FillInput(Level& lv) {
    Input& in = lv.in;
    if (in.eof) return false;
    lv.keepLines();
    in.base += in.end;
    in.rebase();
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
            in.base += in.pos;
            in.rebase();
            std::memmove(in.buf.data(), in.buf.data() + in.pos, rest);
            in.pos = 0;
            in.end = rest;
            in.buf[in.end] = '\0';
        }
        if (in.end + kInputSlack == in.buf.size()) {
            // Memory running out here ends the run (the new-handler).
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
}
