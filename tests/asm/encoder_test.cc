// The instruction encoders: the words they write and the operands they refuse.
//
// Words are read back from an image file. A refusal ends the run, so each
// one runs as a death test whose child writes to an image file and exits
// with the run's status; the parent then checks that nothing of the refused
// word reached the file.

#include "encoder/encoder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/report.h"
#include "support/run.h"

using vesk::AsmContext;
using vesk::binstr;
using vesk::ContextScope;
using vesk::ctx;
using vesk::IsNotGReg;
using vesk::makeopcode_call;
using vesk::makeopcode_constant;
using vesk::makeopcode_dec;
using vesk::makeopcode_endnode;
using vesk::makeopcode_inc;
using vesk::makeopcode_jump;
using vesk::makeopcode_jumplz;
using vesk::makeopcode_jumpnode;
using vesk::makeopcode_jumpnz;
using vesk::makeopcode_lcall;
using vesk::makeopcode_load;
using vesk::makeopcode_loadi;
using vesk::makeopcode_mask;
using vesk::makeopcode_nop;
using vesk::makeopcode_pop;
using vesk::makeopcode_popfifo;
using vesk::makeopcode_popfifoi;
using vesk::makeopcode_push;
using vesk::makeopcode_readfifo;
using vesk::makeopcode_readfifoi;
using vesk::makeopcode_resetfifo;
using vesk::makeopcode_rri;
using vesk::makeopcode_rrr;
using vesk::makeopcode_rti;
using vesk::makeopcode_set;
using vesk::makeopcode_store;
using vesk::makeopcode_storei;
using vesk::makeopcode_zeros;
using vesk::regstr;
using vesk::RunEnded;

namespace {

// The encoders put these numbers straight into four-bit fields, so the order is part of the
// expected words: R1 is 3 and shows up as 0011, SP is 13 and shows up as 1101. NoReg is 15, a
// field of four ones, passed where an operand is absent, as in MEM(SP) or SHIFTFIFO. It has no
// register name, so regstr refuses it.
enum Reg { G0, G1, R0, R1, R2, R3, R4, R5, R6, R7, BS, SR, PC, SP, FIFO, NoReg };
// Counting starts at 1, so 0 and 11 lie just outside the list and serve as unknown operators
// below. In the three-register form the opcode field is the operator number minus one: Plus (1)
// gives 0000 and Shr (7) gives 0110. The numbers also appear in refusal reports, where Mul is
// printed as 8 and Pow as 10, so reordering the list changes the expected texts.
enum Op { Plus = 1, Minus, And, Or, Xor, Shl, Shr, Mul, Div, Pow };

using Encode = std::function<void()>;

// The context every encoder here writes through.
AsmContext gContextOfTests;
// Declared after the context on purpose: objects at namespace scope in one file are built in order
// of declaration and destroyed in reverse, so the context exists before the scope refers to it and
// outlives it.
const ContextScope gScopeOfTests(gContextOfTests);

// In a death test's child: runs the encoder and exits with the status the
// run would end with (0 if it does not end).
[[noreturn]] void ExitAsTheRun(const Encode& encode) {
    // The exception has to be turned into an exit status here, because EXPECT_EXIT judges how the
    // child process ends and would count an exception that leaves the statement as a failure.
    try {
        encode();
    } catch (const RunEnded& end) {
        // std::exit does not unwind the stack, so locals of the calling test, such as its
        // ScratchDir, are not destroyed in the child while the parent still needs them.
        std::exit(end.status);
    }
    // An encoder that accepts a bad operand ends up here with status 0, which fails the
    // expectation of status 1 instead of passing unnoticed.
    std::exit(0);
}

// Runs one encoder call, or several in a row, in the given pass and returns the full text of the
// image. It runs in the calling process without catching RunEnded, so it suits operands that are
// expected to be accepted. The pass stays set in the shared context afterwards, which is why the
// helpers here set it again before they encode.
std::string Image(int pass, const Encode& encode) {
    ScratchDir dir;
    // Has to come before encode(), since the encoders look at the pass to decide whether offsets,
    // mask sizes and node arguments are tested.
    ctx().Pass = pass;
    // A failed open yields a text that matches no expected image, so the comparison fails with a
    // readable reason. It also holds no line feed, so EncodeInPass0 does not take it for a written
    // line.
    if (!ctx().binout.open(dir.file("image.bin"))) return "(image not created)";
    encode();
    // Closed before the read, so that text still held in a buffer is not missing from the
    // comparison.
    ctx().binout.close();
    return ReadFile(dir.file("image.bin"));
}

// Joins words into image text, with a line feed after each one including the last, as the encoders
// write them. An empty list gives an empty string.
std::string Lines(std::initializer_list<const char*> words) {
    std::string s;
    for (const char* w : words) s += std::string(w) + "\n";
    return s;
}

// ---- bit text and registers

TEST(BitText, LowBitsMostSignificantFirst) {
    // The width selects how many low bits are kept, and higher bits are dropped without complaint:
    // 300 is 256 + 44, so eight bits show 44 as 00101100, and 2 in one bit is 0. In 34 bits the
    // two extra leading digits copy the sign: INT_MAX gives three zeros and 31 ones. Shifting a
    // 32-bit int by 32 or more is undefined in C++, so those two digits need their own handling in
    // the encoder.
    struct Case {
        int value, width;
        const char* text;
    } cases[] = {
        {5, 4, "0101"},
        {-1, 6, "111111"},
        {300, 8, "00101100"},
        {1, 1, "1"},
        {2, 1, "0"},
        {-2, 2, "10"},
        {8191, 13, "1111111111111"},
        {-65536, 16, "0000000000000000"},
        {INT_MIN, 16, "0000000000000000"},
        {INT_MIN, 32, "10000000000000000000000000000000"},
        {-2, 34, "1111111111111111111111111111111110"},  // wider than 32 bits: the sign repeats
        {INT_MAX, 34, "0001111111111111111111111111111111"},
        {7, 0, ""},
    };
    for (const Case& c : cases) {
        char buf[48];
        // Filling the buffer with a visible character leaves no zero byte in it by luck, so the
        // string ends in the right place only if binstr writes the terminator itself. The width 0
        // case depends on this too. The longest text, 34 digits and its terminator, fits in the 48
        // bytes.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_STREQ(binstr(buf, c.value, c.width), c.text) << c.value << " in " << c.width;
    }
}

TEST(Registers, Names) {
    // Indexed by register number, so the order must follow enum Reg. NoReg has no entry, and the
    // loop below stops at 14 for that reason.
    const char* names[] = {"G0", "G1", "R0", "R1", "R2", "R3", "R4",  "R5",
                           "R6", "R7", "BS", "SR", "PC", "SP", "FIFO"};
    for (int r = 0; r < 15; ++r) {
        char buf[10];
        EXPECT_STREQ(regstr(r, buf), names[r]);
    }
}

TEST(Registers, NumberWithoutNameEndsTheRun) {
    // The first number past FIFO, which is NoReg, then one more above it, and two negative values.
    // A lookup that tested only the upper bound would index before its table for the negative
    // ones.
    for (int r : {15, 16, -1, INT_MIN}) {
        char buf[10];
        // The caret ties the report to the very start of standard error, so no other output may
        // come before it. File name and line number are left open, as this test does not set them.
        // The lambda may capture by reference because the child runs it while r and buf are still
        // alive.
        EXPECT_EXIT(ExitAsTheRun([&] { regstr(r, buf); }), ::testing::ExitedWithCode(1),
                    "^In file: [^\n]*\n\nError line [0-9]+: unknown register\n")
            << r;
    }
}

TEST(Registers, OnlyG0AndG1AreGRegisters) {
    EXPECT_EQ(IsNotGReg(G0), 0);
    EXPECT_EQ(IsNotGReg(G1), 0);
    // The range includes 15, so NoReg counts as not being a G register and cannot slip into a
    // one-bit G field.
    for (int r = 2; r <= 15; ++r) EXPECT_EQ(IsNotGReg(r), 1) << r;
    // Numbers outside the enum give the same answer and do not end the run, unlike in regstr. The
    // calls are made outside a death test, so a thrown RunEnded would fail the test.
    for (int r : {-1, INT_MIN, 16, INT_MAX}) EXPECT_EQ(IsNotGReg(r), 1) << r;
}

// ---- the words

constexpr int kBoth = -1;

// One accepted statement and the exact text it must leave in the image. The offsets in the calls
// are already computed, while the labels show the statement as a programmer would think of it.
struct WordCase {
    const char* what;
    int pass;  // kBoth: the same image in pass 0 and pass 1
    // Stored and not run while the table is built, because Image first has to set the pass and
    // open the file.
    Encode encode;
    // The full file content with its line feeds, not just sixteen digits: a long call gives two
    // lines, and a mask word in pass 0 is shorter than a full word.
    std::string image;
};

// Immediates and offsets are written as a sign bit and a magnitude, not in two's complement. G0 =
// R1 + 5 splits into 1011 0011 0 0 000101: opcode, R1, G0, sign, 5. R1 - 5 sets the sign bit, and
// R1 - -5 clears it again. Zero differs by form: R1 - 0 is written with sign 0, while MEM(SP - 0)
// keeps sign 1 from its operator. Jumps and calls follow the same scheme with eight magnitude
// bits, so -1 becomes 1 00000001.
std::vector<WordCase> WordCases() {
    // PC offsets count from the following address: MEM(20) at 10 is 20 - 10 - 1 = 9, and MEM(5) at
    // 10 is -6. Where pass 0 leaves an offset untested, the low bits of the magnitude are written:
    // CALL 300 becomes 44. Node kinds are passed minus one, so kind 4 arrives as 3 and is written
    // as 11. The mask size code in pass 1 is log2(size) - 6, from 000 for 64 to 111 for 8192.
    return {
        // register and ALU
        {"G0 = R1 + 5", kBoth, [] { makeopcode_rri(G0, R1, Plus, 5); }, "1011001100000101\n"},
        {"G0 = R1 + 63", kBoth, [] { makeopcode_rri(G0, R1, Plus, 63); }, "1011001100111111\n"},
        {"G0 = R1 + -63", kBoth, [] { makeopcode_rri(G0, R1, Plus, -63); }, "1011001101111111\n"},
        {"G1 = R0 + -5", kBoth, [] { makeopcode_rri(G1, R0, Plus, -5); }, "1011001011000101\n"},
        {"G0 = R1 - 5", kBoth, [] { makeopcode_rri(G0, R1, Minus, 5); }, "1011001101000101\n"},
        {"G0 = R1 - -5", kBoth, [] { makeopcode_rri(G0, R1, Minus, -5); }, "1011001100000101\n"},
        {"G0 = R1 - 63", kBoth, [] { makeopcode_rri(G0, R1, Minus, 63); }, "1011001101111111\n"},
        {"G0 = R1 - -63", kBoth, [] { makeopcode_rri(G0, R1, Minus, -63); }, "1011001100111111\n"},
        {"G0 = R1 - 0", kBoth, [] { makeopcode_rri(G0, R1, Minus, 0); }, "1011001100000000\n"},
        {"G0 = R1 + 0", kBoth, [] { makeopcode_rri(G0, R1, Plus, 0); }, "1011001100000000\n"},
        {"G1 = FIFO + 1", kBoth, [] { makeopcode_rri(G1, FIFO, Plus, 1); }, "1011111010000001\n"},
        {"R3 = R1 << 15", kBoth, [] { makeopcode_rri(R3, R1, Shl, 15); }, "1001010100111111\n"},
        {"R3 = R1 << 0", kBoth, [] { makeopcode_rri(R3, R1, Shl, 0); }, "1001010100110000\n"},
        {"R3 = R1 >> 4", kBoth, [] { makeopcode_rri(R3, R1, Shr, 4); }, "1010010100110100\n"},
        {"R3 = R1 + R2", kBoth, [] { makeopcode_rrr(R3, R1, Plus, R2); }, "0000010100110100\n"},
        {"R3 = R1 - R2", kBoth, [] { makeopcode_rrr(R3, R1, Minus, R2); }, "0001010100110100\n"},
        {"R3 = R1 AND R2", kBoth, [] { makeopcode_rrr(R3, R1, And, R2); }, "0010010100110100\n"},
        {"R3 = R1 OR R2", kBoth, [] { makeopcode_rrr(R3, R1, Or, R2); }, "0011010100110100\n"},
        {"R3 = R1 XOR R2", kBoth, [] { makeopcode_rrr(R3, R1, Xor, R2); }, "0100010100110100\n"},
        {"R3 = R1 << R2", kBoth, [] { makeopcode_rrr(R3, R1, Shl, R2); }, "0101010100110100\n"},
        {"R3 = R1 >> R2", kBoth, [] { makeopcode_rrr(R3, R1, Shr, R2); }, "0110010100110100\n"},
        {"move R3 = R1", kBoth, [] { makeopcode_rrr(R3, R1, And, R1); }, "0010010100110011\n"},
        {"move PC = R1", kBoth, [] { makeopcode_rrr(PC, R1, And, R1); }, "0010110000110011\n"},
        {"R0 = 255", kBoth, [] { makeopcode_set(R0, 255); }, "1110001011111111\n"},
        {"SR = 0", kBoth, [] { makeopcode_set(SR, 0); }, "1110101100000000\n"},
        {"R0++", kBoth, [] { makeopcode_inc(R0); }, "1111110100000010\n"},
        {"G1--", kBoth, [] { makeopcode_dec(G1); }, "1111110101000001\n"},

        // memory
        {"G0 = MEM(R1 + R2)", kBoth, [] { makeopcode_load(G0, R1, R2); }, "0111000000110100\n"},
        {"R5 = MEM(SP)", kBoth, [] { makeopcode_load(R5, SP, NoReg); }, "0111011111011111\n"},
        {"MEM(R1 + R2) = R3", kBoth, [] { makeopcode_store(R1, R2, R3); }, "1000010100110100\n"},
        {"MEM(SP) = G1", kBoth, [] { makeopcode_store(SP, NoReg, G1); }, "1000000111011111\n"},
        {"G1 = MEM(SP + 5)", kBoth, [] { makeopcode_loadi(G1, SP, 5, Plus); },
         "1100110110000101\n"},
        {"G0 = MEM(SP - 5)", kBoth, [] { makeopcode_loadi(G0, SP, 5, Minus); },
         "1100110101000101\n"},
        {"G0 = MEM(SP - -5)", kBoth, [] { makeopcode_loadi(G0, SP, -5, Minus); },
         "1100110100000101\n"},
        {"G0 = MEM(SP + -5)", kBoth, [] { makeopcode_loadi(G0, SP, -5, Plus); },
         "1100110101000101\n"},
        {"G0 = MEM(SP - 0)", kBoth, [] { makeopcode_loadi(G0, SP, 0, Minus); },
         "1100110101000000\n"},
        {"G0 = MEM(SP + 0)", kBoth, [] { makeopcode_loadi(G0, SP, 0, Plus); },
         "1100110100000000\n"},
        {"G0 = MEM(SP + 63)", 1, [] { makeopcode_loadi(G0, SP, 63, Plus); }, "1100110100111111\n"},
        {"G0 = MEM(SP + -63)", 1, [] { makeopcode_loadi(G0, SP, -63, Plus); },
         "1100110101111111\n"},
        {"G0 = MEM(20) at 10", kBoth, [] { makeopcode_loadi(G0, PC, 9, Plus); },
         "1100110000001001\n"},
        {"G0 = MEM(5) at 10", kBoth, [] { makeopcode_loadi(G0, PC, -6, Plus); },
         "1100110001000110\n"},
        {"MEM(20) = G1 at 10", kBoth, [] { makeopcode_storei(PC, 9, G1, Plus); },
         "1101110010001001\n"},
        {"MEM(R1 - 3) = G0", kBoth, [] { makeopcode_storei(R1, 3, G0, Minus); },
         "1101001101000011\n"},
        {"MEM(SP - 0) = G0", kBoth, [] { makeopcode_storei(SP, 0, G0, Minus); },
         "1101110101000000\n"},
        {"MEM(SP - -63) = G1", 1, [] { makeopcode_storei(SP, -63, G1, Minus); },
         "1101110110111111\n"},
        {"MEM(SP + 63) = G1", 1, [] { makeopcode_storei(SP, 63, G1, Plus); }, "1101110110111111\n"},
        // Pass 0 does not test offsets: their low six bits are written.
        {"G0 = MEM(SP + 64), pass 0", 0, [] { makeopcode_loadi(G0, SP, 64, Plus); },
         "1100110100000000\n"},
        {"G0 = MEM(SP + -64), pass 0", 0, [] { makeopcode_loadi(G0, SP, -64, Plus); },
         "1100110101000000\n"},
        {"G0 = MEM(SP + INT_MIN), pass 0", 0, [] { makeopcode_loadi(G0, SP, INT_MIN, Plus); },
         "1100110101000000\n"},
        {"MEM(SP - 65) = G0, pass 0", 0, [] { makeopcode_storei(SP, 65, G0, Minus); },
         "1101110101000001\n"},

        // control transfer and stack
        {"JUMP 5", kBoth, [] { makeopcode_jump(5); }, "1111000000000101\n"},
        {"JUMP -1", kBoth, [] { makeopcode_jump(-1); }, "1111000100000001\n"},
        {"JUMP 0", kBoth, [] { makeopcode_jump(0); }, "1111000000000000\n"},
        {"JUMPLZ -255", 1, [] { makeopcode_jumplz(-255); }, "1111001111111111\n"},
        {"JUMPNZ 255", 1, [] { makeopcode_jumpnz(255); }, "1111010011111111\n"},
        {"CALL 16", kBoth, [] { makeopcode_call(16); }, "1111011000010000\n"},
        {"CALL 255", 1, [] { makeopcode_call(255); }, "1111011011111111\n"},
        {"CALL -255", 1, [] { makeopcode_call(-255); }, "1111011111111111\n"},
        // Pass 0 does not test offsets: their low eight bits are written.
        {"JUMPNZ 256, pass 0", 0, [] { makeopcode_jumpnz(256); }, "1111010000000000\n"},
        {"JUMPLZ -256, pass 0", 0, [] { makeopcode_jumplz(-256); }, "1111001100000000\n"},
        {"JUMP INT_MIN, pass 0", 0, [] { makeopcode_jump(INT_MIN); }, "1111000100000000\n"},
        {"CALL 300, pass 0", 0, [] { makeopcode_call(300); }, "1111011000101100\n"},
        {"LCALL 300", kBoth, [] { makeopcode_lcall(300); },
         "1111111001000000\n                    0000000100101100\n"},
        {"LCALL -1", kBoth, [] { makeopcode_lcall(-1); },
         "1111111001000000\n                    1111111111111111\n"},
        {"LCALL 65536", kBoth, [] { makeopcode_lcall(65536); },
         "1111111001000000\n                    0000000000000000\n"},
        {"PUSH ( R1 )", kBoth, [] { makeopcode_push(R1); }, "1111110010000011\n"},
        {"PUSH ( PC )", kBoth, [] { makeopcode_push(PC); }, "1111110010001100\n"},
        {"G0 = POP()", kBoth, [] { makeopcode_pop(G0); }, "1111110011000000\n"},
        {"SR = POP()", kBoth, [] { makeopcode_pop(SR); }, "1111110011001011\n"},
        {"RTN", kBoth, [] { makeopcode_pop(PC); }, "1111110011001100\n"},
        {"NOP", kBoth, [] { makeopcode_nop(); }, "1111110111000000\n"},
        {"RTI", kBoth, [] { makeopcode_rti(); }, "1111111000000000\n"},

        // bitstream FIFO and mask
        {"R1 = READFIFO ( R2 )", kBoth, [] { makeopcode_readfifo(R1, R2); }, "1111100000110100\n"},
        {"G0 = READFIFO ( 15 )", kBoth, [] { makeopcode_readfifoi(G0, 15); }, "1111100100001111\n"},
        {"G0 = READFIFO ( 0 )", kBoth, [] { makeopcode_readfifoi(G0, 0); }, "1111100100000000\n"},
        {"G1 = POPFIFO ( 0 )", kBoth, [] { makeopcode_popfifoi(G1, 0); }, "1111101100010000\n"},
        {"G1 = POPFIFO ( 15 )", kBoth, [] { makeopcode_popfifoi(G1, 15); }, "1111101100011111\n"},
        {"R7 = POPFIFO ( R6 )", kBoth, [] { makeopcode_popfifo(R7, R6); }, "1111101010011000\n"},
        {"SHIFTFIFO ( 8 )", kBoth, [] { makeopcode_popfifoi(NoReg, 8); }, "1111101111111000\n"},
        {"SHIFTFIFO ( R0 )", kBoth, [] { makeopcode_popfifo(NoReg, R0); }, "1111101011110010\n"},
        {"RESETFIFO", kBoth, [] { makeopcode_resetfifo(); }, "1111110110000000\n"},
        {"MASK ( R1++, 64 )", 1, [] { makeopcode_mask(R1, 64); }, "1111110000000011\n"},
        {"MASK ( R1++, 128 )", 1, [] { makeopcode_mask(R1, 128); }, "1111110000010011\n"},
        {"MASK ( R1++, 256 )", 1, [] { makeopcode_mask(R1, 256); }, "1111110000100011\n"},
        {"MASK ( R1++, 512 )", 1, [] { makeopcode_mask(R1, 512); }, "1111110000110011\n"},
        {"MASK ( R1++, 1024 )", 1, [] { makeopcode_mask(R1, 1024); }, "1111110001000011\n"},
        {"MASK ( R1++, 2048 )", 1, [] { makeopcode_mask(R1, 2048); }, "1111110001010011\n"},
        {"MASK ( R1++, 4096 )", 1, [] { makeopcode_mask(R1, 4096); }, "1111110001100011\n"},
        {"MASK ( R1++, 8192 )", 1, [] { makeopcode_mask(R1, 8192); }, "1111110001110011\n"},
        // Pass 0 writes no size code bits: fourteen characters.
        {"MASK ( R1++, 64 ), pass 0", 0, [] { makeopcode_mask(R1, 64); }, "11111100000011\n"},
        {"MASK ( R1++, 8192 ), pass 0", 0, [] { makeopcode_mask(R1, 8192); }, "11111100010011\n"},
        {"MASK ( R1++, 100 ), pass 0", 0, [] { makeopcode_mask(R1, 100); }, "11111100000011\n"},
        {"MASK ( R1++, 600 ), pass 0", 0, [] { makeopcode_mask(R1, 600); }, "11111100010011\n"},

        // data words and Huffman table nodes
        {".WORD 5", kBoth, [] { makeopcode_constant(5); }, "0000000000000101\n"},
        {".WORD -1", kBoth, [] { makeopcode_constant(-1); }, "1111111111111111\n"},
        {".WORD 65535", kBoth, [] { makeopcode_constant(65535); }, "1111111111111111\n"},
        {".WORD 40000", kBoth, [] { makeopcode_constant(40000); }, "1001110001000000\n"},
        {".WORD -65536", kBoth, [] { makeopcode_constant(-65536); }, "0000000000000000\n"},
        {".WORD -32769", kBoth, [] { makeopcode_constant(-32769); }, "0111111111111111\n"},
        {"ENDNODE (1, 0, 0)", 1, [] { makeopcode_endnode(0, 0, 0); }, "0000000000000000\n"},
        {"ENDNODE (4, 15, 15)", 1, [] { makeopcode_endnode(3, 15, 15); }, "0110000011111111\n"},
        {"ENDNODE (2, 3, 10)", 1, [] { makeopcode_endnode(1, 3, 10); }, "0010000000111010\n"},
        {"JUMPNODE (1, base)", 1, [] { makeopcode_jumpnode(0, 0); }, "1000000000000000\n"},
        {"JUMPNODE (4, base + 8191)", 1, [] { makeopcode_jumpnode(3, 8191); },
         "1111111111111111\n"},
        {"JUMPNODE (2, base + 5)", 1, [] { makeopcode_jumpnode(1, 5); }, "1010000000000101\n"},
        // Pass 0 does not test node arguments: their low bits are written.
        {"ENDNODE (0, 16, 16), pass 0", 0, [] { makeopcode_endnode(-1, 16, 16); },
         "0110000000000000\n"},
        {"ENDNODE (5, 1, 1), pass 0", 0, [] { makeopcode_endnode(4, 1, 1); }, "0000000000010001\n"},
        {"JUMPNODE (0, base - 1), pass 0", 0, [] { makeopcode_jumpnode(-1, -1); },
         "1111111111111111\n"},
        {"JUMPNODE (5, base + 8192), pass 0", 0, [] { makeopcode_jumpnode(4, 8192); },
         "1000000000000000\n"},
    };
}

TEST(Words, EveryFormAsTheOpcodeMapGivesIt) {
    for (const WordCase& c : WordCases()) {
        // Adds the statement to failure messages, which would otherwise point at the same source
        // line for the whole table.
        SCOPED_TRACE(c.what);
        // Rows that hold in both passes are encoded twice from the same callable, which shows that
        // the pass has no effect on these words. A row bound to one pass is not tried in the
        // other, where the operand may be refused: CALL 300 writes a word in pass 0 and ends the
        // run in pass 1.
        if (c.pass == kBoth) {
            EXPECT_EQ(Image(0, c.encode), c.image) << "pass 0";
            EXPECT_EQ(Image(1, c.encode), c.image) << "pass 1";
        } else {
            EXPECT_EQ(Image(c.pass, c.encode), c.image) << "pass " << c.pass;
        }
    }
}

// The second line of a long call is indented by 20 spaces. With 16 digits and a line feed it is 37
// characters long, so after the 17 of the first line the next word has to start at position 54.
TEST(Words, LongCallTakesTwoLinesAndTheNextWordFollows) {
    std::string image = Image(1, [] {
        makeopcode_lcall(300);
        makeopcode_nop();
    });
    EXPECT_EQ(image.substr(0, 17), "1111111001000000\n");
    EXPECT_EQ(image.substr(17, 37), std::string(20, ' ') + "0000000100101100\n");
    // Taking the rest of the text also shows that nothing follows the last word. If the image is
    // shorter than 54 characters, substr throws and the test fails.
    EXPECT_EQ(image.substr(54), "1111110111000000\n");
}

// The addresses fit together: the set is at 0, the fill covers 1 and 2, and the constant lands at
// 3, which makes four lines. It shows that a fill neither swallows nor adds a line feed at its
// borders.
TEST(Words, StatementsFollowOneLineEach) {
    std::string image = Image(1, [] {
        makeopcode_set(R0, 1);
        makeopcode_zeros(1, 3);
        makeopcode_constant(2);
    });
    EXPECT_EQ(image, Lines({"1110001000000001", "1111111111111111", "1111111111111111",
                            "0000000000000010"}));
}

TEST(FillWords, OneAllOnesLinePerAddressOfTheGap) {
    // The end address is exclusive: from 3 to 6 fills 3, 4 and 5, and 6 is left to the next
    // statement.
    EXPECT_EQ(Image(1, [] { makeopcode_zeros(3, 6); }),
              Lines({"1111111111111111", "1111111111111111", "1111111111111111"}));
    // An empty gap and one that runs backwards write nothing and do not end the run. A negative
    // length must therefore not be treated as a large unsigned count.
    EXPECT_EQ(Image(1, [] { makeopcode_zeros(6, 6); }), "");
    EXPECT_EQ(Image(1, [] { makeopcode_zeros(6, 3); }), "");

    // Gaps larger than one block of fill lines, and one block less or more by one.
    std::string line = "1111111111111111\n";
    // The last count, 12305, needs three full blocks and a remainder of 17 lines, so both the
    // repetition and the final partial block are covered.
    for (int count : {4095, 4096, 4097, 3 * 4096 + 17}) {
        std::string expected;
        for (int i = 0; i < count; ++i) expected += line;
        // Starting at 100 keeps the gap length and the end address apart: code that used the end
        // address as the count would write 100 lines too many.
        EXPECT_EQ(Image(1, [&] { makeopcode_zeros(100, 100 + count); }), expected) << count;
    }
}

// ---- refusals

enum class Checked { BothPasses, Pass1Only };

// One statement that must end the run. Detail and message are kept apart because the detail line
// comes before the report header and the message after it.
struct Refusal {
    const char* what;
    // BothPasses marks operands tested regardless of the pass. Pass1Only marks those that pass 0
    // lets through, and these rows are run a second time by the last test to prove it.
    Checked checked;
    Encode encode;
    std::string detail;   // the detail line, "" for none
    // Given without the line feed that ReportPattern appends. A message that carries its own, such
    // as the one for an invalid destination register, is therefore followed by an empty line.
    std::string message;  // the error report's message
    // Empty when the operands are tested before writing starts. The mask encoder writes ten digits
    // first, and the tenth depends on the size: 0 for 100 and 1 for 600.
    std::string left;     // what the refused word leaves in the image
};

// Limits are probed with the first value outside them, such as 64 for 63 or 256 for 255. Rows with
// two bad operands fix the order of the tests: value before register in an add, operator before
// register in a load or store, node arguments from left to right. Moving a test in an encoder
// changes which report appears. R1 - INT_MIN must be refused before its sign is turned, since the
// negated value does not fit in an int, and the report shows the value as it was passed.
std::vector<Refusal> Refusals() {
    const Checked both = Checked::BothPasses, pass1 = Checked::Pass1Only;
    const std::string add63 = "Immediate value out of range [-63;63]";
    const std::string count15 = "Immediate value out of range [0;15]";
    // These texts are compared character by character, so the bounds stand in the order the
    // encoder prints them, with the upper one first here.
    const std::string offset255 = "Immediate value out of range [255;-255]";
    const std::string sizes = "Immediate value out of range {64,128,256,512,1024,2048,4096,8192}";
    // The message speaks of kinds 1 to 4 as written in the source, while the encoder receives them
    // minus one. The refused arguments -1 and 4 are thus kinds 0 and 5.
    const std::string kinds = "Constant out of range {1,2,3,4}";
    const std::string nibble = "Constant out of range [0;15]";
    const std::string constant = "Constant out of range [-65536;65536]";
    return {
        // register and ALU
        {"R3 = R1 * R2", both, [] { makeopcode_rrr(R3, R1, Mul, R2); },
         "Received operation abbreviation 8\n", "Unknown operation received", ""},
        {"rrr operator 0", both, [] { makeopcode_rrr(R3, R1, 0, R2); },
         "Received operation abbreviation 0\n", "Unknown operation received", ""},
        {"rrr operator 11", both, [] { makeopcode_rrr(R3, R1, 11, R2); },
         "Received operation abbreviation 11\n", "Unknown operation received", ""},
        {"R3 = R1 * 2", both, [] { makeopcode_rri(R3, R1, Mul, 2); },
         "Received operation abbreviation 8\n", "Unknown operation received", ""},
        {"R3 = R1 ^ 2", both, [] { makeopcode_rri(R3, R1, Pow, 2); },
         "Received operation abbreviation 10\n", "Unknown operation received", ""},
        {"rri operator -1", both, [] { makeopcode_rri(R3, R1, -1, 2); },
         "Received operation abbreviation -1\n", "Unknown operation received", ""},
        {"R3 = R1 AND 5", both, [] { makeopcode_rri(R3, R1, And, 5); }, "", "Cannot AND immediate",
         ""},
        {"R3 = R1 OR 5", both, [] { makeopcode_rri(R3, R1, Or, 5); }, "", "Cannot OR immediate",
         ""},
        {"R3 = R1 XOR 5", both, [] { makeopcode_rri(R3, R1, Xor, 5); }, "", "Cannot XOR immediate",
         ""},
        {"G0 = R1 + 64", both, [] { makeopcode_rri(G0, R1, Plus, 64); },
         "Immediate value (64) illegal in add operation\n", add63, ""},
        {"G0 = R1 + -64", both, [] { makeopcode_rri(G0, R1, Plus, -64); },
         "Immediate value (-64) illegal in add operation\n", add63, ""},
        {"G0 = R1 - 64", both, [] { makeopcode_rri(G0, R1, Minus, 64); },
         "Immediate value (64) illegal in add operation\n", add63, ""},
        {"G0 = R1 - -64", both, [] { makeopcode_rri(G0, R1, Minus, -64); },
         "Immediate value (-64) illegal in add operation\n", add63, ""},
        {"G0 = R1 - INT_MIN", both, [] { makeopcode_rri(G0, R1, Minus, INT_MIN); },
         "Immediate value (-2147483648) illegal in add operation\n", add63, ""},
        {"R2 = R1 + 5", both, [] { makeopcode_rri(R2, R1, Plus, 5); },
         "Register (R2) illegal in add operation\n", "Destination register invalid\n", ""},
        {"FIFO = R1 - 5", both, [] { makeopcode_rri(FIFO, R1, Minus, 5); },
         "Register (FIFO) illegal in add operation\n", "Destination register invalid\n", ""},
        {"R2 = R1 + 100: the value first", both, [] { makeopcode_rri(R2, R1, Plus, 100); },
         "Immediate value (100) illegal in add operation\n", add63, ""},
        {"R3 = R1 << 16", both, [] { makeopcode_rri(R3, R1, Shl, 16); },
         "Immediate value (16) illegal in shift operation\n", count15, ""},
        {"R3 = R1 >> -1", both, [] { makeopcode_rri(R3, R1, Shr, -1); },
         "Immediate value (-1) illegal in shift operation\n", count15, ""},
        {"R0 = 256", both, [] { makeopcode_set(R0, 256); },
         "Immediate value (256) illegal in set operation\n", "Immediate value out of range [0;255]",
         ""},
        {"R0 = -1", both, [] { makeopcode_set(R0, -1); },
         "Immediate value (-1) illegal in set operation\n", "Immediate value out of range [0;255]",
         ""},

        // memory
        {"G0 = MEM(SP + 64)", pass1, [] { makeopcode_loadi(G0, SP, 64, Plus); },
         "Immediate value (64) illegal in load operation\n", add63, ""},
        {"G0 = MEM(SP - -64)", pass1, [] { makeopcode_loadi(G0, SP, -64, Minus); },
         "Immediate value (-64) illegal in load operation\n", add63, ""},
        {"G0 = MEM(SP AND 1)", both, [] { makeopcode_loadi(G0, SP, 1, And); }, "",
         "Illegal operation", ""},
        {"R2 = MEM(SP + 1)", both, [] { makeopcode_loadi(R2, SP, 1, Plus); },
         "Register (R2) illegal\n", "Destination register out of range {G0,G1}", ""},
        {"R2 = MEM(SP * 1): the operator first", both, [] { makeopcode_loadi(R2, SP, 1, Mul); }, "",
         "Illegal operation", ""},
        {"MEM(SP + 64) = G0", pass1, [] { makeopcode_storei(SP, 64, G0, Plus); },
         "Immediate value (64) illegal in store operation\n", add63, ""},
        {"MEM(SP + -64) = G0", pass1, [] { makeopcode_storei(SP, -64, G0, Plus); },
         "Immediate value (-64) illegal in store operation\n", add63, ""},
        {"MEM(SP AND 1) = G0", both, [] { makeopcode_storei(SP, 1, G0, And); }, "",
         "Illegal operation in store operation", ""},
        {"MEM(SP + 1) = R2", both, [] { makeopcode_storei(SP, 1, R2, Plus); },
         "Register (R2) illegal in store operation\n", "Source register out of range {G0,G1}", ""},
        {"MEM(SP OR 1) = R2: the operator first", both, [] { makeopcode_storei(SP, 1, R2, Or); },
         "", "Illegal operation in store operation", ""},

        // control transfer
        {"JUMP 256", pass1, [] { makeopcode_jump(256); },
         "Immediate value (256) illegal in jump operation\n", offset255, ""},
        {"JUMP -256", pass1, [] { makeopcode_jump(-256); },
         "Immediate value (-256) illegal in jump operation\n", offset255, ""},
        {"JUMPLZ -256", pass1, [] { makeopcode_jumplz(-256); },
         "Immediate value (-256) illegal in jump operation\n", offset255, ""},
        {"JUMPNZ 256", pass1, [] { makeopcode_jumpnz(256); },
         "Immediate value (256) illegal in jump operation\n", offset255, ""},
        {"CALL 256", pass1, [] { makeopcode_call(256); },
         "Immediate value (256) illegal in call operation\n", offset255, ""},
        {"CALL -256", pass1, [] { makeopcode_call(-256); },
         "Immediate value (-256) illegal in call operation\n", offset255, ""},
        {"CALL 300", pass1, [] { makeopcode_call(300); },
         "Immediate value (300) illegal in call operation\n", offset255, ""},

        // bitstream FIFO and mask
        {"G0 = READFIFO ( 16 )", both, [] { makeopcode_readfifoi(G0, 16); },
         "Immediate value (16) illegal in readfifoi\n", count15, ""},
        {"G0 = READFIFO ( -1 )", both, [] { makeopcode_readfifoi(G0, -1); },
         "Immediate value (-1) illegal in readfifoi\n", count15, ""},
        {"G1 = POPFIFO ( 16 )", both, [] { makeopcode_popfifoi(G1, 16); },
         "Immediate value (16) illegal in popfifo\n", count15, ""},
        {"G1 = POPFIFO ( -1 )", both, [] { makeopcode_popfifoi(G1, -1); },
         "Immediate value (-1) illegal in popfifo\n", count15, ""},
        {"SHIFTFIFO ( 16 )", both, [] { makeopcode_popfifoi(NoReg, 16); },
         "Immediate value (16) illegal in popfifo\n", count15, ""},
        // A refused mask size leaves the head of its word, without a line feed.
        {"MASK ( R1++, 100 )", pass1, [] { makeopcode_mask(R1, 100); },
         "Immediate value (100) illegal in mask operation\n", sizes, "1111110000"},
        {"MASK ( R1++, 600 )", pass1, [] { makeopcode_mask(R1, 600); },
         "Immediate value (600) illegal in mask operation\n", sizes, "1111110001"},
        {"MASK ( R1++, 32 )", pass1, [] { makeopcode_mask(R1, 32); },
         "Immediate value (32) illegal in mask operation\n", sizes, "1111110000"},
        {"MASK ( R1++, 16384 )", pass1, [] { makeopcode_mask(R1, 16384); },
         "Immediate value (16384) illegal in mask operation\n", sizes, "1111110001"},
        {"MASK ( R1++, -64 )", pass1, [] { makeopcode_mask(R1, -64); },
         "Immediate value (-64) illegal in mask operation\n", sizes, "1111110000"},

        // data words and Huffman table nodes
        {".WORD 65536", both, [] { makeopcode_constant(65536); }, "Constant (65536) illegal\n",
         constant, ""},
        {".WORD -65537", both, [] { makeopcode_constant(-65537); }, "Constant (-65537) illegal\n",
         constant, ""},
        {"ENDNODE (0, 1, 1)", pass1, [] { makeopcode_endnode(-1, 1, 1); },
         "First argument illegal\n", kinds, ""},
        {"ENDNODE (5, 1, 1)", pass1, [] { makeopcode_endnode(4, 1, 1); },
         "First argument illegal\n", kinds, ""},
        {"ENDNODE (1, 16, 0)", pass1, [] { makeopcode_endnode(0, 16, 0); },
         "Second argument illegal\n", nibble, ""},
        {"ENDNODE (1, -1, 0)", pass1, [] { makeopcode_endnode(0, -1, 0); },
         "Second argument illegal\n", nibble, ""},
        {"ENDNODE (1, 0, 16)", pass1, [] { makeopcode_endnode(0, 0, 16); },
         "Third argument illegal\n", nibble, ""},
        {"ENDNODE (1, 0, -1)", pass1, [] { makeopcode_endnode(0, 0, -1); },
         "Third argument illegal\n", nibble, ""},
        {"ENDNODE (5, 16, 16): the first argument first", pass1,
         [] { makeopcode_endnode(4, 16, 16); }, "First argument illegal\n", kinds, ""},
        {"ENDNODE (1, 16, 16): the second before the third", pass1,
         [] { makeopcode_endnode(0, 16, 16); }, "Second argument illegal\n", nibble, ""},
        {"JUMPNODE (0, base)", pass1, [] { makeopcode_jumpnode(-1, 0); },
         "First argument illegal\n", kinds, ""},
        {"JUMPNODE (5, base)", pass1, [] { makeopcode_jumpnode(4, 0); }, "First argument illegal\n",
         kinds, ""},
        {"JUMPNODE (1, base - 1)", pass1, [] { makeopcode_jumpnode(0, -1); },
         "Second argument illegal (-1)\n", "Constant out of range [0;8191]", ""},
        {"JUMPNODE (1, base + 8192)", pass1, [] { makeopcode_jumpnode(0, 8192); },
         "Second argument illegal (8192)\n", "Constant out of range [0;8191]", ""},
        {"JUMPNODE (5, base + 8192): the first argument first", pass1,
         [] { makeopcode_jumpnode(4, 8192); }, "First argument illegal\n", kinds, ""},
    };
}

// Makes a literal text usable inside a pattern: "(64)" becomes "\(64\)". Without this, the
// parentheses would form a group and "[0;15]" would match a single character.
std::string EscapeRegex(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The closing bracket and brace are not in the list, because they stand for themselves
        // once their opening partners are escaped.
        if (std::string_view(".[{()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The whole start of standard error: the detail line, then the report.
std::string ReportPattern(const Refusal& r) {
    std::string pattern = "^";
    // An empty detail adds nothing, so the report header must then come first on standard error,
    // and an unexpected detail line makes the match fail.
    pattern += EscapeRegex(r.detail);
    pattern += "In file: [^\n]*\n\nError line [0-9]+: ";
    pattern += EscapeRegex(r.message);
    // The closing line feed rejects a message that goes on after the expected words. Output after
    // that point is not looked at, since the pattern has no end anchor.
    pattern += "\n";
    return pattern;
}

// Stands for a word encoded before the refused statement. It has to survive in the image, with
// nothing after it but the digits a row lists as left.
const std::string kEarlier = "0000000000000001\n";

// Runs in the death-test child: the image is a file that already holds one word.
void EncodeIntoFile(int pass, const std::string& path, const Encode& encode) {
    ctx().Pass = pass;
    // Status 3 is used for nothing else here, so a file that cannot be opened is not mistaken for
    // a refusal, which ends with 1.
    if (!ctx().binout.open(path)) std::exit(3);
    // Written through binout and not straight into the file, so the parent's check also shows that
    // output from before the refusal still reaches the file.
    ctx().binout.write(kEarlier);
    ExitAsTheRun(encode);
}

// There is no image to read back in this mode, so the caller judges it by exit status and report
// alone.
void EncodeDiscarding(const Encode& encode) {
    ctx().Pass = 0;
    ctx().binout.openDiscard();
    ExitAsTheRun(encode);
}

TEST(Refusals, DetailLineMessageAndNothingOfTheWord) {
    ScratchDir dir;
    for (const Refusal& r : Refusals()) {
        SCOPED_TRACE(r.what);
        // Pass 1 refuses each row, so it is the minimum. Pass 0 is added where the test does not
        // depend on the pass.
        std::vector<int> passes = {1};
        if (r.checked == Checked::BothPasses) passes = {0, 1};
        for (int pass : passes) {
            std::string path = dir.file("image.bin");
            // The path is reused for all rows, so the file is emptied first. Otherwise a child
            // that failed before opening it could leave the earlier word of the previous row in
            // place and satisfy the check below.
            WriteFile(path, "");
            EXPECT_EXIT(EncodeIntoFile(pass, path, r.encode), ::testing::ExitedWithCode(1),
                        ReportPattern(r))
                << "pass " << pass;
            // Read only after EXPECT_EXIT has waited for the child to end, so the file is in its
            // final state. The parent's own binout plays no part in it.
            EXPECT_EQ(ReadFile(path), kEarlier + r.left) << "pass " << pass;
        }
        // Pass 0 discards the image but tests the plain values all the same.
        if (r.checked == Checked::BothPasses) {
            EXPECT_EXIT(EncodeDiscarding(r.encode), ::testing::ExitedWithCode(1), ReportPattern(r))
                << "pass 0, discarding";
        }
    }
}

// Runs in the death-test child: status 0 when pass 0 wrote one whole line.
void EncodeInPass0(const Encode& encode) {
    std::string image = Image(0, encode);
    // The empty test has to come first: on an empty string find returns npos, and size() - 1 wraps
    // round to the same value, so the comparison alone would accept an image without a line.
    // Otherwise the first line feed must also be the last character, which rules out a second line
    // and a line cut short.
    bool oneLine = !image.empty() && image.find('\n') == image.size() - 1;
    // Status 2 tells a missing or malformed line apart from a refusal. If the encoder ends the run
    // instead, the exception passes through and this exit is not reached, so the expectation fails
    // as well.
    std::exit(oneLine ? 0 : 2);
}

// The counterpart to the refusals above: the same operands must pass quietly in pass 0. The check
// is for one complete line and not for its digits, which WordCases covers with examples, so the
// shorter mask words pass too.
TEST(Refusals, Pass1OnlyChecksLetPass0Through) {
    for (const Refusal& r : Refusals()) {
        if (r.checked != Checked::Pass1Only) continue;
        SCOPED_TRACE(r.what);
        // The pattern demands empty standard error, so a report printed without ending the run
        // would also fail.
        EXPECT_EXIT(EncodeInPass0(r.encode), ::testing::ExitedWithCode(0), "^$");
    }
}

}  // namespace
