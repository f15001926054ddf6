// The assembler as a library: one call runs a whole assembly (start-up,
// pass 0, change-over, pass 1) and returns the exit status. A fatal error
// unwinds once, back to this call; nothing else leaves the run early.
//
// Everything a caller may plug in is here: where source text comes from
// (core/sources.h), who hears the reports and what the assembly found
// (core/listener.h), and whether the two output files are written. The
// defaults behave exactly as the veskasm program: sources from the disk,
// reports on standard error, both files.
#pragma once

#include <functional>

#include "core/listener.h"
#include "core/sources.h"

namespace vesk {

struct Options {
    SourceFiles* files = nullptr;   // null: the disk
    Listener* listener = nullptr;   // null: nobody
    bool printReports = true;       // reports on standard error, as veskasm prints them
    bool writeOutputs = true;       // false: the listing and the image are not created
    // Whether --color=auto colours the reports (the program sets it when
    // standard error is a terminal and NO_COLOR asks for none).
    bool colorByDefault = false;
    // Asked before every statement when set: true ends the run there, with
    // kStopped (core/listener.h; an editor drops a run that a newer change
    // made worthless).
    std::function<bool()> stop;
};

// Runs one assembly with a command line as veskasm takes it (argv[0] is the
// program's name). Returns the exit status: 0, 1 for a reported failure, 2
// for a read error or exhausted memory in the scanner. Each call starts
// from a clean context; the run leaves no state behind.
int Assemble(int argc, char** argv, const Options& options = Options{});

}  // namespace vesk
