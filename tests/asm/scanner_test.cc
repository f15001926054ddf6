// Token sequences of the scanner, read in-process from a file.

#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/tokens.h"
#include "scanner/keywords.h"
#include "support/run.h"

using vesk::AsmContext;
using vesk::COMMENT;
using vesk::ContextScope;
using vesk::ctx;
using vesk::DECREG;
using vesk::DEFINE;
using vesk::DEFLABEL;
using vesk::FIFO;
using vesk::FindStatementWord;
using vesk::FindStatementWordAt;
using vesk::hextodec;
using vesk::HUFFTABLE;
using vesk::INCLUDE;
using vesk::INCLUDEFILE;
using vesk::IncludeNameAt;
using vesk::INCREG;
using vesk::LABEL;
using vesk::LABELREF;
using vesk::LineHeadLabelAt;
using vesk::Loc;
using vesk::MEMOP;
using vesk::NLCOMMENT;
using vesk::NODEEND;
using vesk::NODEJUMP;
using vesk::NOP;
using vesk::NUM;
using vesk::OPERATOR;
using vesk::REG;
using vesk::RESETFIFO;
using vesk::SETADR;
using vesk::SHIFTFIFO;
using vesk::SP;
using vesk::STRAY_NUL;
using vesk::WORD;
using vesk::yylex;
using vesk::yyopen;

namespace {

// A context of its own for each scan, kept until the next one: the tests
// look at the scanner's state after the scan.
void FreshContext() {
    // Both are static so that ctx() can still be read after Scan() has returned. The context is
    // declared first, so at program exit the scope built on it is destroyed before it.
    static std::unique_ptr<AsmContext> context;
    static std::unique_ptr<ContextScope> scope;
    // The old scope has to go first: the assignment on the next line destroys the context it was
    // built on.
    scope.reset();
    context = std::make_unique<AsmContext>();
    scope = std::make_unique<ContextScope>(*context);
}

struct Tok {
    // A named token code, or the character itself for single-character tokens such as '=' and ':'.
    int code;
    int ival;          // for REG, INCREG, DECREG, OPERATOR, NUM
    std::string text;  // for texts
    int tokPos;
    // Compares all four fields, so an expected token must spell out 0 and "" where its kind
    // carries no value; Scan() fills in the same defaults.
    bool operator==(const Tok&) const = default;
};

// Stands in the namespace of Tok so that gtest finds it by argument-dependent lookup and prints
// readable tokens when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
    return os << "{" << t.code << "," << t.ival << ",\"" << t.text << "\"," << t.tokPos << "}";
}

// Decides whether Scan() records ival. For other kinds it stores 0, so a value left from an
// earlier token cannot upset a comparison.
bool HasInt(int code) {
    return code == REG || code == INCREG || code == DECREG || code == OPERATOR || code == NUM;
}
bool HasText(int code) {
    return code == COMMENT || code == NLCOMMENT || code == LABELREF || code == DEFLABEL ||
           code == LABEL || code == INCLUDEFILE;
}

// Runs the scanner over the source until the end token, which is not part of the result. The
// context stays in place afterwards, so a caller may inspect ctx().scan until the next Scan().
std::vector<Tok> Scan(const std::string& source) {
    ScratchDir dir;
    dir.write("s.asm", source);
    FreshContext();
    // EXPECT rather than ASSERT, because the fatal gtest macros can only be used in functions
    // returning void.
    EXPECT_TRUE(yyopen(dir.file("s.asm")));
    std::vector<Tok> toks;
    for (;;) {
        int t = yylex();
        // 0 means end of input. A NUL byte in the source therefore needs a code of its own,
        // STRAY_NUL, or it would end this loop early.
        if (t == 0) break;
        // The text is copied into a string of the token's own, so scanning further cannot change
        // what was recorded.
        Tok k{t, HasInt(t) ? ctx().scan.ival : 0, HasText(t) ? std::string(ctx().scan.text) : "",
              ctx().scan.loc.tokPos};
        toks.push_back(k);
        // Include names would switch files; these tests include nothing.
        if (t == INCLUDEFILE) ctx().scan.InitFlag = 1;
    }
    return toks;
}

// Positions count columns up to the end of the token, a tab counting as five: G0 ends at 5 + 2 =
// 7. A comment instead has the position where it starts, here 17. Register values run on from G to
// R, so G0 is 0 and R1 is 3.
TEST(Scanner, WorkedExample) {
    std::vector<Tok> expect = {
        {REG, 0, "", 7},       {'=', 0, "", 9},  {REG, 3, "", 12},
        {OPERATOR, 1, "", 14}, {NUM, 5, "", 16}, {COMMENT, 0, "; add", 17},
    };
    EXPECT_EQ(Scan("\tG0 = R1 + 5 ; add\n"), expect);
}

TEST(Scanner, Words) {
    struct Case {
        const char* src;
        std::vector<Tok> toks;
    };
    // Pins where a word ends and when it is a keyword. R8 counts as a register only with ++ or --
    // directly attached, "x<<2" without blanks is one name, and after .WORD a register name is a
    // label reference. Digits followed by letters form a name, and a $ number keeps its low 32
    // bits, so $FFFFFFFF gives -1 and $100000000 gives 0.
    const Case cases[] = {
        {"\tR8++\n", {{INCREG, 10, "", 9}}},
        {"\tg1--\n", {{DECREG, 1, "", 9}}},
        {"\tR8\n", {{LABELREF, 0, "R8", 7}}},
        {"\tR9++\n", {{LABELREF, 0, "R9", 7}, {OPERATOR, 1, "", 8}, {OPERATOR, 1, "", 9}}},
        {"\tR0 ++\n", {{REG, 2, "", 7}, {OPERATOR, 1, "", 9}, {OPERATOR, 1, "", 10}}},
        {"\tr3 sp Fifo\n", {{REG, 5, "", 7}, {SP, 0, "", 10}, {FIFO, 0, "", 15}}},
        {"\tx<<2\n", {{LABELREF, 0, "x<<2", 9}}},
        {"\tx << 2\n", {{LABELREF, 0, "x", 6}, {OPERATOR, 6, "", 9}, {NUM, 2, "", 11}}},
        {"\tR1ANDR2\n", {{LABELREF, 0, "R1ANDR2", 12}}},
        {"\t.WORD R0\n", {{WORD, 0, "", 10}, {LABELREF, 0, "R0", 13}}},
        {"\t.wordX\n", {{WORD, 0, "", 10}, {LABELREF, 0, "X", 11}}},
        {"\t.WORD 1 add 2 AND\n",
         {{WORD, 0, "", 10},
          {NUM, 1, "", 12},
          {OPERATOR, 1, "", 16},
          {NUM, 2, "", 18},
          {LABELREF, 0, "AND", 22}}},
        {"\t007 12AB\n", {{NUM, 7, "", 8}, {LABELREF, 0, "12AB", 13}}},
        {"\t$1F $FFFFFFFF $100000000\n", {{NUM, 31, "", 8}, {NUM, -1, "", 18}, {NUM, 0, "", 29}}},
        {"\t0x1F\n", {{LABELREF, 0, "0x1F", 9}}},
        {"\tresetfifo Jumpnode ENDNODE Mem\n",
         {{RESETFIFO, 0, "", 14}, {NODEJUMP, 0, "", 23}, {NODEEND, 0, "", 31}, {MEMOP, 0, "", 35}}},
        {"\tNOPE\n", {{LABELREF, 0, "NOPE", 9}}},
        {"\tRESETFIFX shiftfifo JUMPNODEX\n",
         {{LABELREF, 0, "RESETFIFX", 14}, {SHIFTFIFO, 0, "", 24}, {LABELREF, 0, "JUMPNODEX", 34}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(Scan(c.src), c.toks);
    }
}

// The word-wide lookup of the scanner must agree with the plain one on every
// keyword in any case, and on near misses: one letter off, bytes above 127
// whose low seven bits are letters, lengths one off, letters after the run.
TEST(Scanner, KeywordLookupAtAgreesWithThePlainOne) {
    const char* words[] = {"MEM",  "lcall",   "Push", "JUMPLZ",   "mask",      "JumpNZ",
                           "POP",  "POPFIFO", "nop",  "READFIFO", "RESETFIFO", "shiftfifo",
                           "JUMP", "rtn",     "CALL", "endnode",  "RTI",       "JUMPNODE",
                           "sp",   "Sr",      "PC",   "BS",       "fifo",      "and",
                           "OR",   "xor",     "<<",   ">>",       "ADD",       "sub",
                           "L1",   "MEMS",    "ME",   "RESETFIF", "RESETFIFOS"};
    std::vector<std::string> cases;
    for (const char* w : words) {
        const std::string s = w;
        cases.push_back(s);
        for (std::size_t i = 0; i < s.size(); ++i) {
            // For a letter, 0x20 switches the case, 0x80 sets the top bit, 0xA0 does both and 1
            // changes the letter itself: 'M' (0x4D) becomes 'm', 0xCD, 0xED and 'L'. A word of n
            // letters adds 1 + 4n cases, so "MEM" adds 13.
            for (int flip : {0x20, 0x80, 0xA0, 1}) {
                // Starts from the unchanged word each time, so a case differs from it in exactly
                // one byte.
                std::string t = s;
                t[i] = static_cast<char>(static_cast<unsigned char>(t[i]) ^ flip);
                cases.push_back(t);
            }
        }
    }
    for (const std::string& c : cases) {
        // Whatever follows the run must not count.
        std::string padded = c + "EMFIFOZZZZZZZZZZ";
        SCOPED_TRACE(c);
        // Compares the returned pointers: both lookups must give the same entry, or both nullptr.
        // The 16 bytes of padding keep memory readable behind even the shortest word.
        EXPECT_EQ(FindStatementWordAt(padded.data(), c.size()), FindStatementWord(c));
    }
    // The loop above would also pass if both lookups found nothing at all; this pins a real hit.
    // The NULs fill the nine letters up to 16 bytes.
    EXPECT_NE(FindStatementWordAt("shiftFIFO\0\0\0\0\0\0\0", 9), nullptr);
    // The literal is split because a hex escape takes in all hex digits that follow, and the 'e'
    // of "em" is one.
    EXPECT_EQ(FindStatementWordAt("\xed"
                                  "em\0\0\0\0\0\0\0",
                                  3),
              nullptr);  // 0xED & 0x7F is 'm'
}

TEST(Scanner, LineHeads) {
    struct Case {
        const char* src;
        std::vector<Tok> toks;
    };
    // At a line head a name with a colon is a label even if it spells a directive, as in
    // "#INCLUDE:", but ".WORDX:" splits after the dot. A label's position includes the colon, its
    // text does not. Directives need no blank before their operand. Positions restart on each new
    // line, except on an unterminated last line, where they run on: after NOP at 8 the tab ends at
    // 13.
    const Case cases[] = {
        {"loop:\n", {{DEFLABEL, 0, "loop", 5}}},
        {"loop:NOP\n", {{DEFLABEL, 0, "loop", 5}, {NOP, 0, "", 8}}},
        {"1st: #x:\n", {{DEFLABEL, 0, "1st", 4}, {LABELREF, 0, "#x", 7}, {':', 0, "", 8}}},
        {"#INCLUDE:\n", {{DEFLABEL, 0, "#INCLUDE", 9}}},
        {".x: NOP\n", {{DEFLABEL, 0, ".x", 3}, {NOP, 0, "", 7}}},
        {".WORDX:\n", {{'.', 0, "", 1}, {DEFLABEL, 0, "WORDX", 7}}},
        {".:\n", {{'.', 0, "", 1}, {':', 0, "", 2}}},
        {"#Include lib\n", {{INCLUDE, 0, "", 8}, {INCLUDEFILE, 0, "lib", 12}}},
        {"#includefoo\n", {{INCLUDE, 0, "", 8}, {INCLUDEFILE, 0, "foo", 11}}},
        {"#INCLUDE\ta;b\n", {{INCLUDE, 0, "", 8}, {INCLUDEFILE, 0, "a;b", 16}}},
        {"#DEFINEX = 1\n",
         {{DEFINE, 0, "", 7}, {LABEL, 0, "X", 8}, {'=', 0, "", 10}, {NUM, 1, "", 12}}},
        {"#set   address = 2\n", {{SETADR, 0, "", 14}, {'=', 0, "", 16}, {NUM, 2, "", 18}}},
        {"#HUFFTABLE ; t\n", {{HUFFTABLE, 0, "", 10}, {COMMENT, 0, "; t", 11}}},
        {"; head\n  ; indented\n", {{NLCOMMENT, 0, "; head", 0}, {COMMENT, 0, "; indented", 2}}},
        {"\n\n\t\tR0\n", {{REG, 2, "", 12}}},
        {"\tNOP ; c\n", {{NOP, 0, "", 8}, {COMMENT, 0, "; c", 9}}},
        // The last line without a newline is not copied.
        {"\tNOP\n;last", {{NOP, 0, "", 8}, {COMMENT, 0, ";last", 8}}},
        {"\tNOP\n\tNOP",
         {{NOP, 0, "", 8},
          {'\t', 0, "", 13},
          {'N', 0, "", 14},
          {'O', 0, "", 15},
          {'P', 0, "", 16}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(Scan(c.src), c.toks);
    }
    // A NUL ends a comment; it is a stray character itself.
    std::vector<Tok> nul = {{NLCOMMENT, 0, "; a", 0}, {STRAY_NUL, 0, "", 1}, {'b', 0, "", 2}};
    // The length is passed explicitly, since a string built from the bare literal would stop at
    // the NUL. The position moves on by one from the comment's start, not from its end.
    EXPECT_EQ(Scan(std::string("; a\0b\n", 6)), nul);
    // The colon must stand before the end given.
    const std::string_view label = ".a:";
    // The result counts the colon, so ".a:" gives 3. With the end one byte earlier the colon is
    // out of reach and the result is 0, meaning no label.
    EXPECT_EQ(LineHeadLabelAt(label.data(), label.data() + 3), 3u);
    EXPECT_EQ(LineHeadLabelAt(label.data(), label.data() + 2), 0u);
    EXPECT_EQ(LineHeadLabelAt(label.data(), label.data()), 0u);
}

// An include file name: everything up to a blank, a newline or a NUL, ";"
// among it unless it stands first; within the end given.
TEST(Scanner, IncludeNames) {
    // Lengths are in bytes, so the two-byte letter in the last case counts twice. 0 means there is
    // no name. The case with a NUL inside needs its explicit size, or the view would end at "ab".
    const struct {
        std::string_view text;
        std::size_t length;
    } cases[] = {
        {"lib\n", 3},
        {"a;b ;c", 3},
        {"../x/y.z\tNOP", 8},
        {"a:b,c", 5},
        {";lib", 0},
        {" lib", 0},
        {"\tlib", 0},
        {"\n", 0},
        {std::string_view("ab\0c\n", 5), 2},
        {"", 0},
        {"caf\xc3\xa9 x", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IncludeNameAt(c.text.data(), c.text.data() + c.text.size()), c.length);
    }
    const std::string_view cut = "abc";
    // The end given cuts the name although 'c' could continue it.
    EXPECT_EQ(IncludeNameAt(cut.data(), cut.data() + 2), 2u);
}

TEST(Scanner, LineCountAndCopy) {
    ScratchDir dir;
    dir.write("s.asm", "\tNOP\n\n" + std::string("\tR0\n"));
    FreshContext();
    ASSERT_TRUE(yyopen(dir.file("s.asm")));
    EXPECT_EQ(yylex(), NOP);
    EXPECT_EQ(ctx().scan.loc.lineNo, 0);
    // The stored line keeps its tab as written and drops the newline.
    EXPECT_EQ(ctx().scan.loc.line->text(), "\tNOP");
    // A copy of the location, taken before the next yylex() moves the scanner's own one on to
    // another line.
    Loc nopLoc = ctx().scan.loc;
    EXPECT_EQ(yylex(), REG);
    EXPECT_EQ(ctx().scan.loc.lineNo, 2);
    EXPECT_EQ(ctx().scan.loc.line->text(), "\tR0");
    // The line of the token before stays intact while the next one is read.
    EXPECT_EQ(nopLoc.line->text(), "\tNOP");
    EXPECT_EQ(yylex(), 0);
    EXPECT_EQ(ctx().scan.loc.lineNo, 3);
}

TEST(Scanner, LongLinesAndNamesAreNotCut) {
    std::string name(100000, 'a');
    std::string line = "\t.WORD " + name + "\n";
    std::vector<Tok> toks = Scan(line);
    // Fatal on a mismatch, because toks[1] is read next.
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(toks[1].text, name);
    // The tab takes 5 columns, ".WORD" 5 and the blank 1, which makes 11 before the name.
    EXPECT_EQ(toks[1].tokPos, 11 + 100000);
    // Has to come before the second Scan(), which replaces the context holding this line.
    EXPECT_EQ(ctx().scan.loc.line->text(), line.substr(0, line.size() - 1));

    std::string comment = "\tNOP ;" + std::string(300000, 'c') + "\n";
    toks = Scan(comment);
    ASSERT_EQ(toks.size(), 2u);
    // The 300000 letters plus the semicolon, which belongs to the comment's text.
    EXPECT_EQ(toks[1].text.size(), 300001u);
}

TEST(Scanner, Hextodec) {
    EXPECT_EQ(hextodec("1F"), 31);
    EXPECT_EQ(hextodec("FFFFFFFF"), -1);
    // The smallest int is written as a difference because 2147483648 does not fit an int literal.
    EXPECT_EQ(hextodec("80000000"), -2147483647 - 1);
    // With more than eight digits the leading ones drop out: the 1 is lost and the other eight
    // remain.
    EXPECT_EQ(hextodec("123456789"), 0x23456789);
    EXPECT_EQ(hextodec("100000000"), 0);
}

}  // namespace
