// The assembler's reports: one shape for every error and warning.
//
//   In file: <name>
//
//   Error line <n>: <message>
//   <the source line, each tab widened to five blanks>
//   <TokPos - 1 blanks>^
//
#pragma once

#include "scanner/location.h"

// In a worker thread assembling a chunk ahead of its turn, every entry
// below throws ChunkAbandoned instead: the main thread runs the chunk again
// in turn and reports from there.
//
// In a worker: throws ChunkAbandoned. Elsewhere: nothing.
void AbandonIfAhead();

// Fatal reports at the location an action or a parser step names.
[[noreturn]] void yyerror_at(const Loc& loc, const char* msg);
int yywarning_at(const Loc& loc, const char* msg);

// The entries used inside statement actions: they report at the location of
// the action being run (ctx().actionLoc).
[[noreturn]] void yyerror(const char* msg);
[[noreturn]] void oerror(const char* msg);
int yywarning(const char* msg);

// The detail line some checks print before their report (printf-like).
[[gnu::format(printf, 1, 2)]] void ReportDetail(const char* fmt, ...);

// Ends the run: flushes and closes both output files (a failed write is
// reported as such) and exits with the status.
[[noreturn]] void AsmExit(int status);

// Every end of the process goes through here. A test or fuzz harness may
// install a hook that is called instead of exit(); it must not return (it
// throws, so that the harness gets control back with everything unwound).
using ExitHook = void (*)(int status);
void SetExitHook(ExitHook hook);
// Called first when the run ends, on the main thread: stops the worker
// threads, so that nothing runs on while the process ends.
using StopHook = void (*)();
void SetStopHook(StopHook hook);
[[noreturn]] void ProcessExit(int status);

// Reports a failed write of an output file and ends the run with status 1.
[[noreturn]] void OutputWriteFailed(const char* name);

// Builds the report text (without printing). Exposed for tests.
#include <string>
std::string FormatReport(const Loc& loc, const char* kind, const char* msg);
