/*
 * Builds reports, prints them and ends the run. An error goes from yyerror_at through AsmExit,
 * which closes both outputs, to ProcessExit, which runs the hooks and exits; a warning returns to
 * its caller. The printing and ending entries check for a worker's context first, so there nothing
 * is printed or closed before the throw. The closing and write-failure paths share closingOutputs,
 * which keeps one from starting the other again.
 */
#include "driver/diagnostics.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parser/context.h"

std::string FormatReport(const Loc& loc, const char* kind, const char* msg) {
    static const std::string kEmpty;
    // A location without a line or file still gives a full report, with those parts empty.
    const std::string& file = loc.line && loc.line->file ? *loc.line->file : kEmpty;
    const std::string_view line = loc.line ? loc.line->text() : std::string_view();

    std::string r;
    r.reserve(file.size() + line.size() * 2 + loc.tokPos + 64);
    r += "In file: ";
    r += file;
    r += "\n\n";
    r += kind;
    r += " line ";
    r += std::to_string(loc.lineNo + 1);
    r += ": ";
    r += msg;
    r += '\n';
    // The copy of the line: every tab is exactly five blanks, as TokPos counts it.
    for (char c : line) {
        if (c == '\t')
            r.append(5, ' ');
        else
            r += c;
    }
    r += '\n';
    // tokPos counts from 1: behind one leading tab it is 6, giving five blanks. The test keeps a
    // tokPos of 0 from turning into a huge count.
    if (loc.tokPos > 1) r.append(static_cast<std::size_t>(loc.tokPos - 1), ' ');
    r += "^\n\n";
    return r;
}

static void WriteStderr(const std::string& s) {
    // Text still buffered by ReportDetail must come out before this unbuffered write.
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

void AbandonIfAhead() {
    if (ctx().ahead) throw ChunkAbandoned{};
}

void ReportDetail(const char* fmt, ...) {
    AbandonIfAhead();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void yyerror_at(const Loc& loc, const char* msg) {
    AbandonIfAhead();
    WriteStderr(FormatReport(loc, "Error", msg));
    AsmExit(1);
}

int yywarning_at(const Loc& loc, const char* msg) {
    AbandonIfAhead();
    WriteStderr(FormatReport(loc, "Warning", msg));
    return 0;
}

void yyerror(const char* msg) { yyerror_at(ctx().actionLoc, msg); }
void oerror(const char* msg) { yyerror_at(ctx().actionLoc, msg); }
int yywarning(const char* msg) { return yywarning_at(ctx().actionLoc, msg); }

static ExitHook exitHook = nullptr;
static StopHook stopHook = nullptr;
static bool closingOutputs = false;

void SetExitHook(ExitHook hook) { exitHook = hook; }
void SetStopHook(StopHook hook) { stopHook = hook; }

void ProcessExit(int status) {
    AbandonIfAhead();
    if (stopHook) stopHook();
    std::fflush(stderr);
    // A hook may throw and another run follow in this process; a flag left set would make its
    // CloseOutputs return at once.
    closingOutputs = false;
    if (exitHook) exitHook(status);
    std::exit(status);
}

// Closes both outputs so that each keeps what was written to it. A failed
// write inside comes back through OutputWriteFailed, which then closes only
// what is left.
static void CloseOutputs() {
    if (closingOutputs) return;
    closingOutputs = true;
    // A failure here does not come back: OutputWriteFailed closes the image itself and ends the
    // run with 1, even under AsmExit(0).
    if (!ctx().symout.close()) OutputWriteFailed(ctx().symout.name().c_str());
    if (!ctx().binout.close()) OutputWriteFailed(ctx().binout.name().c_str());
}

void OutputWriteFailed(const char* name) {
    AbandonIfAhead();
    std::fprintf(stderr, "Could not write output file: %s\n", name);
    if (!closingOutputs) {
        closingOutputs = true;
        ctx().symout.close();
        ctx().binout.close();
    } else {
        // Called from within CloseOutputs: the stream that failed is done;
        // the image may still hold unwritten lines.
        ctx().binout.close();
    }
    ProcessExit(1);
}

void AsmExit(int status) {
    AbandonIfAhead();
    CloseOutputs();
    ProcessExit(status);
}
