// Control transfer and stack instructions.
//
//   1111000  sign 1, magnitude 8      JUMP imm
//   1111001  sign 1, magnitude 8      JUMPLZ imm
//   1111010  sign 1, magnitude 8      JUMPNZ imm
//   1111011  sign 1, magnitude 8      CALL imm
//   111111001000 Rr 4                 PUSH ( Rr )
//   111111001100 Rr 4                 Rr = POP(); RTN is PC = POP()
//   111111011100 0000                 NOP
//   111111100000 0000                 RTI
//   111111100100 0000, target 16      LCALL imm: two words, the second behind twenty blanks
//
// The offsets count from the word after the jump and come from labels, which
// all read 0 in pass 0: their checks run in pass 1 only.

#include <cstdio>

#include "core/context.h"
#include "core/report.h"
#include "encoder/encoder.h"
#include "encoder/layout.h"

namespace vesk {

using namespace layout;

namespace {

constexpr Field kJump = Prefix("1111000");
constexpr Field kJumpLz = Prefix("1111001");
constexpr Field kJumpNz = Prefix("1111010");
constexpr Field kCall = Prefix("1111011");
constexpr Field kPush = Prefix("111111001000");
constexpr Field kPop = Prefix("111111001100");
constexpr Field kNop = Prefix("111111011100");
constexpr Field kRti = Prefix("111111100000");
constexpr Field kLongCall = Prefix("111111100100");
constexpr Field kNoOperand = Prefix("0000");

constexpr int kOffsetMagnitudeBits = 8;

void OffsetRange(int offset, const char* detail) {
    if (ctx().Pass == 1 && (offset > 255 || offset < -255)) {
        ReportDetail(detail, offset);
        oerror("Immediate value out of range [255;-255]");
    }
}

void WriteRelative(Field prefix, int offset) {
    WriteLine({prefix, Sign(offset < 0), Bits(Magnitude(offset), kOffsetMagnitudeBits)});
}

}  // namespace

void JumpRange(int offset) {
    OffsetRange(offset, "Immediate value (%d) illegal in jump operation\n");
}

void CallRange(int offset) {
    OffsetRange(offset, "Immediate value (%d) illegal in call operation\n");
}

void makeopcode_jump(int offset) {
    JumpRange(offset);
    WriteRelative(kJump, offset);
}

void makeopcode_jumplz(int offset) {
    JumpRange(offset);
    WriteRelative(kJumpLz, offset);
}

void makeopcode_jumpnz(int offset) {
    JumpRange(offset);
    WriteRelative(kJumpNz, offset);
}

void makeopcode_call(int offset) {
    CallRange(offset);
    WriteRelative(kCall, offset);
}

// Any target is taken; the second word keeps its low 16 bits.
void makeopcode_lcall(int target) {
    WriteLine({kLongCall, kNoOperand});
    WriteLine({Bits(target, kWordBits)}, kSecondWordLead);
}

void makeopcode_push(int reg) { WriteLine({kPush, Reg(reg)}); }

void makeopcode_pop(int reg) { WriteLine({kPop, Reg(reg)}); }

void makeopcode_nop() { WriteLine({kNop, kNoOperand}); }

void makeopcode_rti() { WriteLine({kRti, kNoOperand}); }

}  // namespace vesk
