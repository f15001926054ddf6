// Register and ALU instructions.
//
//   0000..0110  Rd 4, Rs 4, Rt 4                  Rd = Rs op Rt (and the move Rd = Rs AND Rs)
//   1001, 1010  Rd 4, Rs 4, count 4               Rd = Rs << imm, Rd = Rs >> imm
//   1011        Rs 4, Gd 1, sign 1, magnitude 6   Gd = Rs + imm, Gd = Rs - imm
//   1110        Rd 4, value 8                     Rd = imm
//   111111010000 Rr 4                             Rr++
//   111111010100 Rr 4                             Rr--
//
// Every check here looks at a plain operand value and runs in both passes.

#include <array>
#include <cstdio>

#include "core/context.h"
#include "core/operators.h"
#include "core/report.h"
#include "encoder/encoder.h"
#include "encoder/layout.h"

namespace vesk {

using namespace layout;

namespace {

// Three-register opcodes by operator code 1 to 7: + - AND OR XOR << >>.
constexpr std::array<Field, 7> kRrrOpcode = {
    Prefix("0000"), Prefix("0001"), Prefix("0010"), Prefix("0011"),
    Prefix("0100"), Prefix("0101"), Prefix("0110"),
};

constexpr Field kShiftLeftImmediate = Prefix("1001");
constexpr Field kShiftRightImmediate = Prefix("1010");
constexpr Field kAddImmediate = Prefix("1011");
constexpr Field kSet = Prefix("1110");
constexpr Field kIncrement = Prefix("111111010000");
constexpr Field kDecrement = Prefix("111111010100");

constexpr int kShiftCountBits = 4;
constexpr int kAddMagnitudeBits = 6;
constexpr int kSetValueBits = 8;

[[noreturn]] void UnknownOperation(int op) {
    ReportDetail("Received operation abbreviation %d\n", op);
    oerror("Unknown operation received");
}

}  // namespace

void ShiftImmediateRange(int value) {
    if (value > 15 || value < 0) {
        ReportDetail("Immediate value (%d) illegal in shift operation\n", value);
        oerror("Immediate value out of range [0;15]");
    }
}

void AddImmediateRange(int value, int dest) {
    if (value > 63 || value < -63) {
        ReportDetail("Immediate value (%d) illegal in add operation\n", value);
        oerror("Immediate value out of range [-63;63]");
    }
    if (IsNotGReg(dest)) {
        ReportDetail("Register (%s) illegal in add operation\n",
                     regstr(dest, ctx().regstring));
        oerror("Destination register invalid\n");
    }
}

void SetRange(int /*reg*/, int value) {
    if (value > 255 || value < 0) {
        ReportDetail("Immediate value (%d) illegal in set operation\n", value);
        oerror("Immediate value out of range [0;255]");
    }
}

void makeopcode_rrr(int dest, int src1, int op, int src2) {
    if (op < OP_ADD || op > OP_SHR) UnknownOperation(op);
    WriteLine({kRrrOpcode[static_cast<std::size_t>(op - 1)], Reg(dest), Reg(src1), Reg(src2)});
}

void makeopcode_rri(int dest, int src, int op, int imm) {
    switch (op) {
        case OP_ADD:
        case OP_SUB: {
            AddImmediateRange(imm, dest);
            // The addend is imm for "+" and -imm for "-"; a zero addend is
            // positive either way.
            bool negative = op == OP_ADD ? imm < 0 : imm > 0;
            WriteLine({kAddImmediate, Reg(src), GReg(dest), Sign(negative),
                       Bits(Magnitude(imm), kAddMagnitudeBits)});
            return;
        }
        case OP_AND: oerror("Cannot AND immediate");
        case OP_OR: oerror("Cannot OR immediate");
        case OP_XOR: oerror("Cannot XOR immediate");
        case OP_SHL:
        case OP_SHR:
            ShiftImmediateRange(imm);
            WriteLine({op == OP_SHL ? kShiftLeftImmediate : kShiftRightImmediate, Reg(dest),
                       Reg(src), Bits(imm, kShiftCountBits)});
            return;
        default: UnknownOperation(op);
    }
}

void makeopcode_set(int reg, int value) {
    SetRange(reg, value);
    WriteLine({kSet, Reg(reg), Bits(value, kSetValueBits)});
}

void makeopcode_inc(int reg) { WriteLine({kIncrement, Reg(reg)}); }

void makeopcode_dec(int reg) { WriteLine({kDecrement, Reg(reg)}); }

}  // namespace vesk
