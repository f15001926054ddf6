// Sources the grammar refuses: each stops pass 0 with "parse error", shown
// at the token that was rejected.

#include <gtest/gtest.h>

#include <string>

#include "asm/asm_harness.h"

namespace {

struct SyntaxCase {
    const char* name;
    std::string src;
    int line;
    std::string copy;  // the line as the report shows it
    int caret;
};

TEST(Syntax, RejectedSources) {
    const SyntaxCase cases[] = {
        {"statement in column 1", "NOP\n", 1, "NOP", 1},
        {"tab between #SET and ADDRESS", "#SET\tADDRESS = 4\n", 1, "#SET     ADDRESS = 4", 1},
        {"#SET and ADDRESS run together", "#SETADDRESS = 4\n", 1, "#SETADDRESS = 4", 1},
        {"register inside an expression", "\tG0 = 3 + G1\n", 1, "     G0 = 3 + G1", 16},
        {"register after an immediate", "\tG0 = G1 + 3 + R3\n", 1, "     G0 = G1 + 3 + R3", 21},
        {"$ alone", "\tG0 = $\n", 1, "     G0 = $", 11},
        {"stray colon", "\tG0 = G1 : 3\n", 1, "     G0 = G1 : 3", 14},
        {"CR LF line ends", "\tNOP\r\n", 1, "     NOP\r", 9},
        {"unterminated last line", "\tNOP\n\tNOP", 2, "     NOP", 13},
        {"byte above 127 at a line head", "\xe9tiquette\n", 1, "\xe9tiquette", 1},
        {"byte above 127 starts a label", "\xe9t:\n\tR0 = 1 ]\n", 2, "     R0 = 1 ]", 13},
        {"NUL in a statement", std::string("\tNOP \0 NOP\n", 11), 1, "     NOP ", 10},
        {"directive not in column 1", "\t#INCLUDE x\n", 1, "     #INCLUDE x", 13},
        {"text after #HUFFTABLE", "#HUFFTABLE x\n", 1, "#HUFFTABLE x", 12},
        {"#INCLUDE without a name", "#INCLUDE\n\tNOP\n", 2, "     NOP", 8},
        {"shift in a data word", "\t.WORD 1 << 3\n", 1, "     .WORD 1 << 3", 15},
        {"bad token after a complete statement", "\tNOP ]\n", 1, "     NOP ]", 10},
        {"operand missing at the end", "\tJUMP\n", 2, "     JUMP", 9},
        {"MASK without ++", "\tMASK ( R1, 64 )\n", 1, "     MASK ( R1, 64 )", 14},
        {"R8 is no register", "\tR8 = 1\n", 1, "     R8 = 1", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsmOutcome o = AssembleSource(c.src);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, Report("prog.asm", c.line, "parse error", c.copy, c.caret));
        EXPECT_FALSE(o.symExists);
    }
}

// The report of a statement whose checks run after the next line was read
// shows the statement's own line, also when reading on moved the input
// buffer or read over it: the statement's line ends at every offset around
// the end of the first block read (64 KiB less a few bytes).
TEST(Syntax, StatementLineSurvivesTheNextBlock) {
    const std::string stmt = "\tR0 = 300\n";
    for (std::size_t end = 65500; end <= 65540; ++end) {
        SCOPED_TRACE(end);
        // Comment lines of 100 bytes, then one that makes up the rest.
        std::string src;
        int lines = 0;
        while (src.size() + 100 + stmt.size() + 2 <= end) {
            src += ";" + std::string(98, 'c') + "\n";
            ++lines;
        }
        src += ";" + std::string(end - stmt.size() - src.size() - 2, 'c') + "\n";
        ++lines;
        src += stmt;
        ASSERT_EQ(src.size(), end);
        // Enough after it that the next read covers the whole buffer.
        for (int i = 0; i < 20000; ++i) src += "\tNOP\n";
        AsmOutcome o = AssembleSource(src);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "Immediate value (300) illegal in set operation\n" +
                             Report("prog.asm", lines + 1, "Immediate value out of range [0;255]",
                                    "     R0 = 300", 13));
    }
}

// A statement followed by a token that cannot continue it is reduced (its
// checks run) before that token is refused.
TEST(Syntax, StatementActionRunsBeforeTheBadToken) {
    AsmOutcome o = AssembleSource("\tR0 = 300 ]\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Immediate value (300) illegal in set operation\n" +
                         Report("prog.asm", 1, "Immediate value out of range [0;255]",
                                "     R0 = 300 ]", 13));
}

TEST(Syntax, AcceptedLayouts) {
    // Several statements on a line, a statement over several lines, a label
    // and an instruction on one line.
    AsmOutcome o = AssembleSource("\tNOP NOP\n\tG0 = G1 +\n\n\t3\nx: NOP\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.sym,
              "     [   0]          NOP\n"
              "     [   1]          NOP\n"
              "     [   2]          G0 = G1 + 3\n"
              "x:\n"
              "     [   3]          NOP\n");
}

TEST(Syntax, DeepNestingIsRefusedNotCrashed) {
    std::string parens = "\t.WORD " + std::string(1000000, '(') + "1" +
                         std::string(1000000, ')') + "\n";
    AsmOutcome o = AssembleSource(parens);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Error line 1: parser stack overflow\n"), std::string::npos);

    std::string chain = "\t.WORD 1";
    for (int i = 0; i < 1000000; ++i) chain += " + 1";
    o = AssembleSource(chain + "\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Error line 1: parser stack overflow\n"), std::string::npos);

    // Well below the limit, nesting works.
    o = AssembleSource("\t.WORD " + std::string(4000, '(') + "7" + std::string(4000, ')') + "\n");
    EXPECT_EQ(o.status, 0) << o.err.substr(0, 200);
    EXPECT_EQ(o.bin, "0000000000000111\n");
}

}  // namespace
