// Include files: nesting, the end-of-include comment, and where reports point.

#include <gtest/gtest.h>

#include <string>

#include "asm/asm_harness.h"

namespace {

const std::string P0 = "     [   0]          ";
const std::string NOP = "1111110111000000\n";

std::string Pad(std::string line) {
    if (line.size() < 50) line.resize(50, ' ');
    return line;
}

TEST(Include, EndOfIncludeComment) {
    // On the included file's last statement...
    AsmOutcome o = Assemble({{"prog.asm", "#INCLUDE lib\n\tNOP\n"}, {"lib.asm", "\tRTI\n"}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.sym, "#INCLUDE lib\n" + Pad(P0 + "RTI") + " ; end of include\n" +
                         "     [   1]          NOP\n");
    EXPECT_EQ(o.bin, "1111111000000000\n" + NOP);
    // ...on the directive when the file holds no statement...
    o = Assemble({{"prog.asm", "#INCLUDE lib\n"}, {"lib.asm", ""}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.sym, Pad("#INCLUDE lib") + " ; end of include\n");
    // ...and on a line of its own when the last statement has a comment.
    o = Assemble({{"prog.asm", "#INCLUDE lib\n"}, {"lib.asm", "\tRTI ; r\n"}});
    EXPECT_EQ(o.sym, "#INCLUDE lib\n" + Pad(P0 + "RTI") + " ; r\n" + Pad("") +
                         " ; end of include\n");
}

TEST(Include, NestingDepth) {
    // Ten levels below the main file assemble; an eleventh is refused.
    std::map<std::string, std::string> files = {{"prog.asm", "#INCLUDE f1\n"}};
    for (int i = 1; i <= 10; ++i) {
        std::string next = i < 10 ? "#INCLUDE f" + std::to_string(i + 1) + "\n" : "";
        files["f" + std::to_string(i) + ".asm"] = "\tNOP\n" + next;
    }
    AsmOutcome o = Assemble(files);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.bin.size(), 10u * 17);

    files["f10.asm"] = "\tNOP\n#INCLUDE f11\n";
    files["f11.asm"] = "\tNOP\n";
    o = Assemble(files);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("f10.asm", 2, "Includes nested too deeply", "#INCLUDE f11", 12));

    o = Assemble({{"prog.asm", "\tNOP\n#INCLUDE prog\n"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("prog.asm", 2, "Includes nested too deeply", "#INCLUDE prog", 13));
}

TEST(Include, TwentyInARow) {
    std::map<std::string, std::string> files;
    std::string main;
    for (int i = 0; i < 20; ++i) {
        main += "#INCLUDE f" + std::to_string(i) + "\n";
        files["f" + std::to_string(i) + ".asm"] = "\tNOP\n";
    }
    files["prog.asm"] = main;
    AsmOutcome o = Assemble(files);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.bin.size(), 20u * 17);
}

TEST(Include, FilesThatCannotBeOpened) {
    AsmOutcome o = Assemble({{"prog.asm", "\tNOP\n#INCLUDE missing\n"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("missing.asm", 2, "Could not open include file", "#INCLUDE missing", 16));
    o = Assemble({{"prog.asm", "#INCLUDE lib.asm\n"}, {"lib.asm", "\tNOP\n"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("lib.asm.asm", 1, "Could not open include file", "#INCLUDE lib.asm", 16));
}

TEST(Include, ReportsNameTheFileAndLineOfTheText) {
    // In the included file: its own name and line.
    AsmOutcome o = Assemble({{"prog.asm", "\tNOP\n\tNOP\n#INCLUDE lib\n"},
                             {"lib.asm", "\tNOP\n\tR0 = 300\n"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Immediate value (300) illegal in set operation\n" +
                         Report("lib.asm", 2, "Immediate value out of range [0;255]",
                                "     R0 = 300", 13));
    // After it: the including file's name and line again.
    o = Assemble({{"prog.asm", "\tNOP\n#INCLUDE lib\n\tR0 = 300\n"},
                  {"lib.asm", "\tNOP\n\tNOP\n\tNOP\n"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Immediate value (300) illegal in set operation\n" +
                         Report("prog.asm", 3, "Immediate value out of range [0;255]",
                                "     R0 = 300", 13));
    // The statement at the end of the included file runs its action after
    // the end-of-include comment was read: still reported in the included file.
    o = Assemble({{"prog.asm", "#INCLUDE lib\n"}, {"lib.asm", "\tNOP\n\tR0 = 300\n"}});
    EXPECT_EQ(o.err, "Immediate value (300) illegal in set operation\n" +
                         Report("lib.asm", 2, "Immediate value out of range [0;255]",
                                "     R0 = 300", 13));
}

TEST(Include, TextAfterTheNameFailsAfterTheFileWasRead) {
    AsmOutcome o = Assemble({{"prog.asm", "\tNOP\n#INCLUDE lib \n"}, {"lib.asm", "\tR0 = 300\n"}});
    // The included file is read in full first (its error would come first).
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("In file: lib.asm"), std::string::npos);
    o = Assemble({{"prog.asm", "\tNOP\n#INCLUDE lib \n"}, {"lib.asm", "\tNOP\n"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("prog.asm", 2, "parse error", "#INCLUDE lib ", 13));
    o = Assemble({{"prog.asm", "#INCLUDE lib\t; c\n"}, {"lib.asm", "\tNOP\n"}});
    EXPECT_EQ(o.err, Report("prog.asm", 1, "parse error", "#INCLUDE lib     ; c", 17));
}

TEST(Include, UnterminatedLastLineOfAnIncludedFile) {
    AsmOutcome o = Assemble({{"prog.asm", "#INCLUDE lib\n"}, {"lib.asm", "\tNOP\n\tRTI"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("lib.asm", 2, "parse error", "     NOP", 13));
    // A comment there is fine.
    o = Assemble({{"prog.asm", "#INCLUDE lib\n\tNOP\n"}, {"lib.asm", "\tRTI\n; done"}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.bin, "1111111000000000\n" + NOP);
}

TEST(Include, NamesWithADirectoryAreRelativeToTheWorkingDirectory) {
    ScratchDir dir;
    ASSERT_EQ(system(("mkdir -p " + dir.file("sub")).c_str()), 0);
    dir.write("sub/prog.asm", "#INCLUDE sub/lib\n");
    dir.write("sub/lib.asm", "\tNOP\n");
    RunResult r = RunProgram(VESKASM_PATH, {"sub/prog"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("sub/prog.bin"), NOP);
}

}  // namespace
