// The command line, the two passes and the files they leave, the report shape.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "asm/asm_harness.h"

namespace {

// Runs the built assembler on small sources in scratch directories and checks exit status,
// standard output, standard error and the listing and image it leaves. Command-line and
// file-system cases call RunProgram and read the files back through ScratchDir; cases about the
// source text go through AssembleSource, which hands back status, error text and both files in one
// outcome. Report builds the expected error text from file, line, message, source line and caret
// position. The one-NOP source and its two expected outputs serve the cases in which the source
// itself does not matter.
const char kNop[] = "\tNOP\n";
const char kNopSym[] = "     [   0]          NOP\n";
const char kNopBin[] = "1111110111000000\n";

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    const char* outBase;  // where the outputs must appear, or nullptr for none
    int status;
    const char* err;
};

// The source is prog.asm in each case, so the table varies just the arguments. A given extension
// does not carry over into the output base: prog.asm yields prog.sym and prog.bin. When no source
// opens, the message names the operand with .asm appended, hence nothere.asm.asm.
TEST(Driver, CommandLines) {
    const CommandCase cases[] = {
        {"source only", {"prog"}, "prog", 0, ""},
        {"output base", {"prog", "out"}, "out", 0, ""},
        {"extra operand ignored", {"prog", "out", "more"}, "out", 0, ""},
        {"-c first", {"-c", "prog"}, "prog", 0, ""},
        {"-c after the operand", {"prog", "-c"}, "prog", 0, ""},
        {"-- ends the options", {"--", "prog"}, "prog", 0, ""},
        {"no operand", {}, nullptr, 1, "Too few arguments\n"},
        {"only -c", {"-c"}, nullptr, 1, "Too few arguments\n"},
        {"extension given", {"prog.asm"}, "prog", 0, ""},
        {"extension given, output base", {"prog.asm", "out"}, "out", 0, ""},
        {"extension given, missing", {"nothere.asm"}, nullptr, 1,
         "Could not open inputfile: nothere.asm.asm\n"},
        {"missing source", {"nothere"}, nullptr, 1, "Could not open inputfile: nothere.asm\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps the outputs of an earlier case from satisfying or
        // breaking the checks of a later one.
        ScratchDir dir;
        dir.write("prog.asm", kNop);
        RunResult r = RunProgram(VESKASM_PATH, c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        if (c.outBase) {
            EXPECT_EQ(dir.read(std::string(c.outBase) + ".sym"), kNopSym);
            EXPECT_EQ(dir.read(std::string(c.outBase) + ".bin"), kNopBin);
        } else {
            EXPECT_FALSE(dir.exists("prog.sym"));
            EXPECT_FALSE(dir.exists("prog.bin"));
        }
    }
}

TEST(Driver, UnknownOptionIsIgnoredAfterTheComplaint) {
    ScratchDir dir;
    dir.write("prog.asm", kNop);
    RunResult r = RunProgram(VESKASM_PATH, {"-x", "prog"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // A substring search leaves the rest of the complaint open, while status and image show that
    // the run carried on with prog.
    EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("prog.bin"), kNopBin);
}

TEST(Driver, HelpAndVersionGoToStandardOutput) {
    ScratchDir dir;
    RunResult help = RunProgram(VESKASM_PATH, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: veskasm"), std::string::npos);
    EXPECT_EQ(help.err, "");
    RunResult version = RunProgram(VESKASM_PATH, {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    // With position 0, rfind can match nowhere but at the start, so this is a prefix test; the
    // text after the blank stays open.
    EXPECT_EQ(version.out.rfind("veskasm ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
}

TEST(Driver, HelpToAFullDevice) {
    ScratchDir dir;
    // Each option begins with a blank because it is appended directly to the program path in a
    // shell command. /dev/full accepts the open and fails writes with a no-space error, and the
    // shell passes on the program's status.
    for (const char* opt : {" --help", " --version"}) {
        RunResult r = RunProgram("/bin/sh", {"-c", std::string(VESKASM_PATH) + opt + " > /dev/full"},
                                 dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "veskasm: cannot write standard output\n");
    }
}

TEST(Driver, EmptySourceGivesEmptyFiles) {
    // Blanks, tabs and line feeds give neither a listing line nor a word, yet both files are still
    // created.
    for (const char* src : {"", "\n\n\n", "   \n\t\n"}) {
        AsmOutcome o = AssembleSource(src);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(o.symExists && o.binExists);
        EXPECT_EQ(o.sym, "");
        EXPECT_EQ(o.bin, "");
    }
}

TEST(Driver, ErrorsBeforePassOneLeaveEarlierFilesUntouched) {
    // Three early failures: a mnemonic in column one, a value beyond 255, which is refused even in
    // pass 0, and an expression that breaks off. The old contents survive because the outputs must
    // not be opened, and so truncated, before these errors are found.
    for (const char* src : {"NOP\n", "\tR0 = 300\n", "\tJUMP 1 +\n"}) {
        SCOPED_TRACE(src);
        ScratchDir dir;
        dir.write("prog.asm", src);
        dir.write("prog.sym", "old listing");
        dir.write("prog.bin", "old image");
        RunResult r = RunProgram(VESKASM_PATH, {"prog"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(dir.read("prog.sym"), "old listing");
        EXPECT_EQ(dir.read("prog.bin"), "old image");
    }
    // This directory has no prog.asm, so the run fails on opening the source.
    ScratchDir dir;
    dir.write("prog.sym", "old listing");
    RunResult r = RunProgram(VESKASM_PATH, {"prog"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("prog.sym"), "old listing");
}

TEST(Driver, OutputFilesThatCannotBeOpened) {
    {
        ScratchDir dir;
        dir.write("prog.asm", kNop);
        RunResult r = RunProgram(VESKASM_PATH, {"prog", "nodir/out"}, dir.path());
        EXPECT_EQ(r.status, 1);
        // The run stops at the first file that fails, so no second message about out.bin follows.
        EXPECT_EQ(r.err, "Could not open output file: nodir/out.sym\n");
    }
    {
        // The listing is created first: an image that cannot be opened
        // leaves an empty listing behind.
        ScratchDir dir;
        dir.write("prog.asm", kNop);
        // A directory in the place of the image makes the open for writing fail even for root,
        // which permission bits would not.
        ASSERT_EQ(mkdir(dir.file("prog.bin").c_str(), 0755), 0);
        RunResult r = RunProgram(VESKASM_PATH, {"prog"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not open output file:prog.bin\n");
        EXPECT_TRUE(dir.exists("prog.sym"));
        EXPECT_EQ(dir.read("prog.sym"), "");
    }
}

TEST(Driver, ReadErrorsEndWithStatusTwo) {
    ScratchDir dir;
    // On Linux a directory can be opened for reading and fails at the first read, so this reaches
    // the read error and not the status 1 of a source that cannot be opened.
    ASSERT_EQ(mkdir(dir.file("prog.asm").c_str(), 0755), 0);
    RunResult r = RunProgram(VESKASM_PATH, {"prog"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "veskasm: cannot read prog.asm: Is a directory\n");
    EXPECT_FALSE(dir.exists("prog.sym"));

    ASSERT_EQ(mkdir(dir.file("sub.asm").c_str(), 0755), 0);
    // The include name gets the .asm extension too, and the message names the included file, not
    // inc.asm.
    dir.write("inc.asm", "\tNOP\n#INCLUDE sub\n");
    r = RunProgram(VESKASM_PATH, {"inc"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "veskasm: cannot read sub.asm: Is a directory\n");
}

TEST(Driver, FailedWritesAreReported) {
    for (const char* which : {"prog.sym", "prog.bin"}) {
        SCOPED_TRACE(which);
        ScratchDir dir;
        dir.write("prog.asm", kNop);
        // The link lets the open succeed and the writes fail for want of space, an error that may
        // surface no sooner than when buffered text is flushed.
        ASSERT_EQ(symlink("/dev/full", dir.file(which).c_str()), 0);
        RunResult r = RunProgram(VESKASM_PATH, {"prog"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Could not write output file: ") + which + "\n");
    }
    // Also when the run ends in an error of pass 1.
    ScratchDir dir;
    // The jump stands at address 1, so its offset is 300 - 1 - 1 = 298, beyond the limit of 255.
    dir.write("prog.asm", "\tNOP\n\tJUMP 300\n");
    ASSERT_EQ(symlink("/dev/full", dir.file("prog.bin").c_str()), 0);
    RunResult r = RunProgram(VESKASM_PATH, {"prog"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not write output file: prog.bin\n"), std::string::npos) << r.err;
}

TEST(Driver, PassOneErrorKeepsTheLinesBeforeIt) {
    AsmOutcome o = AssembleSource("\tNOP\n\tJUMP far\n\tNOP\nfar:\n");
    // far is 3: the jump at 1 has offset 1 and passes; now make it fail.
    EXPECT_EQ(o.status, 0);
    // The jump is at address 2, so its offset is 400 - 2 - 1 = 397. Both files stop before it, and
    // the NOP after it leaves nothing. The caret position 13 is five for the tab plus the eight
    // characters of JUMP 400.
    o = AssembleSource("\tNOP\n\tR1++\n\tJUMP 400\n\tNOP\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.sym, "     [   0]          NOP\n     [   1]          R1++\n");
    EXPECT_EQ(o.bin, "1111110111000000\n1111110100000011\n");
    EXPECT_EQ(o.err, "Immediate value (397) illegal in jump operation\n" +
                         Report("prog.asm", 3, "Immediate value out of range [255;-255]",
                                "     JUMP 400", 13));
    // A refused MASK size leaves the ten characters written before the test.
    o = AssembleSource("\tNOP\n\tMASK ( R1++, 600 )\n");
    EXPECT_EQ(o.status, 1);
    // The refused statement has no listing line even though part of its word is in the image.
    EXPECT_EQ(o.sym, "     [   0]          NOP\n");
    EXPECT_EQ(o.bin, "1111110111000000\n1111110001");
}

TEST(Driver, ReportShape) {
    struct Case {
        const char* src;
        std::string err;
    };
    // Positions count the widened text: a tab and "NOP X" end at 5 + 5 = 10, and two blanks, NOP,
    // a tab and " X" end at 2 + 3 + 5 + 2 = 12.
    const Case cases[] = {
        // Column 1: the caret alone (TokPos 1).
        {"NOP\n", Report("prog.asm", 1, "parse error", "NOP", 1)},
        // A tab widens to five blanks; the caret stands under the last
        // character of the token.
        {"\tNOP X\n", Report("prog.asm", 1, "parse error", "     NOP X", 10)},
        {"  NOP\t X\n", Report("prog.asm", 1, "parse error", "  NOP      X", 12)},
        // TokPos 0: nothing counted yet on the line (an empty line copy
        // before the first line was captured).
        {"\t", Report("prog.asm", 1, "parse error", "", 5)},
        {";x\n\t.WORD $1a\n", Report("prog.asm", 2, "Not at hex number\n", "     .WORD $1a", 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        AsmOutcome o = AssembleSource(c.src);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(Driver, WarningsKeepStatusZero) {
    // An undefined label counts as zero, so both words are zero. Each use has its own warning, in
    // source order, with the caret at the end of that use: 5 + 13 = 18 for the first and ten
    // further on, 28, for the second. Comparing the whole text also proves that the two passes do
    // not each warn.
    AsmOutcome o = AssembleSource("\t.WORD nowhere\n\t.WORD nowhere + nowhere\n");
    EXPECT_EQ(o.status, 0);
    std::string w1 = Report("prog.asm", 1, "Could not find label", "     .WORD nowhere", 18,
                            "Warning");
    std::string w2 = Report("prog.asm", 2, "Could not find label", "     .WORD nowhere + nowhere",
                            18, "Warning");
    std::string w3 = Report("prog.asm", 2, "Could not find label", "     .WORD nowhere + nowhere",
                            28, "Warning");
    EXPECT_EQ(o.err, w1 + w2 + w3);
    EXPECT_EQ(o.bin, "0000000000000000\n0000000000000000\n");
}

}  // namespace
