// The assembler's reports, and how a run ends.
//
// One shape for every error and warning (FormatReport builds it):
//
//   In file: <name>
//
//   Error line <n>: <message>
//   <the source line, each tab widened to five blanks>
//   <TokPos - 1 blanks>^
//
// A fatal report ends the run: the outputs are flushed and closed, and
// RunEnded unwinds to the run's entry point (vesk::Assemble), which returns
// its status. That throw is the only exception the assembler uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/listener.h"
#include "core/location.h"
#include "util/quote.h"

namespace vesk {

// Thrown once, where the run ends early; caught only by the entry point.
struct RunEnded {
    int status;
};

// Reports at the place an action or a parser step names (a token's Loc),
// or at a place that carries its own text. An error ends the run.
[[noreturn]] void yyerror_at(const TextPlace& at, const char* msg);
int yywarning_at(const TextPlace& at, const char* msg);
// The same at a token's Loc (made a TextPlace only when reported, so that a
// caller passes no more than the Loc).
[[noreturn]] void yyerror_at(const Loc& loc, const char* msg);
int yywarning_at(const Loc& loc, const char* msg);

// What a report says beyond the design's text, in the gnu format and to a
// listener (vesk::Report::named); the default format prints the design's.
// `tokPos`, where not 0, is the column the gnu format names in place of
// the caret's (the start of a word rather than its last character).
struct Named {
    std::string text;
    int tokPos = 0;
};
// Whether anyone would read a Named text: the gnu format, or a listener.
bool NamedWanted();
[[noreturn]] void yyerror_at(const TextPlace& at, const char* msg, const Named& named);
int yywarning_at(const TextPlace& at, const char* msg, const Named& named);
[[noreturn]] void yyerror_at(const Loc& loc, const char* msg, const Named& named);
int yywarning_at(const Loc& loc, const char* msg, const Named& named);

// The entries used inside statement actions: they report at the location of
// the action being run (ctx().actionLoc).
[[noreturn]] void yyerror(const char* msg);
[[noreturn]] void oerror(const char* msg);
int yywarning(const char* msg);

// The detail line some checks print before their report (printf-like).
[[gnu::format(printf, 1, 2)]] void ReportDetail(const char* fmt, ...);

// A one-line message of start-up, change-over or the end ("Too few
// arguments\n", with its newline): printed on standard error and told to
// the listener as an error without a place.
void Message(const std::string& line);

// Flushes and closes both outputs; a failed write is reported and ends the
// run with status 1.
void CloseOutputs();

// Ends the run with the status: closes both outputs first (see CloseOutputs).
[[noreturn]] void AsmExit(int status);

// Reports a failed write of an output file and ends the run with status 1.
[[noreturn]] void OutputWriteFailed(const char* name);

// Where a location stands, as a listener is told.
vesk::Place PlaceOf(const TextPlace& at);
vesk::Place PlaceOf(const Loc& at);
// The calls that led to a place of an expansion, outermost first, as a
// listener is told them: each call's place, and (where asked) its name.
void CallPlaces(const Origin* origin, std::vector<vesk::Place>* places,
                std::vector<std::string_view>* names = nullptr);

// Builds the report text (without printing).
std::string FormatReport(const TextPlace& at, const char* kind, const char* msg);

// A detail line held back in the gnu format, to follow its report as a
// note: at the report's own place, or (an expansion level) at the call's,
// "FILE:LINE:COLUMN".
struct HeldDetail {
    std::string text;
    std::string place;  // empty: the report's place
};

// The gnu format: "FILE:LINE:COLUMN: error: MESSAGE" (or "warning:"), then
// each detail line as "FILE:LINE:COLUMN: note: DETAIL", optionally coloured.
std::string FormatGnuReport(const TextPlace& at, const std::string& file, bool error,
                            const char* msg, const std::vector<HeldDetail>& notes, bool color);

// The column the gnu format shows for a place: EditorColumn on the line as
// written, also inside an expansion (where the line shown has its
// arguments in place).
int GnuColumn(const TextPlace& at);
// The TokPos of the same place on the line as written.
int WrittenTokPos(const TextPlace& at);

// The column an editor shows for a TokPos: 1-based, one for every
// character of the line (a UTF-8 sequence is one), a tab included.
int EditorColumn(std::string_view line, int tokPos);

// A text for a message, its control characters escaped.
using util::Printable;

}  // namespace vesk
