// The command line: options before the three files.
#pragma once

#include <string>
#include <vector>

#include "formats.h"

struct Options {
    std::string report;                              // --report FILE
    std::string counts;                              // --counts FILE
    std::vector<std::string> addCounts;              // --add-counts FILE, in the order given
    std::string map;                                 // --map FILE
    std::string lcov;                                // --lcov FILE
    std::string svg;                                 // --svg FILE
    std::string calls, folded, callgrind, flame;     // the call graph's outputs
    std::string baseline;                            // --baseline COUNTS
    TraceFormat traceFormat = TraceFormat::Decimal;  // --trace-format FORMAT
    std::string signal, clock, enable;               // --signal, --clock, --enable NAME (vcd)
    bool any = false;                                // any option was given
    // The threads that may count a large trace (1: this one alone). No
    // command line sets it: the program's main() gives it the processors
    // the process may run on.
    unsigned traceThreads = 1;

    std::string traceName, symName, profileName;

    // Any of the call graph's outputs asked for: the trace is walked in order.
    bool callGraph() const {
        return !calls.empty() || !folded.empty() || !callgrind.empty() || !flame.empty();
    }
};

enum class ParseResult { Ok, Usage, Failed };

// Reads the options, then the three operands. The options end at the first
// argument that is not one of them (written "--name FILE" or "--name=FILE"),
// so a run without options reads its three names exactly as given, whatever
// they look like. Prints the message of a faulty option itself (Failed);
// Usage: the number of operands is wrong (an unknown option that ended the
// options is named first).
ParseResult ParseCommandLine(int argc, char** argv, Options& options);

// veskprof's run of its command line (prof/main.cc, the program's main):
// the command line is read into `options`, whose fields that no command
// line sets stand as given.
int RunVeskprof(int argc, char** argv, Options options);

// The usage line of a run that gives options, and the full text of --help.
extern const char* const kUsageWithOptions;
std::string HelpText();
