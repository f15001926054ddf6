/*
 * Runs the built assembler on files written to a scratch directory and collects its status,
 * messages and output files; also composes the diagnostic text to compare with them.
 */
#include "asm/asm_harness.h"

AsmOutcome Assemble(const std::map<std::string, std::string>& files,
                    const std::vector<std::string>& args, const std::string& outBase) {
    ScratchDir dir;
    for (const auto& [name, content] : files) dir.write(name, content);
    RunResult r = RunProgram(VESKASM_PATH, args, dir.path());
    AsmOutcome o;
    o.status = r.status;
    o.err = r.err;
    o.out = r.out;
    o.symExists = dir.exists(outBase + ".sym");
    o.binExists = dir.exists(outBase + ".bin");
    o.sym = dir.read(outBase + ".sym");
    o.bin = dir.read(outBase + ".bin");
    return o;
}

std::string Report(const std::string& file, int line, const std::string& msg,
                   const std::string& copy, int caretColumn, const char* kind) {
    std::string r = "In file: " + file + "\n\n" + kind + " line " + std::to_string(line) + ": " +
                    msg + "\n" + copy + "\n";
    // Columns count from 1: column 17 puts 16 spaces before the caret. Column 1 or less adds none,
    // which also keeps a negative count from becoming a huge size.
    if (caretColumn > 1) r.append(static_cast<std::size_t>(caretColumn - 1), ' ');
    return r + "^\n\n";
}
