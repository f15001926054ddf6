// Whole programs: the listing and the image, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "asm/asm_harness.h"

namespace {

// Assembles small sources with AssembleSource and compares the listing and the image with literal
// text. An image line is 16 binary digits and a newline, 17 characters, except that the second
// word of LCALL stands after 20 blanks. Most listing lines of a word carry the address in hex, at
// least four places wide, and then the statement as the assembler renders it, which need not be as
// it was written. The first test takes each statement form alone at address 0; the later ones mix
// labels, comments, fills and address changes, where one line affects the next.
const std::string P = "     [   0]          ";  // the word-line prefix at address 0

// Fills up with blanks to the width and never cuts: a longer line comes back unchanged. With the
// default of 50, a comment added as " ; text" has its semicolon at index 51.
std::string Pad(std::string line, std::size_t width = 50) {
    line.resize(width < line.size() ? line.size() : width, ' ');
    return line;
}

struct Statement {
    const char* src;      // one statement, indented by a tab
    const char* listing;  // its text after the prefix
    const char* words;    // its image lines
};

// Every statement form at address 0: its rendering and its words.
TEST(Listing, StatementForms) {
    // Jump distances count from the word after the jump: JUMP 6 at address 0 gives 6 - 0 - 1 = 5.
    // A negative distance is stored as a sign bit and a magnitude, so JUMPLZ 0 gives -1 and ends
    // in 1 00000001, and JUMPNZ 256 reaches 255, where the eight magnitude bits are full. Memory
    // operands relative to PC follow the same count: MEM(20) becomes PC+19.
    const Statement cases[] = {
        {"G0 = R1 + 5", "G0 = R1 + 5", "1011001100000101\n"},
        {"G1 = R0 SUB 5", "G1 = R0 - 5", "1011001011000101\n"},
        {"R3 = R1 + R2", "R3 = R1 + R2", "0000010100110100\n"},
        {"R3 = R1 xor R2", "R3 = R1 XOR R2", "0100010100110100\n"},
        {"R3 = R1", "R3 = R1", "0010010100110011\n"},
        {"PC = R1", "PC = R1", "0010110000110011\n"},
        {"R3 = R1 << 15", "R3 = R1 << 15", "1001010100111111\n"},
        {"R3 = R1 >> 4", "R3 = R1 >> 4", "1010010100110100\n"},
        {"R0 = 255", "R0 = 255", "1110001011111111\n"},
        {"SR = 0", "SR = 0", "1110101100000000\n"},
        {"R0++", "R0++", "1111110100000010\n"},
        {"G1--", "G1--", "1111110101000001\n"},
        {"G0 = MEM(R1 + R2)", "G0 = MEM(R1 + R2)", "0111000000110100\n"},
        {"G0 = MEM(R1 - R2)", "G0 = MEM(R1 + R2)", "0111000000110100\n"},
        {"R5 = MEM(SP)", "R5 = MEM(SP)", "0111011111011111\n"},
        {"G1 = MEM(SP + 5)", "G1 = MEM(SP + 5)", "1100110110000101\n"},
        {"G0 = MEM(SP - 0)", "G0 = MEM(SP - 0)", "1100110101000000\n"},
        {"G0 = MEM(20)", "G0 = MEM(PC+19 [  ])", "1100110000010011\n"},
        {"MEM(R1 + R2) = R3", "MEM(R1 + R2) = R3", "1000010100110100\n"},
        {"MEM(R1 - R2) = R3", "MEM(R1 - R2) = R3", "1000010100110100\n"},
        {"MEM(SP) = G1", "MEM(SP) = G1", "1000000111011111\n"},
        {"MEM(R1 - 3) = G0", "MEM(R1 - 3) = G0", "1101001101000011\n"},
        {"MEM(3) = G1", "MEM(PC+2 [  ]) = G1", "1101110010000010\n"},
        {"JUMP 6", "JUMP PC + 5 [  ]", "1111000000000101\n"},
        {"JUMPLZ 0", "JUMPLZ PC + -1 [  ]", "1111001100000001\n"},
        {"JUMPNZ 256", "JUMPNZ PC + 255 [  ]", "1111010011111111\n"},
        {"CALL 17", "CALL PC + 16 [  ]", "1111011000010000\n"},
        {"LCALL 300", "LCALL PC = 300 [  ]",
         "1111111001000000\n                    0000000100101100\n"},
        {"PUSH ( R1 )", "PUSH ( R1 )", "1111110010000011\n"},
        {"G0 = POP ( )", "G0 = POP()", "1111110011000000\n"},
        {"RTN", "RTN", "1111110011001100\n"},
        {"NOP", "NOP", "1111110111000000\n"},
        {"RTI", "RTI", "1111111000000000\n"},
        {"RESETFIFO", "RESETFIFO", "1111110110000000\n"},
        {"R1 = READFIFO ( R2 )", "R1 = READFIFO ( R2 )", "1111100000110100\n"},
        {"G0 = READFIFO(15)", "G0 = READFIFO ( 15 )", "1111100100001111\n"},
        {"R7 = POPFIFO ( R6 )", "R7 = POPFIFO ( R6 )", "1111101010011000\n"},
        {"G1 = POPFIFO ( 0 )", "G1 = POPFIFO ( 0 )", "1111101100010000\n"},
        {"SHIFTFIFO ( 8 )", "SHIFTFIFO ( 8 )", "1111101111111000\n"},
        {"SHIFTFIFO ( R0 )", "SHIFTFIFO ( R0 )", "1111101011110010\n"},
        {"MASK ( R1++, 1024 )", "MASK ( R1++, 1024 )", "1111110001000011\n"},
        {"ENDNODE ( 2, 3, 10 )", "ENDNODE (2,3,10)", "0010000000111010\n"},
        {"JUMPNODE ( 2, 5 )", "JUMPNODE (2,5) [  ]", "1010000000000101\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        // Each form is the sole statement of its own program, so it stands at address 0 and the
        // fixed prefix P fits.
        AsmOutcome o = AssembleSource(std::string("\t") + c.src + "\n");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.sym, P + c.listing + "\n");
        EXPECT_EQ(o.bin, c.words);
    }
}

TEST(Listing, LinesOtherThanWords) {
    // K comes out as 14 and not 10, because the expression is taken from the right: 2 * (3 + 4).
    // The two data words end at address 1, so #SET ADDRESS = 4 fills 2 and 3 with ones. The node's
    // target is relative to the table's start: leaf is 5, the table starts at 4, and the listing
    // shows 1.
    AsmOutcome o = AssembleSource(
        "; column one\n"
        "#DEFINE K = 2 * 3 + 4\n"
        "start:\n"
        "\t.WORD K\n"
        "\t.WORD 40000\n"
        "#SET ADDRESS = 4\n"
        "#HUFFTABLE\n"
        "\tJUMPNODE (4, leaf)\n"
        "leaf:\tENDNODE (1, 0, 0)\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.sym,
              "; column one\n"
              "#DEFINE K = 14\n"
              "start:\n"
              "     [   0] .WORD    14  [K]\n"
              "     [   1] .WORD    40000 \n"
              "#SET ADDRESS = 4\n"
              "#HUFFTABLE\n"
              "     [   4]          JUMPNODE (4,1) [ leaf ]\n"
              "leaf:\n"
              "     [   5]          ENDNODE (1,0,0)\n");
    EXPECT_EQ(o.bin,
              "0000000000001110\n"
              "1001110001000000\n"
              "1111111111111111\n"
              "1111111111111111\n"
              "1110000000000001\n"
              "0000000000000000\n");
}

TEST(Listing, AddressField) {
    // The source gives hex, the #SET ADDRESS line of the listing answers in decimal, and the
    // address field is hex again. The field is four wide and grows when it must: $1A is padded,
    // $12345 takes five.
    AsmOutcome o = AssembleSource("#SET ADDRESS = $1A\n\tNOP\n#SET ADDRESS = $12345\n\tNOP\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.sym,
              "#SET ADDRESS = 26\n"
              "     [  1A]          NOP\n"
              "#SET ADDRESS = 74565\n"
              "     [12345]          NOP\n");
    // The image runs from word 0 up to the NOP at 0x12345, fill included: 74566 lines of 17
    // characters each.
    EXPECT_EQ(o.bin.size(), (0x12345u + 1) * 17);
}

TEST(Listing, Comments) {
    // Adding and taking away lbl leaves the value alone but makes the listing name the label,
    // which lengthens the line. One digit less in the number then gives the two lengths on either
    // side of the limit. LCALL takes two words, so the calls stand at 1 and 3.
    AsmOutcome o = AssembleSource(
        "lbl: ; on the label\n"
        "\tNOP\n"
        "\n"
        "   ; attached to NOP\n"
        "   ; a line of its own\n"
        "; column one\n"
        "\t; attached to the column-one comment\n"
        "\tLCALL 1234567890 + lbl - lbl ; long\n"
        "\tLCALL 123456789 + lbl - lbl ; short\n");
    EXPECT_EQ(o.status, 0) << o.err;
    // Texts of 50 and 49 characters: the comment moves on, or stays.
    std::string longCall = "     [   1]          LCALL PC = 1234567890 [ lbl ]";
    std::string shortCall = "     [   3]          LCALL PC = 123456789 [ lbl ]";
    // These lengths are the point of the test, so they are checked before the listing. A
    // 49-character text leaves room for two blanks before the semicolon in its usual column; with
    // 50 there would be one, and the comment goes to a line of its own.
    ASSERT_EQ(longCall.size(), 50u);
    ASSERT_EQ(shortCall.size(), 49u);
    EXPECT_EQ(o.sym, Pad("lbl:") + " ; on the label\n" +
                         Pad(P + "NOP") + " ; attached to NOP\n" +
                         Pad("") + " ; a line of its own\n" +
                         Pad("; column one") + " ; attached to the column-one comment\n" +
                         longCall + "\n" + Pad("") + " ; long\n" +
                         shortCall + "  ; short\n");
}

TEST(Listing, JumpsAndDataWordsWithLabels) {
    // The label there is 5 and is used at address 4, before its line. The two jumps both aim at 0
    // but from addresses 0 and 1, hence -1 and -2. SP + 5 and SP - 5 carry the same magnitude and
    // differ in the sign bit before it.
    AsmOutcome o = AssembleSource(
        "here:\tJUMP here\n"
        "\tJUMP 0\n"
        "\t.WORD here + 1\n"
        "\t.WORD 7\n"
        "\tG1 = MEM(SP + there)\n"
        "there:\tMEM(SP - there) = G1\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.sym,
              "here:\n"
              "     [   0]          JUMP PC + -1 [ here ]\n"
              "     [   1]          JUMP PC + -2 [  ]\n"
              "     [   2] .WORD    1  [here]\n"
              "     [   3] .WORD    7 \n"
              "     [   4]          G1 = MEM(SP + 5 [ there ])\n"
              "there:\n"
              "     [   5]          MEM(SP - 5 [ there ]) = G1\n");
    EXPECT_EQ(o.bin,
              "1111000100000001\n"
              "1111000100000010\n"
              "0000000000000001\n"
              "0000000000000111\n"
              "1100110110000101\n"
              "1101110111000101\n");
}

TEST(Listing, ForwardAndBackwardReferencesGiveTheSameWords) {
    AsmOutcome fwd = AssembleSource("\tJUMP t\n\tNOP\nt:\tNOP\n");
    AsmOutcome back = AssembleSource("t:\tNOP\n\tNOP\n\tJUMP t\n");
    EXPECT_EQ(fwd.status, 0);
    EXPECT_EQ(back.status, 0);
    // From 0 to 2 the distance is 2 - 0 - 1 = 1; in the other program, from 2 to 0, it is 0 - 2 -
    // 1 = -3, stored as sign 1 and magnitude 3.
    EXPECT_EQ(fwd.bin, "1111000000000001\n1111110111000000\n1111110111000000\n");
    EXPECT_EQ(back.bin, "1111110111000000\n1111110111000000\n1111000100000011\n");
}

TEST(Listing, FillWordsAndTheLongCall) {
    // The first #SET ADDRESS stands at 3 and fills 3, 4 and 5. LCALL then takes 6 and 7 and the
    // NOP takes 8, so the second one asks for the address already reached and adds no fill.
    AsmOutcome o = AssembleSource("\tNOP\n\tNOP\n\tNOP\n#SET ADDRESS = 6\n\tLCALL 300\n\tNOP\n"
                                  "#SET ADDRESS = 9\n");
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string nop = "1111110111000000\n", fill = "1111111111111111\n";
    EXPECT_EQ(o.bin, nop + nop + nop + fill + fill + fill + "1111111001000000\n" +
                         std::string(20, ' ') + "0000000100101100\n" + nop);
    EXPECT_EQ(o.sym.substr(o.sym.find("#SET ADDRESS = 6")),
              "#SET ADDRESS = 6\n"
              "     [   6]          LCALL PC = 300 [  ]\n"
              "     [   8]          NOP\n"
              "#SET ADDRESS = 9\n");
}

}  // namespace
