// Conditional assembly, local labels, assertions, macros and repetition.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "asm/asm_harness.h"

namespace {

// Turns each value into one line of text: its low 16 bits as '0' and '1', highest bit first, then
// a newline. Words({5, 1}) is "0000000000000101\n0000000000000001\n". The expected images are
// therefore compared as text, one line per 16-bit word, in address order.
std::string Words(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        // The cast to unsigned keeps the shift well defined for a negative value; bits above bit
        // 15 are dropped without notice.
        for (int i = 15; i >= 0; --i) s += ((static_cast<unsigned>(v) >> i) & 1) ? '1' : '0';
        s += '\n';
    }
    return s;
}

// An aggregate: the tables fill it by position, and the members with defaults may be left off the
// end of an entry. An entry that needs further files must therefore spell out its arguments too.
struct Case {
    const char* what;
    std::string src;
    std::string bin;  // the image of a run that ends with status 0
    // The program is named without its extension, while the source is stored as prog.asm, so the
    // last argument has to stay "prog".
    std::vector<std::string> args = {"prog"};
    std::map<std::string, std::string> more = {};  // further files
};

// Runs one case and demands status 0, an empty standard error and the exact image. A case that
// only warns fails here. The checks do not abort, so the remaining entries of a table still run
// after a mismatch.
void ExpectImage(const Case& c) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> files = c.more;
    // Set after the copy of the further files, so the case's own source wins over an entry of the
    // same name.
    files["prog.asm"] = c.src;
    const AsmOutcome o = Assemble(files, c.args);
    // The error text is streamed into the message, since a wrong status alone would not show what
    // the assembler objected to.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.bin, c.bin);
}

// The counterpart of Case for runs that must end with status 1. The whole standard error is
// compared, so an extra message, a missing one or a changed order fails the test.
struct Failure {
    const char* what;
    std::string src;
    std::string err;  // standard error, whole
    std::vector<std::string> args = {"prog"};
    std::map<std::string, std::string> more = {};
};

// Builds the files as ExpectImage does, but looks only at the status and the messages. Whether an
// image or a listing was left behind is not checked here.
void ExpectFailure(const Failure& c) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> files = c.more;
    files["prog.asm"] = c.src;
    const AsmOutcome o = Assemble(files, c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
}

TEST(Conditionals, ChooseTheirBranches) {
    // Several entries turn on when a value is known. With A = 5 and B = A + 1, the condition B ==
    // 1 holds, because B was worked out in pass 0 with A still counting as 0. A label above a
    // condition already has its address: two NOPs put here at 2. A name further down counts as
    // undefined in both passes, so the same branch is taken twice and the addresses agree: .WORD 2
    // takes address 0 and later becomes 1.
    const Case cases[] = {
        {"#IF true and false", "#IF 1\n\t.WORD 1\n#ENDIF\n#IF 0\n\t.WORD 2\n#ENDIF\n", Words({1})},
        {"#ELIF chain",
         "#DEFINE M = 3\n#IF M == 1\n\t.WORD 1\n#ELIF M == 3\n\t.WORD 3\n#ELIF M > 0\n\t.WORD "
         "4\n#ELSE\n\t.WORD 5\n#ENDIF\n",
         Words({3})},
        {"#ELSE", "#IF 0\n\t.WORD 1\n#ELSE\n\t.WORD 2\n#ENDIF\n", Words({2})},
        {"nested, in a branch not taken",
         "#IF 0\n#IF 1\n\t.WORD 1\n#ELSE\n\t.WORD 2\n#ENDIF\n#ELSE\n#IF 0\n#ELIF 1\n\t.WORD "
         "3\n#ENDIF\n#ENDIF\n",
         Words({3})},
        {"-D chooses",
         "#IF MODE == 2\n\t.WORD 2\n#ELSE\n\t.WORD 1\n#ENDIF\n",
         Words({2}),
         {"-D", "MODE=2", "prog"}},
        {"-D absent", "#IFDEF MODE\n\t.WORD 2\n#ELSE\n\t.WORD 1\n#ENDIF\n", Words({1})},
        {"#IFDEF of a label above, #IFNDEF",
         "here:\n#IFDEF here\n\t.WORD 1\n#ENDIF\n#IFNDEF here\n\t.WORD 2\n#ENDIF\n", Words({1})},
        {"#IFDEF of a name further down is false in both passes",
         "#IFDEF later\n\t.WORD 1\n#ELSE\n\t.WORD 2\n#ENDIF\nlater:\n\t.WORD later\n",
         Words({2, 1})},
        {"a define directly above decides", "#DEFINE A = 2\n#IF A == 2\n\t.WORD 7\n#ENDIF\n",
         Words({7})},
        {"a define reads its pass-0 value",
         "#DEFINE A = 5\n#DEFINE B = A + 1\n#IF B == 1\n\t.WORD 1\n#ENDIF\n", Words({1})},
        {"a label above reads its address",
         "\tNOP\n\tNOP\nhere:\n#IF here == 2\n\t.WORD 9\n#ENDIF\n", Words({0xFDC0, 0xFDC0, 9})},
        {"comparisons without blanks, signed",
         "#IF 0-1<0\n\t.WORD 1\n#ENDIF\n#IF 2>=2\n\t.WORD 2\n#ENDIF\n#IF 1!=1\n\t.WORD 3\n#ENDIF\n",
         Words({1, 2})},
        {"comparisons inside parentheses, operator words",
         "#DEFINE A = 1\n#DEFINE B = 3\n#IF (A == 1) OR (B == 2)\n\t.WORD 1\n#ENDIF\n#IF (A == 1) "
         "AND (B == 2)\n\t.WORD 2\n#ENDIF\n#IF 1 << 4 == 16\n\t.WORD 3\n#ENDIF\n",
         Words({1, 3})},
        {"one precedence, grouping from the right", "#IF 2 * 3 + 4 == 14\n\t.WORD 1\n#ENDIF\n",
         Words({1})},
        {"any letter case, comments", "#if 1 ; yes\n\t.WORD 1\n#Else ; no\n\t.WORD 2\n#endif;\n",
         Words({1})},
        {"skipped text is silent",
         "#IF 0\n#ERROR no\n#ASSERT 0\n#INCLUDE nowhere\n\tNOP NOP )) \"\n#IF 1 "
         "==\n#ENDIF\n#ENDIF\n\t.WORD 1\n",
         Words({1})},
        {"#IF: and #ENDIF: stay labels", "#IF:\n#ENDIF:\n\t.WORD #IF\n\t.WORD #ENDIF\n",
         Words({0, 0})},
        {"an include guard takes the first copy in both passes",
         "#INCLUDE g\n#INCLUDE g\n\t.WORD G\n",
         Words({5, 1}),
         {"prog"},
         {{"g.asm", "#IFNDEF G\n#DEFINE G = 1\n\t.WORD 5\n#ENDIF\n"}}},
        {"a conditional around an include",
         "#IF 1\n#INCLUDE a\n#ENDIF\n",
         Words({4}),
         {"prog"},
         {{"a.asm", "\t.WORD 4\n"}}},
    };
    // Arithmetic has one precedence and groups from the right, so 2 * 3 + 4 is 2 * (3 + 4) = 14.
    // Comparisons bind more loosely: 1 << 4 == 16 compares 16 with 16. They are signed, which
    // makes 0-1<0 true.
    for (const Case& c : cases) ExpectImage(c);
}

TEST(Conditionals, Misuses) {
    // The last argument of Report, where given no severity, is the 1-based column of the caret,
    // placed under the last character of the offending token. In "#IF LATER == 1" the name ends at
    // column 9; in "#IF 1 == 1 == 1" the second == ends at column 13. Columns are counted in the
    // line as quoted, where a tab appears as five spaces.
    const Failure cases[] = {
        {"a name defined further down", "#IF LATER == 1\n#ENDIF\n#DEFINE LATER = 1\n",
         Report("prog.asm", 1, "Name not defined before this condition", "#IF LATER == 1", 9)},
        {"a name defined nowhere", "\tNOP\n#ELIF 1\n",
         Report("prog.asm", 2, "#ELIF without #IF", "#ELIF 1", 5)},
        {"#ELSE with nothing open", "#ELSE\n",
         Report("prog.asm", 1, "#ELSE without #IF", "#ELSE", 5)},
        {"#ENDIF with nothing open", "#ENDIF ; c\n",
         Report("prog.asm", 1, "#ENDIF without #IF", "#ENDIF ; c", 6)},
        {"#ELIF after #ELSE", "#IF 1\n#ELSE\n#ELIF 1\n#ENDIF\n",
         Report("prog.asm", 3, "#ELIF after #ELSE", "#ELIF 1", 5)},
        {"#ELSE after #ELSE, in a branch skipped", "#IF 0\n#ELSE\n#ELSE\n#ENDIF\n",
         Report("prog.asm", 3, "#ELSE after #ELSE", "#ELSE", 5)},
        {"#ELSE after #ELSE, nested in skipped text",
         "#IF 0\n#IF 1\n#ELSE\n\tNOP\n#else ; c\n#ENDIF\n#ENDIF\n",
         Report("prog.asm", 5, "#ELSE after #ELSE", "#else ; c", 5)},
        {"#ELIF after #ELSE, nested in a branch skipped after a taken one",
         "#IF 1\n#ELSE\n#IFDEF X\n#IF 0\n#ELSE\n#ENDIF\n#ELSE\n#ELIF 1\n#ENDIF\n#ENDIF\n",
         Report("prog.asm", 8, "#ELIF after #ELSE", "#ELIF 1", 5)},
        {"a file ends inside a conditional", "#IF 1\n\tNOP\n#IF 0\n\tNOP\n",
         Report("prog.asm", 3, "Missing #ENDIF", "#IF 0", 3)},
        {"a conditional may not stay open past its file's end",
         "#IF 1\n#INCLUDE a\n#ENDIF\n",
         Report("a.asm", 1, "Missing #ENDIF", "#IFDEF X", 6),
         {"prog"},
         {{"a.asm", "#IFDEF X\n"}}},
        {"nor close one of its includer",
         "#IF 1\n#INCLUDE a\n#ENDIF\n",
         Report("a.asm", 1, "#ENDIF without #IF", "#ENDIF", 6),
         {"prog"},
         {{"a.asm", "#ENDIF\n"}}},
        {"two comparisons", "#IF 1 == 1 == 1\n#ENDIF\n",
         Report("prog.asm", 1, "parse error", "#IF 1 == 1 == 1", 13)},
        {"a single =", "#IF 1 = 1\n#ENDIF\n", Report("prog.asm", 1, "parse error", "#IF 1 = 1", 7)},
        {"a register", "#IF G0 == 1\n#ENDIF\n",
         Report("prog.asm", 1, "parse error", "#IF G0 == 1", 6)},
        {"nothing", "#IF\n#ENDIF\n", Report("prog.asm", 1, "parse error", "#IF", 4)},
        {"text after #ELSE", "#IF 1\n#ELSE x\n#ENDIF\n",
         Report("prog.asm", 2, "parse error", "#ELSE x", 7)},
        {"#IFDEFX is no directive", "#IFDEFX\n",
         Report("prog.asm", 1, "parse error", "#IFDEFX", 1)},
        {"a NUL byte in a directive's line, even one that skips",
         std::string("#IF\t0 ") + '\0' + "\n#ENDIF\n",
         Report("prog.asm", 1, "parse error", "#IF     0 ", 11)},
    };
    // Nesting is checked in skipped text too, so a second #ELSE there is still an error. Of two
    // conditionals left open, the inner one is reported. Each file must balance its own: an
    // include can neither leave one open nor close one of its includer. The NUL byte is added as a
    // char, because a plain literal converted to std::string would end at it.
    for (const Failure& c : cases) ExpectFailure(c);
}

TEST(Conditionals, ListingCopiesDirectiveLinesAndDropsSkippedOnes) {
    // The first branch holds a nested #IF 1 with its #ENDIF, to show that the directives inside
    // skipped text vanish from the listing along with the statements.
    const AsmOutcome o = AssembleSource(
        "#IF 0 ; off\n"
        "\t.WORD 1\n"
        "#IF 1\n"
        "#ENDIF\n"
        "#ELSE\n"
        "        ; the comment of #ELSE\n"
        "\t.WORD 2\n"
        "#ENDIF\n");
    EXPECT_EQ(o.status, 0) << o.err;
    // The skipped .WORD takes no address, so .WORD 2 is listed at 0. The indented comment on the
    // line after #ELSE is joined to the directive's line, in the comment column.
    EXPECT_EQ(o.sym,
              "#IF 0 ; off\n"
              "#ELSE                                              ; the comment of #ELSE\n"
              "     [   0] .WORD    2 \n"
              "#ENDIF\n");
}

TEST(LocalLabels, ScopesAndFullNames) {
    // The jump words show which label was found. A jump holds its distance from the following
    // word, as a magnitude with 0x100 added when it goes backwards. A jump to itself is -1 and
    // gives 0xF101; JUMP one.loop at address 3 aims at address 1, which is 1 - 4 = -3 and gives
    // 0xF103; a jump to the next word is 0xF000. In the include case lib.x is 0 and main.x is 1,
    // so main's scope must come back after the include.
    const Case cases[] = {
        {"two routines with the same local name",
         "one:\t.WORD 1\n.loop:\tJUMP .loop\ntwo:\n.loop:\tJUMP .loop\n\tJUMP one.loop\n",
         Words({1, 0xF101, 0xF101, 0xF103})},
        {"global.local from outside, used before its definition",
         "\t.WORD start.end\nstart:\tNOP\n\tJUMP .end\n.end:\tNOP\n",
         Words({3, 0xFDC0, 0xF000, 0xFDC0})},
        {"an include starts without scope, the includer's resumes",
         "main:\n#INCLUDE a\n.x:\t.WORD .x\n\t.WORD lib.x\n",
         Words({0, 1, 0}),
         {"prog"},
         {{"a.asm", "lib:\n.x:\t.WORD .x\n"}}},
        {".WORD and .WORDX keep their meaning", "a:\t.WORDX\nX:\n", Words({1})},
        {"#IFDEF sees a full name",
         "r:\n.in:\n#IFDEF r.in\n\t.WORD 1\n#ENDIF\n#IFDEF .in\n\t.WORD 2\n#ENDIF\n",
         Words({1, 2})},
        {"local labels count as names", "a:\n.b:\n", "", {"--max-symbols", "2", "prog"}},
    };
    // With --max-symbols 2 the global a and the local a.b just fit, so a local label takes one
    // place in the table like any other name.
    for (const Case& c : cases) ExpectImage(c);
    // The same local name may be used again only under another global label. An undefined local
    // name is merely a warning, so that entry passes --fatal-warnings to reach the status 1 that
    // ExpectFailure demands.
    const Failure failures[] = {
        {"no global label before", "\tNOP\n.loop:\tNOP\n",
         Report("prog.asm", 2, "Local label without a global label before it", ".loop:     NOP",
                6)},
        {"defined twice in one scope", "a:\n.x:\n.x:\n",
         Report("prog.asm", 3, "Duplicant labels", ".x:", 3)},
        {"an undefined local name warns",
         "a:\tJUMP .nope\n",
         Report("prog.asm", 1, "Could not find label", "a:     JUMP .nope", 17, "Warning"),
         {"--fatal-warnings", "prog"}},
    };
    for (const Failure& c : failures) ExpectFailure(c);
}

TEST(LocalLabels, ListingShowsThemAsWritten) {
    const AsmOutcome o = AssembleSource("r:\n.l:\tJUMP .l\n");
    EXPECT_EQ(o.status, 0) << o.err;
    // The target is printed as .l, not under its full name r.l. The distance is -1 because it
    // counts from the word after the jump.
    EXPECT_EQ(o.sym, "r:\n.l:\n     [   0]          JUMP PC + -1 [ .l ]\n");
}

TEST(Assertions, AssertErrorWarning) {
    // Unlike #IF, #ASSERT may name a label further down: it is judged with the final addresses,
    // here end = 2 after two NOPs.
    const Case holds = {"#ASSERT on a forward label", "#ASSERT end == 2\n\tNOP\n\tNOP\nend:\n",
                        Words({0xFDC0, 0xFDC0})};
    ExpectImage(holds);
    // An #ASSERT on an unknown name is an error, although an undefined name in a jump only warns.
    // If the name simply counted as 0, nowhere == 0 would hold and the assertion would pass
    // unnoticed. An #ERROR with no text reports the directive's own name instead.
    const Failure cases[] = {
        {"#ASSERT fails, caret under the last token", "\tNOP\n#ASSERT (end < 1) ; c\nend:\n",
         Report("prog.asm", 2, "Assertion failed", "#ASSERT (end < 1) ; c", 17)},
        {"#ERROR in a branch taken", "#IF 1\n#ERROR no mode given ; c\n#ENDIF\n",
         Report("prog.asm", 2, "no mode given", "#ERROR no mode given ; c", 6)},
        {"#ERROR without a text", "#ERROR ; c\n", Report("prog.asm", 1, "#ERROR", "#ERROR ; c", 6)},
        {"#ASSERT of a name defined nowhere cannot pass", "#ASSERT nowhere == 0\n",
         Report("prog.asm", 1, "Could not find label", "#ASSERT nowhere == 0", 15)},
    };
    for (const Failure& c : cases) ExpectFailure(c);

    // #ERROR stops in pass 0: no file is written.
    const AsmOutcome e = AssembleSource("\tNOP\n#ERROR stop\n");
    EXPECT_EQ(e.status, 1);
    EXPECT_FALSE(e.symExists);
    EXPECT_FALSE(e.binExists);
    // #WARNING: once, in pass 1, and the run goes on.
    const AsmOutcome w = AssembleSource("#WARNING look here\n\t.WORD 1\n");
    // A warning alone leaves the status at 0. The full comparison of the messages below also
    // proves that it is printed once, not once per pass.
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.err, Report("prog.asm", 1, "look here", "#WARNING look here", 8, "Warning"));
    EXPECT_EQ(w.bin, Words({1}));
}

TEST(MaxSymbols, RaisesTheTableLimit) {
    std::string src;
    // One label per line, so label l<i> stands on line i + 1 and the reported line tells how many
    // names fitted.
    for (int i = 0; i < 1500; ++i) src += "l" + std::to_string(i) + ":\n";
    AsmOutcome o = AssembleSource(src);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, Report("prog.asm", 1024, "Sorry too many lables !!", "l1023:", 6));
    // The limit is inclusive: 1500 labels fit a table of exactly 1500.
    o = Assemble({{"prog.asm", src}}, {"--max-symbols", "1500", "prog"});
    EXPECT_EQ(o.status, 0) << o.err.substr(0, 200);
    o = Assemble({{"prog.asm", src}}, {"--max-symbols", "1499", "prog"});
    EXPECT_EQ(o.err, Report("prog.asm", 1500, "Sorry too many lables !!", "l1499:", 6));
    // 0 and 1048577 lie just outside the accepted range of 1 to 1048576; the other values are not
    // numbers. The option is rejected before the limit could matter, since the program itself
    // holds no label.
    for (const char* bad : {"0", "1048577", "x", ""}) {
        o = Assemble({{"prog.asm", "\tNOP\n"}}, {"--max-symbols", bad, "prog"});
        EXPECT_EQ(o.status, 1) << bad;
        EXPECT_EQ(o.err, std::string("veskasm: --max-symbols ") + bad +
                             ": not a number from 1 to 1048576\n");
    }
}

TEST(Macros, ExpandTheirBodies) {
    // The local label in the body shows whether two calls share it. Both calls must give 0xF502
    // for the JUMPNZ, a distance of -2; had the second call, with its jump at address 3, found the
    // first call's label at 0, the distance would be -4.
    const std::string pop =
        "#MACRO GET r, n\n"
        ".again:\tr = POPFIFO ( n )\n"
        "\tJUMPNZ .again\n"
        "#ENDMACRO\n";
    // Arguments are put in as text, not as values. With x = 1 + 2, the line x * 2 reads 1 + 2 * 2
    // and gives 1 + (2 * 2) = 5, while 2 * x reads 2 * 1 + 2 and gives 2 * (1 + 2) = 6. A local
    // name in an argument means the caller's label, as in J .l. A global label in a body opens a
    // scope that ends with the expansion, so .y after the call is out.y again.
    const Case cases[] = {
        {"parameters: register, expression; two calls with one local label",
         pop + "\tGET R1, 3\n\tGET G0, 1 + 2\n", Words({0xFB33, 0xF502, 0xFB03, 0xF502})},
        {"a parameter R0++ and a label",
         "#MACRO M r, l\n\tMASK ( r, 64 )\n\tJUMP l\n#ENDMACRO\nx:\tM R1++, x\n",
         Words({0xFC03, 0xF102})},
        {"r++ with r = R0", "#MACRO INC r\n\tr++\n#ENDMACRO\n\tINC R0\n", Words({0xFD02})},
        {"arguments are text", "#MACRO D x\n\t.WORD x * 2\n\t.WORD 2 * x\n#ENDMACRO\n\tD 1 + 2\n",
         Words({5, 6})},
        {"an argument with commas in parentheses",
         "#MACRO N a\n\tENDNODE a\n#ENDMACRO\n\tN (1, 2, 3)\n", Words({0x0023})},
        {"a macro calling a macro",
         "#MACRO A x\n\t.WORD x\n#ENDMACRO\n#MACRO B x\n\tA x + 1\n\tA x\n#ENDMACRO\n\tB 4\n",
         Words({5, 4})},
        {"a conditional on a parameter",
         "#MACRO C n\n#IF n > 1\n\t.WORD 2\n#ELSE\n\t.WORD 1\n#ENDIF\n#ENDMACRO\n\tC 1\n\tC 5\n",
         Words({1, 2})},
        {"a call after a label, an argument naming the caller's local",
         "#MACRO J t\n\tJUMP t\n#ENDMACRO\nr:\n.l:\tJ .l\nq:\tJ r.l\n", Words({0xF101, 0xF102})},
        {"a macro never called is silent",
         "#MACRO Q\n#ERROR no\n\tbad ((\n#INCLUDE x\n#ENDMACRO\n\t.WORD 1\n", Words({1})},
        {"64 levels of expansion",
         "#MACRO R n\n#IF n > 0\n\tR (n - 1)\n#ELSE\n\t.WORD 7\n#ENDIF\n#ENDMACRO\n\tR 63\n",
         Words({7})},
        {"a global label inside covers the rest of it",
         "#MACRO G\nin:\n.x:\t.WORD .x\n#ENDMACRO\nout:\n\tG\n.y:\t.WORD out.y\n", Words({0, 1})},
    };
    // R 63 calls itself with 62, 61 and so on down to 0, which makes 64 levels and is the deepest
    // nesting accepted. DepthAndSizeLimits tries the same macro with 64.
    for (const Case& c : cases) ExpectImage(c);
    // A macro's name used before its definition is an ordinary name.
    const AsmOutcome early = AssembleSource("\tLATE\n#MACRO LATE\n\tNOP\n#ENDMACRO\n");
    EXPECT_EQ(early.err, Report("prog.asm", 1, "parse error", "     LATE", 9));
}

TEST(Macros, Misuses) {
    // A wrong call is reported at the call, with the caret under the macro's name. A fault in a
    // body that is never expanded is reported at the body's own line, with no "In expansion of"
    // line before it. Names clash in both directions: a macro cannot take a label's name, nor a
    // label a macro's. Keywords and registers are refused in lower case too, as nop and r1 show.
    const Failure cases[] = {
        {"too few arguments", "#MACRO M a, b\n\tNOP\n#ENDMACRO\n\tM 1\n",
         Report("prog.asm", 4, "Wrong number of arguments", "     M 1", 6)},
        {"too many arguments", "#MACRO M\n\tNOP\n#ENDMACRO\n\tM 1\n",
         Report("prog.asm", 4, "Wrong number of arguments", "     M 1", 6)},
        {"an empty argument", "#MACRO M a, b\n\tNOP\n#ENDMACRO\n\tM 1,\n",
         Report("prog.asm", 4, "Empty argument", "     M 1,", 6)},
        {"an unbalanced parenthesis", "#MACRO M a\n\tNOP\n#ENDMACRO\n\tM (1\n",
         Report("prog.asm", 4, "Unbalanced parenthesis in argument", "     M (1", 6)},
        {"#MACRO inside a body", "#MACRO A\n#MACRO B\n#ENDMACRO\n",
         Report("prog.asm", 2, "#MACRO inside a macro or repeat body", "#MACRO B", 6)},
        {"a body left open", "#MACRO A\n\tNOP\n",
         Report("prog.asm", 1, "Missing #ENDMACRO", "#MACRO A", 6)},
        // A body never expanded is read as skipped text: its conditionals
        // must still nest. The first macro defined is reported first.
        {"a body never called with its #IF left open",
         "#MACRO M\n#IF 1\n\tNOP\n#ENDMACRO\n#MACRO N\n#ENDIF\n#ENDMACRO\n",
         Report("prog.asm", 2, "Missing #ENDIF", "#IF 1", 3)},
        {"a body never called with a second #ELSE",
         "#MACRO M\n#IF 1\n#ELSE\n#else\n#ENDIF\n#ENDMACRO\n\tNOP\n",
         Report("prog.asm", 4, "#ELSE after #ELSE", "#else", 5)},
        {"a body called only in a branch not taken",
         "#MACRO M\n#ELIF 1\n#ENDMACRO\n#IF 0\n\tM\n#ENDIF\n",
         Report("prog.asm", 2, "#ELIF without #IF", "#ELIF 1", 5)},
        {"a name already used by a label", "x:\n#MACRO x\n#ENDMACRO\n",
         Report("prog.asm", 2, "Name already in use", "#MACRO x", 8)},
        {"a label taking a macro's name", "#MACRO x\n#ENDMACRO\nx:\n",
         Report("prog.asm", 3, "Name already in use by a macro", "x:", 2)},
        {"a keyword", "#MACRO nop\n#ENDMACRO\n",
         Report("prog.asm", 1, "Reserved word as a name", "#MACRO nop", 10)},
        {"a register parameter", "#MACRO M r1\n#ENDMACRO\n",
         Report("prog.asm", 1, "Reserved word as a name", "#MACRO M r1", 11)},
        {"#ENDMACRO alone", "#ENDMACRO\n",
         Report("prog.asm", 1, "#ENDMACRO without #MACRO", "#ENDMACRO", 9)},
        {"a NUL byte in a call's line", std::string("#MACRO M a\n#ENDMACRO\nx:\tM 1") + '\0' + "\n",
         Report("prog.asm", 3, "parse error", "x:     M 1", 11)},
    };
    for (const Failure& c : cases) ExpectFailure(c);
}

TEST(Macros, ReportsInsideExpansionsNameEveryLevel) {
    const AsmOutcome o = Assemble({{"prog.asm",
                                    "#INCLUDE defs\n"
                                    "\tOUTER 300\n"},
                                   {"defs.asm",
                                    "#MACRO INNER v\n"
                                    "\tR0 = v\n"
                                    "#ENDMACRO\n"
                                    "#MACRO OUTER v\n"
                                    "\tNOP\n"
                                    "\tINNER v\n"
                                    "#ENDMACRO\n"}});
    EXPECT_EQ(o.status, 1);
    // The calls come outermost first, then the detail, then the report proper. The report is
    // placed at the body's line in defs.asm but quotes it with the argument filled in: R0 = v is
    // shown as R0 = 300.
    EXPECT_EQ(
        o.err,
        "In expansion of OUTER at prog.asm line 2\n"
        "In expansion of INNER at defs.asm line 6\n"
        "Immediate value (300) illegal in set operation\n" +
            Report("defs.asm", 2, "Immediate value out of range [0;255]", "     R0 = 300", 13));
}

TEST(Macros, DepthAndSizeLimits) {
    AsmOutcome o =
        AssembleSource("#MACRO R n\n#IF n > 0\n\tR (n - 1)\n#ENDIF\n#ENDMACRO\n\tR 64\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Error line 3: Macros nested too deeply\n"), std::string::npos) << o.err;
    EXPECT_NE(
        o.err.find("In expansion of R at prog.asm line 6\nIn expansion of R at prog.asm line 3\n"),
        std::string::npos);
    // Each count is just within the limit of 65536, but together they ask for 65536 * 65536 =
    // 4294967296 NOPs. A limit on the total size has to stop this, as the limit on a single count
    // cannot.
    o = AssembleSource("#REPEAT 65536\n#REPEAT 65536\n\tNOP\n#ENDREPEAT\n#ENDREPEAT\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(": Expansion too large\n"), std::string::npos) << o.err.substr(0, 300);
    // An #INCLUDE in a body is an error only once the macro is called; ExpandTheirBodies has one
    // in a macro never called, and that stays silent.
    o = AssembleSource("#MACRO A\n#INCLUDE x\n#ENDMACRO\n\tA\n");
    EXPECT_NE(o.err.find("In expansion of A at prog.asm line 4\nIn file: prog.asm\n\nError line 2: "
                         "#INCLUDE inside a macro or repeat body"),
              std::string::npos)
        << o.err;
    // The same fault as in a body never called, but met during an expansion, so the call is named
    // before the report.
    o = AssembleSource("#MACRO M\n#IF 1\n#ENDMACRO\n\tM\n");
    EXPECT_EQ(o.err, "In expansion of M at prog.asm line 4\n" +
                         Report("prog.asm", 2, "Missing #ENDIF", "#IF 1", 3));
}

TEST(Repetition, BuildsTables) {
    // A counter starts at 0, so four rounds of i * i give 0, 1, 4, 9. In the nested case i * 10 +
    // j groups as i * (10 + j): the rows 0, 0 and 10, 11 come out the same either way for i up to
    // 1, but i = 2 with j = 1 would give 22, not 21. Each round has its own scope, so .l needs no
    // global label before it and may be defined once per round.
    const Case cases[] = {
        {"a table from its counter", "#REPEAT 4, i\n\t.WORD i * i\n#ENDREPEAT\n",
         Words({0, 1, 4, 9})},
        {"#REPEAT 0 is silent", "#REPEAT 0\n#ERROR no\n\tbad\n#ENDREPEAT\n\t.WORD 1\n", Words({1})},
        {"a count from a define above", "#DEFINE N = 2\n#REPEAT N + 1\n\tNOP\n#ENDREPEAT\n",
         Words({0xFDC0, 0xFDC0, 0xFDC0})},
        {"local labels per repetition", "#REPEAT 2\n.l:\tJUMP .l\n#ENDREPEAT\n",
         Words({0xF101, 0xF101})},
        {"nested, inside a macro",
         "#MACRO T n\n#REPEAT n, i\n#REPEAT 2, j\n\t.WORD i * 10 + "
         "j\n#ENDREPEAT\n#ENDREPEAT\n#ENDMACRO\n\tT 2\n",
         Words({0, 0, 10, 11})},
    };
    for (const Case& c : cases) ExpectImage(c);
    // The count must be known when the directive is read, hence the same message as for a
    // condition that names something further down. 65536 is the largest count. A body repeated
    // zero times is skipped, yet its conditionals must still nest.
    const Failure failures[] = {
        {"a count above 65536", "#REPEAT 65537\n#ENDREPEAT\n",
         Report("prog.asm", 1, "Repeat count out of range", "#REPEAT 65537", 13)},
        {"a count defined further down", "#REPEAT N\n#ENDREPEAT\n#DEFINE N = 1\n",
         Report("prog.asm", 1, "Name not defined before this condition", "#REPEAT N", 9)},
        {"a counter already in use", "i:\n#REPEAT 1, i\n#ENDREPEAT\n",
         Report("prog.asm", 2, "Name already in use", "#REPEAT 1, i", 12)},
        {"left open", "#REPEAT 1\n", Report("prog.asm", 1, "Missing #ENDREPEAT", "#REPEAT 1", 7)},
        {"#ENDREPEAT alone", "#ENDREPEAT\n",
         Report("prog.asm", 1, "#ENDREPEAT without #REPEAT", "#ENDREPEAT", 10)},
        {"a #REPEAT 0 body whose conditionals do not nest",
         "#REPEAT 0\n\tNOP\n#ENDIF\n#ENDREPEAT\n",
         Report("prog.asm", 3, "#ENDIF without #IF", "#ENDIF", 6)},
    };
    for (const Failure& c : failures) ExpectFailure(c);
}

TEST(Macros, ListingCopiesTheCallLine) {
    // A listing line with its comment at column 52.
    const auto commented = [](std::string line, const char* comment) {
        // The text before the comment must not be longer than 50 characters. The difference is
        // unsigned, so a longer line would wrap round to a huge count and append would throw.
        line.append(50 - line.size(), ' ');
        return line + " " + comment + "\n";
    };
    struct Listing {
        const char* what;
        std::string src;
        std::string sym;
    };
    // Of a definition only the #MACRO line is listed; the body and #ENDMACRO are left out, and so
    // is #ENDREPEAT. A label before a call gets a line of its own, and the call's line then has
    // two blanks where "x:" stood. A call that already carries a comment keeps it, and the comment
    // that follows goes on a separate line at the comment column.
    const Listing cases[] = {
        {"the call's line before the expanded statements",
         "#MACRO TWO x\n\t.WORD x\n\t.WORD x\n#ENDMACRO\n\tTWO 3 ; twice\n#REPEAT "
         "1\n\tNOP\n#ENDREPEAT\n",
         "#MACRO TWO x\n"
         "\tTWO 3 ; twice\n"
         "     [   0] .WORD    3 \n"
         "     [   1] .WORD    3 \n"
         "#REPEAT 1\n"
         "     [   2]          NOP\n"},
        {"an indented comment directly after the call's line is its comment, on a line of its "
         "own when the call has one",
         "#MACRO ONE\n\t.WORD 1\n#ENDMACRO\n\tONE\n\n\t; after\nx:\tONE ; own\n\t; "
         "next\n\tONE\n\t.WORD 2\n\t; of the word\n",
         "#MACRO ONE\n" + commented("\tONE", "; after") +
             "     [   0] .WORD    1 \n"
             "x:\n" +
             "  \tONE ; own\n" + commented("", "; next") +
             "     [   1] .WORD    1 \n"
             "\tONE\n"
             "     [   2] .WORD    1 \n" +
             commented("     [   3] .WORD    2", "; of the word")},
    };
    for (const Listing& c : cases) {
        SCOPED_TRACE(c.what);
        const AsmOutcome o = AssembleSource(c.src);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.sym, c.sym);
    }
}

// An expansion's first line is read as soon as the call acts, and the
// caller's next line as soon as the expansion ends: whatever those lines
// hold, the listing and the places of reports are those of any line.
TEST(Macros, ExpansionsBeginAndEndAtAnyLine) {
    // The entries differ in what stands first in the body and what follows the call. A comment at
    // the head of a repeated body is listed once per round, a blank line in a body is not listed,
    // and a label right after a call keeps its place after the last expanded statement.
    const struct {
        const char* what;
        const char* src;
        const char* sym;
    } listed[] = {
        {"a body that begins with a label", "#MACRO M\nx:\tNOP\n#ENDMACRO\n\tM\n",
         "#MACRO M\n\tM\nx:\n     [   0]          NOP\n"},
        {"a body that begins with a call, a label after the call",
         "#MACRO IN\n\tNOP\n#ENDMACRO\n#MACRO OUT\n\tIN\n\tRTN\n#ENDMACRO\n\tOUT\nlast:\tNOP\n",
         "#MACRO IN\n#MACRO OUT\n\tOUT\n\tIN\n     [   0]          NOP\n     [   1]          "
         "RTN\nlast:\n     [   2]          NOP\n"},
        {"a body that begins with a comment and a blank line, a directive after the call",
         "#MACRO M\n; first\n\n\tNOP\n#ENDMACRO\n\tM\n#IF 1\n\tRTN\n#ENDIF\n",
         "#MACRO M\n\tM\n; first\n     [   0]          NOP\n#IF 1\n     [   1]          "
         "RTN\n#ENDIF\n"},
        {"rounds that begin with a comment",
         "#REPEAT 2, k\n; round\n\t.WORD k\n#ENDREPEAT\n\tNOP\n",
         "#REPEAT 2, k\n; round\n     [   0] .WORD    0 \n; round\n     [   1] .WORD    1 \n"
         "     [   2]          NOP\n"},
    };
    for (const auto& c : listed) {
        SCOPED_TRACE(c.what);
        const AsmOutcome o = AssembleSource(c.src);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.sym, c.sym);
    }
    // The quoted line is the body's, with its own indentation: two spaces stay two spaces, while a
    // tab is shown as five. In the second entry the call is indented by spaces and the body's line
    // by a tab, so the quote would differ if the call's indentation were carried over. There R9
    // ends at column 5 + 2 = 7.
    const Failure failures[] = {
        {"on a first line indented by spaces",
         "#MACRO M v\n  R1 = POPFIFO ( v )\n#ENDMACRO\n\tNOP\n\tM 99\n",
         "In expansion of M at prog.asm line 5\nImmediate value (99) illegal in popfifo\n" +
             Report("prog.asm", 2, "Immediate value out of range [0;15]", "  R1 = POPFIFO ( 99 )",
                    21)},
        {"on a later line, the call indented by spaces",
         "#MACRO M\n\t.WORD 1\n\tR9 = 2\n#ENDMACRO\n  M\n",
         "In expansion of M at prog.asm line 5\n" +
             Report("prog.asm", 3, "parse error", "     R9 = 2", 7)},
    };
    for (const Failure& c : failures) ExpectFailure(c);
}

// A call's text is its body's pieces with the arguments between them, of
// any length: pieces (a comment line) and arguments (a sum of ones) from
// none or one byte to several dozen give the listing and the image of the
// same lines written out by hand, the calls on a file's last lines too.
TEST(Macros, PiecesAndArgumentsOfEveryLength) {
    std::string with, hand;
    // A sum of k ones: its value is k and its length 2k - 1 bytes, so ones(1) is "1" and ones(41)
    // takes 81 bytes. The length of an argument can thus vary while its value stays easy to write
    // by hand. k must be at least 1.
    const auto ones = [](int k) {
        std::string sum = "1";
        for (int i = 1; i < k; ++i) sum += "+1";
        return sum;
    };
    // Macro Mn has a comment line of n + 1 bytes between its two uses of the parameters, so the
    // fixed text between the arguments grows one byte at a time.
    for (int n = 0; n <= 40; ++n) {
        const std::string m = "M" + std::to_string(n), comment = ";" + std::string(n, 'x');
        with += "#MACRO " + m + " a, b\n\t.WORD a\n" + comment + "\n\t.WORD b\n#ENDMACRO\n";
    }
    std::string calls;
    // The arguments are worth n + 1 and 41 - n, so the first grows while the second shrinks: M0
    // gets 1 and 41, M40 gets 41 and 1. The comment text must match the one built in the loop
    // above, or the listings differ.
    for (int n = 0; n <= 40; ++n) {
        const std::string m = "M" + std::to_string(n), comment = ";" + std::string(n, 'x');
        calls += "\t" + m + " " + ones(n + 1) + ", " + ones(41 - n) + "\n";
        hand += "\t.WORD " + std::to_string(n + 1) + "\n" + comment + "\n\t.WORD " +
                std::to_string(41 - n) + "\n";
    }
    // The calls go after all the definitions, which leaves the last call on the last line of the
    // source.
    with += calls;
    const AsmOutcome a = AssembleSource(with);
    const AsmOutcome b = AssembleSource(hand);
    // Fatal checks: comparing images and listings is pointless once either program has failed to
    // assemble.
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.bin, b.bin);
    // The call's listing: the definitions' and the calls' lines, then the
    // lines the hand-written program lists.
    std::string listed;
    std::size_t at = 0;
    // Takes the listing apart line by line. The position moves to just past the next newline, so
    // the loop relies on the listing ending with one.
    while (at < a.sym.size()) {
        const std::size_t end = a.sym.find('\n', at) + 1;
        const std::string line = a.sym.substr(at, end - at);
        // rfind with position 0 tests whether the line starts with the text. Calls are copied with
        // their tab, so "\tM" finds them, while listed statements start with spaces and the
        // bodies' comments with a semicolon; neither is dropped by mistake.
        if (line.rfind("#MACRO ", 0) != 0 && line.rfind("\tM", 0) != 0) listed += line;
        at = end;
    }
    EXPECT_EQ(listed, b.sym);
}

// Programs with the directives give the image of the same programs written
// out by hand.
TEST(Directives, EquivalentToTheProgramWrittenByHand) {
    struct Pair {
        const char* with;
        const char* by_hand;
        std::vector<std::string> args = {"prog"};
    };
    // The hand-written programs give each local label a global name of its own, such as loop_a for
    // loop.a, and one label per call, w1 and w2, for the macro's .w. In the second pair start is
    // 0, so k + start becomes 0, 1, 2.
    const Pair pairs[] = {
        {"#IF SIZE > 4\n\tR0 = SIZE\n#ELSE\n\tR0 = 4\n#ENDIF\nloop:\n.a:\tR0--\n\tJUMPNZ "
         ".a\nnext:\n.a:\tJUMP loop.a\n",
         "\tR0 = 8\nloop:\nloop_a:\tR0--\n\tJUMPNZ loop_a\nnext:\nnext_a:\tJUMP loop_a\n",
         {"-D", "SIZE=8", "prog"}},
        {"#MACRO GETBITS d, n\n.w:\td = POPFIFO ( n )\n\tJUMPLZ .w\n#ENDMACRO\nstart:\tGETBITS R1, "
         "4\n\tGETBITS G1, 12\n"
         "#REPEAT 3, k\n\t.WORD k + start\n#ENDREPEAT\n\tJUMP start\n",
         "start:\nw1:\tR1 = POPFIFO ( 4 )\n\tJUMPLZ w1\nw2:\tG1 = POPFIFO ( 12 )\n\tJUMPLZ "
         "w2\n\t.WORD 0\n\t.WORD 1\n\t.WORD 2\n\tJUMP start\n"},
        {"#MACRO SAVE a, b\n\tPUSH ( a )\n\tPUSH ( b )\n#ENDMACRO\n#MACRO CALLSAVED t\n\tSAVE R1, "
         "R2\n\tCALL t\n#ENDMACRO\n"
         "\tCALLSAVED subr\nsubr:\tRTN\n",
         "\tPUSH ( R1 )\n\tPUSH ( R2 )\n\tCALL subr\nsubr:\tRTN\n"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.with);
        const AsmOutcome a = Assemble({{"prog.asm", p.with}}, p.args);
        // The arguments belong to the first program only. The hand-written one is assembled with
        // the defaults, so values set with -D have to be written into it: SIZE=8 there becomes R0
        // = 8.
        const AsmOutcome b = AssembleSource(p.by_hand);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        // Two empty images would compare equal, so at least one must be shown to hold something.
        EXPECT_FALSE(a.bin.empty());
        EXPECT_EQ(a.bin, b.bin);
    }
}

}  // namespace

namespace {

// 10,000 calls of a five-line macro with a local loop label, the label
// table raised for them, against the same program expanded by hand.
TEST(Macros, ManyCallsEachWithItsOwnLabels) {
    // Each call makes five words and one label. Every expansion's .wait must lead to its own
    // READFIFO, or the jump distances would differ from those of the hand-written program.
    std::string with =
        "#MACRO GETBITS d, n\n"
        ".wait:\tG0 = READFIFO ( 0 )\n"
        "\tJUMPLZ .wait\n"
        "\td = POPFIFO ( n )\n"
        "\tSHIFTFIFO ( 1 )\n"
        "\tNOP\n"
        "#ENDMACRO\n"
        "start:\n";
    std::string hand = "start:\n";
    for (int i = 0; i < 10000; ++i) {
        // The remainders keep the operands legal: registers R0 to R7, and counts from 0 to 15, the
        // range POPFIFO accepts.
        const std::string d = "R" + std::to_string(i % 8), n = std::to_string(i % 16),
                          w = "w" + std::to_string(i);
        with += "\tGETBITS " + d + ", " + n + "\n";
        hand += w + ":\tG0 = READFIFO ( 0 )\n\tJUMPLZ " + w + "\n\t" + d + " = POPFIFO ( " + n +
                " )\n\tSHIFTFIFO ( 1 )\n\tNOP\n";
    }
    // 10,000 loop labels and start make 10,001 names in both programs, so both runs need the
    // larger table. The error text is cut to 300 characters, as a failure could print thousands of
    // reports.
    const AsmOutcome a = Assemble({{"prog.asm", with}}, {"--max-symbols", "20000", "prog"});
    const AsmOutcome b = Assemble({{"prog.asm", hand}}, {"--max-symbols", "20000", "prog"});
    EXPECT_EQ(a.status, 0) << a.err.substr(0, 300);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(a.bin, b.bin);
    EXPECT_EQ(Assemble({{"prog.asm", with}}).status,
              1);  // 10,001 names: the default table is too small
}

}  // namespace

namespace {

// The map veskasm writes for prog.asm in dir.
std::string MapOf(const ScratchDir& dir) {
    // The caller must have written prog.asm into dir first. The assembler runs there, so its other
    // output stays in the same directory for later steps. A failed run is recorded but does not
    // stop the test; the map is read regardless.
    const RunResult r = RunProgram(VESKASM_PATH, {"--map", "prog.map", "prog"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.read("prog.map");
}

// A name's REFS in the map count every read of the second pass: in
// conditions, #IFDEF, #ASSERT, a macro's body per call, a repetition's body
// per round, and a local label by either of its names.
TEST(Directives, SourceMapCountsEveryRead) {
    ScratchDir dir;
    // The expected counts follow from this text. A is read by #IF, by #IFDEF and once in each of
    // the two calls of M: 4. B is read as the argument of the first call and in three rounds of
    // the repetition: 4. start is read as the second call's argument and by #ASSERT: 2. The jumps
    // .l and start.l both count for start.l, not for start. Nothing reads .w, so its count is 0.
    dir.write("prog.asm",
              "#DEFINE A = 1\n"
              "#DEFINE B = 2\n"
              "#IF A == 1\n"
              "\tNOP\n"
              "#ENDIF\n"
              "#IFDEF A\n"
              "\tNOP\n"
              "#ENDIF\n"
              "start:\n"
              ".l:\tJUMP .l\n"
              "\tJUMP start.l\n"
              "#MACRO M x\n"
              ".w:\tR0 = x + A\n"
              "#ENDMACRO\n"
              "\tM B\n"
              "\tM start\n"
              "#REPEAT 3, K\n"
              "\t.WORD K + B\n"
              "#ENDREPEAT\n"
              "#ASSERT start < 100\n");
    const std::string map = MapOf(dir);
    // The last field is the number of reads; the line and the column where the name ends stand
    // before it. A newline at both ends of each record makes the search match whole lines only, so
    // a count of 4 cannot be found inside 40.
    for (const char* rec :
         {"\nsymbol\tA\tdefine\t1\t0\t1\t9\t4\n", "\nsymbol\tB\tdefine\t2\t0\t2\t9\t4\n",
          "\nsymbol\tstart\tlabel\t2\t0\t9\t5\t2\n", "\nsymbol\tstart.l\tlabel\t2\t0\t10\t2\t2\n",
          "\nsymbol\tM[1].w\tlabel\t4\t0\t13\t2\t0\n"})
        EXPECT_NE(map.find(rec), std::string::npos) << rec << " not in\n" << map;
}

// The source map records skipped branches, macro definitions, the calls of
// each expanded statement and the full names of local labels; a reader that
// knows only the older records (the profiler) still takes the map.
TEST(Directives, SourceMapRecords) {
    ScratchDir dir;
    dir.write("prog.asm",
              "#IF 0\n"
              "\tNOP\n"
              "\tNOP\n"
              "#ENDIF\n"
              "#MACRO GET r, n\n"
              ".w:\tr = POPFIFO ( n )\n"
              "#ENDMACRO\n"
              "start:\tGET R1, 2\n"
              ".l:\tJUMP .l\n");
    const std::string map = MapOf(dir);
    for (const char* rec : {"\nskip\t0\t2\t3\n", "\nmacro\tGET\t0\t5\t10\t7\tr,n\n",
                            "\nc\t6\t9\t\t26\nexpand\t0\tGET\t0\t8\nc\t3\t9\t\t15\n",
                            "\nsymbol\tGET[1].w\tlabel\t0\t0\t6\t2\t0\n",
                            "\nsymbol\tstart.l\tlabel\t1\t0\t9\t2\t1\n"})
        EXPECT_NE(map.find(rec), std::string::npos) << rec << " not in\n" << map;
    // A sample in an expansion counts on the body's line and on the call's.
    dir.write("t", "0\n0\n1\n");
    const RunResult p = RunProgram(
        VESKPROF_PATH, {"--map", "prog.map", "--lcov", "info", "t", "prog.sym", "out"}, dir.path());
    EXPECT_EQ(p.status, 0) << p.err;
    const std::string info = dir.read("info");
    for (const char* da : {"\nDA:6,2\n", "\nDA:8,2\n", "\nDA:9,1\n"})
        EXPECT_NE(info.find(da), std::string::npos) << da << " not in\n" << info;
}

// Each expansion's calls are shared, not copied: every round of a
// repetition inside a macro, and every later call that takes up a level
// and an origin again, still names its own calls, in the map, in the
// reports and in the gnu format's notes.
TEST(Macros, EveryExpansionNamesItsOwnCalls) {
    const auto source = [](int last) {
        return "#MACRO LOAD r, v\n"
               "\tr = v\n"
               "#ENDMACRO\n"
               "#MACRO OUTER x\n"
               "#REPEAT 2, j\n"
               "\tLOAD R1, x + j\n"
               "#ENDREPEAT\n"
               "#ENDMACRO\n"
               "\tOUTER 1\n"
               "\tOUTER 2\n"
               "\tOUTER " +
               std::to_string(last) + "\n";
    };
    ScratchDir dir;
    // With 254 the last call loads 254 and 255, the largest values allowed, so the program
    // assembles and the map can be examined.
    dir.write("prog.asm", source(254));
    const std::string map = MapOf(dir);
    for (int address = 0; address < 6; ++address) {
        // An expand record lists the calls from the outermost inwards, each as a name, a 0 for the
        // only file and a line. The #REPEAT counts as a level of its own, between OUTER and LOAD.
        const std::string rec = "\nexpand\t" + std::to_string(address) + "\tOUTER\t0\t" +
                                std::to_string(9 + address / 2) + "\t#REPEAT\t0\t5\tLOAD\t0\t6\n";
        EXPECT_NE(map.find(rec), std::string::npos) << rec << " not in\n" << map;
    }
    const std::string calls =
        "In expansion of OUTER at prog.asm line 11\n"
        "In expansion of #REPEAT at prog.asm line 5\n"
        "In expansion of LOAD at prog.asm line 6\n";
    // With 255 the first round loads 255 and passes; the second asks for 255 + 1 = 256 and fails.
    // One report is expected, quoting the sum as written after substitution.
    AsmOutcome o = Assemble({{"prog.asm", source(255)}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, calls + "Immediate value (256) illegal in set operation\n" +
                         Report("prog.asm", 2, "Immediate value out of range [0;255]",
                                "     R1 = 255 + 1", 17));
    o = Assemble({{"prog.asm", source(255)}}, {"--diagnostics-format", "gnu", "prog"});
    // Here the error comes first and the calls follow as notes, with the detail last. Columns
    // refer to the source line itself, a tab counting as one: "\tr = v" ends at column 6, while
    // the plain format counts 17 in the quoted, substituted line.
    EXPECT_EQ(o.err,
              "prog.asm:2:6: error: Immediate value out of range [0;255]\n"
              "prog.asm:11:6: note: In expansion of OUTER at prog.asm line 11\n"
              "prog.asm:5:7: note: In expansion of #REPEAT at prog.asm line 5\n"
              "prog.asm:6:5: note: In expansion of LOAD at prog.asm line 6\n"
              "prog.asm:2:6: note: Immediate value (256) illegal in set operation\n");
}

}  // namespace
