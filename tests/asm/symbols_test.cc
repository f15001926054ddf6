// Labels, defines, the address directive and constant expressions.

#include <gtest/gtest.h>

#include <string>

#include "asm/asm_harness.h"

namespace {

std::string Bits16(int v) {
    std::string s;
    for (int i = 15; i >= 0; --i) s += ((static_cast<unsigned>(v) >> i) & 1) ? '1' : '0';
    return s + "\n";
}

TEST(Symbols, DefinesRecordTheirPassZeroValue) {
    AsmOutcome o = AssembleSource(
        "#DEFINE A = 5\n"
        "#DEFINE B = A + 1\n"
        "\t.WORD B\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.sym,
              "#DEFINE A = 5\n"
              "#DEFINE B = 6\n"
              "     [   0] .WORD    1  [B]\n");
    EXPECT_EQ(o.bin, Bits16(1));
}

TEST(Symbols, RecordingErrors) {
    struct Case {
        const char* src;
        int line;
        const char* copy;
        int caret;
    };
    const Case dups[] = {
        {"x:\nx:\n", 2, "x:", 2},
        {"#DEFINE x = 1\n#DEFINE x = 2\n", 2, "#DEFINE x = 2", 13},
        {"x:\n#DEFINE x = 1\n", 2, "#DEFINE x = 1", 13},
    };
    for (const auto& c : dups) {
        SCOPED_TRACE(c.src);
        AsmOutcome o = AssembleSource(c.src);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, Report("prog.asm", c.line, "Duplicant labels", c.copy, c.caret));
    }
    // Names that differ in case are two symbols.
    EXPECT_EQ(AssembleSource("x:\nX:\n").status, 0);
}

TEST(Symbols, AtMost1023Symbols) {
    std::string src;
    for (int i = 0; i < 1022; ++i) {
        src += 'l';
        src += std::to_string(i);
        src += ":\n";
    }
    src += "#DEFINE last = 1\n";
    AsmOutcome o = AssembleSource(src);
    EXPECT_EQ(o.status, 0) << o.err.substr(0, 300);
    o = AssembleSource(src + "one_more:\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("prog.asm", 1024, "Sorry too many lables !!", "one_more:", 9));
}

TEST(Symbols, ManyReferencesToManyLabels) {
    // 1023 labels and a million references: the lookups are indexed.
    std::string src;
    for (int i = 0; i < 1023; ++i) {
        src += "label_";
        src += std::to_string(i);
        src += ":\n";
    }
    src.reserve(src.size() + 1000000 * 24);
    for (int i = 0; i < 1000000; ++i) {
        src += "\t.WORD label_";
        src += std::to_string(i % 1023);
        src += '\n';
    }
    AsmOutcome o = AssembleSource(src);
    EXPECT_EQ(o.status, 0) << o.err.substr(0, 300);
    EXPECT_EQ(o.bin.size(), 1000000u * 17);
}

TEST(Symbols, UnknownNamesWarnOncePerReferenceAndReadZero) {
    AsmOutcome o = AssembleSource("\tR0 = a + b + a\n");
    EXPECT_EQ(o.status, 0);
    std::string copy = "     R0 = a + b + a";
    EXPECT_EQ(o.err, Report("prog.asm", 1, "Could not find label", copy, 11, "Warning") +
                         Report("prog.asm", 1, "Could not find label", copy, 15, "Warning") +
                         Report("prog.asm", 1, "Could not find label", copy, 19, "Warning"));
    EXPECT_EQ(o.bin, "1110001000000000\n");
}

TEST(Symbols, AddressDirective) {
    // Equal is accepted and writes no fill word.
    AsmOutcome o = AssembleSource("\tNOP\n#SET ADDRESS = 1\n\tNOP\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.bin.size(), 2u * 17);
    // Backwards is refused.
    o = AssembleSource("\tNOP\n\tNOP\n#SET ADDRESS = 1\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Current address is 2\n" +
                         Report("prog.asm", 3,
                                "Sorry, the assembler does not support a '#set address' in "
                                "negative direction",
                                "#SET ADDRESS = 1", 16));
    // A define reads 0 in pass 0: away from address 0 the directive fails there.
    o = AssembleSource("#DEFINE D = 8\n\tNOP\n#SET ADDRESS = D\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("Current address is 1\n", 0), 0u);
    EXPECT_FALSE(o.symExists);
}

TEST(Symbols, LabelValuesAreCheckedInPassOneOnly) {
    // The label reads 0 in pass 0, so the set passes there and fails in pass 1.
    AsmOutcome o = AssembleSource("#SET ADDRESS = 300\nfar:\tR0 = far\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Immediate value (300) illegal in set operation\n" +
                         Report("prog.asm", 2, "Immediate value out of range [0;255]",
                                "far:     R0 = far", 17));
    EXPECT_TRUE(o.symExists);
    EXPECT_EQ(o.sym, "#SET ADDRESS = 300\nfar:\n");
    EXPECT_EQ(o.bin.size(), 300u * 17);
}

struct ExprCase {
    const char* expr;
    int value;
};

TEST(Expressions, Values) {
    const ExprCase cases[] = {
        {"2 ^ 10", 1024},
        {"2 ^ 0", 1},
        {"2 ^ (0 - 1)", 1},
        {"3 ^ 2147483647", -1431655765},  // 3^(2^31-1) mod 2^32, by squaring
        {"10 / 3", 3},
        {"7 / 7", 1},
        {"(0 - 7) / 2", -3},
        {"1 - 2 - 3", 2},
        {"2 * 3 + 4", 14},
        {"(2 - 1) - 1", 0},
        {"2 - 1 - 1", 2},
        {"1 SUB 1", 0},
        {"65535 * 2 / 2", 65535},
        {"2147483647 + 1 - 1", 2147483647},
        {"((0 - 2147483647) - 1) / (0 - 1)", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        // #DEFINE lists the value however large.
        AsmOutcome o = AssembleSource(std::string("#DEFINE v = ") + c.expr + "\n");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.sym, "#DEFINE v = " + std::to_string(c.value) + "\n");
    }
}

TEST(Expressions, Errors) {
    AsmOutcome o = AssembleSource("\tG0 = 1 << 3\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("prog.asm", 1, "Unknown operator in line", "     G0 = 1 << 3", 16));
    // The quotient is computed when the token after the expression has been
    // read; the report still names the expression's own line.
    o = AssembleSource("\t.WORD 1 / (1 - 1)\n\n\tNOP\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("prog.asm", 1, "Division by zero", "     .WORD 1 / (1 - 1)", 22));
}

// Reports of actions that ran after the next token was read name the
// statement's own last token (for a statement over several lines, the line
// of that token).
TEST(Symbols, ActionReportsNameTheStatementsLastToken) {
    AsmOutcome o = AssembleSource("\tR0 = 256\n\n\t; next\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Immediate value (256) illegal in set operation\n" +
                         Report("prog.asm", 1, "Immediate value out of range [0;255]",
                                "     R0 = 256", 13));
    o = AssembleSource("\tG0 = G1 +\n\t64\n\tNOP\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Immediate value (64) illegal in add operation\n" +
                         Report("prog.asm", 2, "Immediate value out of range [-63;63]",
                                "     64", 7));
}

}  // namespace
