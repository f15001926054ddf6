// Assembling sources in a scratch directory with the built veskasm.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/run.h"

struct AsmOutcome {
    int status = -1;
    std::string err;   // standard error
    std::string out;   // standard output (always empty for a run)
    std::string sym;   // out.sym, "" if missing
    std::string bin;   // out.bin, "" if missing
    bool symExists = false;
    bool binExists = false;
};

// Writes the files into a fresh directory and runs veskasm there with args
// (default: "prog"); the outputs are read from <outBase>.sym and .bin.
AsmOutcome Assemble(const std::map<std::string, std::string>& files,
                    const std::vector<std::string>& args = {"prog"},
                    const std::string& outBase = "prog");

// Same, for a single source prog.asm.
inline AsmOutcome AssembleSource(const std::string& source) {
    return Assemble({{"prog.asm", source}});
}

// The report the diagnostics print.
std::string Report(const std::string& file, int line, const std::string& msg,
                   const std::string& copy, int caretColumn, const char* kind = "Error");
