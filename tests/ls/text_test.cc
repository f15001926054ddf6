// Positions: the assembler's columns (a tab counting five) and the
// protocol's UTF-16 characters, and the token a report's caret stands under.

#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace veskls {
namespace {

TEST(Text, Utf16LengthsAndBackAgain) {
    struct Case {
        std::string line;
        std::size_t bytes;
        int units;
    };
    const Case cases[] = {
        {"abc", 2, 2},
        {"\xc3\xa9t\xc3\xa9", 5, 3},              // two-byte letters
        {"\xe2\x82\xac!", 4, 2},                  // a three-byte sign
        {"\xf0\x9f\x98\x80x", 5, 3},              // outside the BMP: a surrogate pair
        {"\xe9tiquette", 3, 3},                   // Latin-1: each stray byte one unit
        {"\xc3", 1, 1},                           // a sequence cut short
        {"\xed\xa0\x80", 3, 3},                   // an encoded surrogate is no character
        {"ab", 10, 2},                            // past the end: clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Utf16Length(c.line, c.bytes), c.units);
        if (c.bytes <= c.line.size()) {
            EXPECT_EQ(ByteOffset(c.line, c.units), c.bytes);
        }
    }
    // Inside a surrogate pair the offset rounds down to the pair's start.
    EXPECT_EQ(ByteOffset("\xf0\x9f\x98\x80x", 1), 0u);
    EXPECT_EQ(ByteOffset("ab", 99), 2u);
}

TEST(Text, ColumnsCountATabFive) {
    const std::string line = "\tG0 = R1\t+ 5";
    EXPECT_EQ(ByteAtColumn(line, 1), 0u);
    EXPECT_EQ(ByteAtColumn(line, 5), 0u);
    EXPECT_EQ(ByteAtColumn(line, 6), 1u);
    EXPECT_EQ(ByteAtColumn(line, 12), 7u);   // the second tab: columns 13 to 17
    EXPECT_EQ(ByteAtColumn(line, 13), 8u);
    EXPECT_EQ(ByteAtColumn(line, 17), 8u);
    EXPECT_EQ(ByteAtColumn(line, 18), 9u);
    EXPECT_EQ(ByteAtColumn(line, 0), std::string::npos);
    EXPECT_EQ(ByteAtColumn(line, 21), std::string::npos);
    EXPECT_EQ(ColumnOfByte(line, 0), 1);
    EXPECT_EQ(ColumnOfByte(line, 1), 6);
    EXPECT_EQ(ColumnOfByte(line, 9), 18);
}

TEST(Text, TokenUnderTheCaret) {
    struct Case {
        std::string line;
        int column;
        std::string token;  // "" for an empty range
        std::size_t at;     // where an empty range stands
    };
    const Case cases[] = {
        {"NOP", 1, "N", 0},                          // column 1
        {"\tNOP X", 10, "X", 0},
        {"\tG0 = 3 + G1", 16, "G1", 0},
        {"\t.WORD $1a", 14, "$1a", 0},               // a number with its "$"
        {"\t.WORD nowhere + x", 18, "nowhere", 0},
        {"\t.WORD 65536", 10, ".WORD", 0},           // a keyword with its "."
        {"\tMASK ( R1++, 64 )", 16, "R1++", 0},      // the increment form
        {"\tMASK ( R1, 64 )", 14, "R1", 0},
        {"\tR0--", 9, "R0--", 0},
        {"\tR0 = 1 ]", 13, "]", 0},                  // one character
        {"#INCLUDE lib\t; c", 17, "\t", 0},          // the caret under a tab
        {"\tNOP ; text", 14, "; tex", 0},            // inside a comment: up to the caret
        {"\tJUMP", 9, "JUMP", 0},
        {"\tJUMP", 10, "", 5},                       // past the end
        {"", 5, "", 0},
        {"\tNOP", 0, "", 0},                         // nothing counted yet
        {"x:", 2, ":", 0},
        {"#DEFINE x = 2", 13, "2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " @" + std::to_string(c.column));
        ByteSpan s = TokenAtCaret(c.line, c.column);
        EXPECT_EQ(c.line.substr(s.first, s.last - s.first), c.token);
        if (c.token.empty()) {
            EXPECT_EQ(s.first, c.at);
        }
    }
}

TEST(Text, WordsAndNames) {
    const std::string line = "loop:\tJUMPNZ loop_2 ; loop";
    auto word = [&](std::size_t at) {
        ByteSpan s = WordAt(line, at);
        return line.substr(s.first, s.last - s.first);
    };
    EXPECT_EQ(word(0), "loop");
    EXPECT_EQ(word(4), "loop");       // just after it
    EXPECT_EQ(word(8), "JUMPNZ");
    EXPECT_EQ(word(15), "loop_2");
    EXPECT_EQ(word(23), "");          // in the comment
    EXPECT_EQ(WordAt("\t.WORD x", 2).first, 1u);
    EXPECT_EQ(word(1000), "");

    // The whole name, not a longer one that holds it, nor the comment.
    EXPECT_EQ(FindName(line, "loop", 1), 0u);
    EXPECT_EQ(FindName("\tJUMP xloop + loop", "loop", 19), 14u);
    EXPECT_EQ(FindName("\tR0 = a + b + a", "a", 11), 6u);
    EXPECT_EQ(FindName("\tR0 = a + b + a", "a", 19), 14u);
    EXPECT_EQ(FindName("\tJUMP other", "loop", 8), std::string::npos);
}

TEST(Text, LinesEndAtLineFeeds) {
    LineIndex index("a\r\n\tb\n\xf0\x9f\x98\x80 c");
    EXPECT_EQ(index.lines(), 3);
    EXPECT_EQ(index.line(0), "a");   // the CR belongs to the line end
    EXPECT_EQ(index.line(1), "\tb");
    EXPECT_EQ(index.line(3), "");
    EXPECT_EQ(index.position(2, 5), (Position{2, 3}));
    EXPECT_EQ(LineIndex("x\n").lines(), 2);
}

// A change made on a copy of the whole text, positions found by LineIndex.
std::string Replaced(const std::string& text, Position from, Position to, const std::string& by) {
    LineIndex index(text);
    auto offset = [&](Position p) {
        if (p.line < 0) return std::size_t{0};
        if (p.line >= index.lines()) return text.size();
        std::string_view l = index.line(p.line);
        return static_cast<std::size_t>(l.data() - text.data()) + ByteOffset(l, p.character);
    };
    std::size_t a = offset(from), z = offset(to);
    if (z < a) std::swap(a, z);
    return text.substr(0, a) + by + text.substr(z);
}

// Edits in place make the text that copies make: ranges in either order,
// over line ends, past a line's end or the text's, inside a surrogate pair,
// next to a CR LF, and insertions that outgrow the gap.
TEST(Text, EditsInPlaceMakeTheTextOfCopies) {
    const std::string pieces[] = {"",         "a",       "\n",
                                  "\r\n",     "\r",      "\xf0\x9f\x98\x80",
                                  "\xc3\xa9", "\tNOP\n", std::string(5000, 'z'),
                                  "x\ny\nz\n"};
    std::string text = "start:\tJUMP start\r\n\xf0\x9f\x98\x80 x\n\n\tR0 = 1";
    EditBuffer edits(text);
    std::uint32_t seed = 7;
    auto rnd = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    for (int i = 0; i < 3000; ++i) {
        const int lines = LineIndex(text).lines();
        Position from{rnd(lines + 2) - 1, rnd(12) - 1};
        Position to = rnd(3) == 0 ? from : Position{rnd(lines + 2) - 1, rnd(12) - 1};
        if (rnd(4) == 0) to = {from.line + rnd(3), rnd(12)};
        const std::string& by = pieces[rnd(10)];
        SCOPED_TRACE(std::to_string(i));
        text = Replaced(text, from, to, by);
        edits.replace(from, to, by);
        ASSERT_EQ(edits.size(), text.size());
        if (i % 97 == 0) {
            ASSERT_EQ(edits.text(), text);
        }
    }
    EXPECT_EQ(edits.text(), text);
}

}  // namespace
}  // namespace veskls
