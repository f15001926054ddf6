// Memory instructions.
//
//   0111  Rd 4, Rb 4, Ri 4                  Rd = MEM(Rb + Ri); index 1111 for Rd = MEM(Rb)
//   1000  Rs 4, Rb 4, Ri 4                  MEM(Rb + Ri) = Rs; index 1111 for MEM(Rb) = Rs
//   1100  Rb 4, Gd 1, sign 1, magnitude 6   Gd = MEM(Rb +/- imm); base 1100 (PC) for Gd = MEM(imm)
//   1101  Rb 4, Gs 1, sign 1, magnitude 6   MEM(Rb +/- imm) = Gs; base 1100 (PC) for MEM(imm) = Gs
//
// The offset checks run in pass 1 only: PC-relative offsets come from labels,
// which all read 0 in pass 0. The operator and register checks run in both.

#include <cstdio>

#include "core/context.h"
#include "core/operators.h"
#include "core/report.h"
#include "encoder/encoder.h"
#include "encoder/layout.h"

namespace vesk {

using namespace layout;

namespace {

constexpr Field kLoad = Prefix("0111");
constexpr Field kStore = Prefix("1000");
constexpr Field kLoadImmediate = Prefix("1100");
constexpr Field kStoreImmediate = Prefix("1101");

constexpr int kOffsetMagnitudeBits = 6;

void OffsetRange(int offset, const char* detail) {
    if (ctx().Pass == 1 && (offset > 63 || offset < -63)) {
        ReportDetail(detail, offset);
        oerror("Immediate value out of range [-63;63]");
    }
}

// The displacement is the offset for "+" and -offset for "-", except that a
// zero offset with "-" still takes the sign bit.
Field OffsetSign(int offset, int op) { return Sign(op == OP_ADD ? offset < 0 : offset >= 0); }

}  // namespace

void LoadImmediateRange(int offset, int op, int dest, int /*base*/) {
    OffsetRange(offset, "Immediate value (%d) illegal in load operation\n");
    if (op != OP_ADD && op != OP_SUB) oerror("Illegal operation");
    if (IsNotGReg(dest)) {
        ReportDetail("Register (%s) illegal\n", regstr(dest, ctx().regstring));
        oerror("Destination register out of range {G0,G1}");
    }
}

void StoreImmediateRange(int offset, int op, int /*base*/, int src) {
    OffsetRange(offset, "Immediate value (%d) illegal in store operation\n");
    if (op != OP_ADD && op != OP_SUB) oerror("Illegal operation in store operation");
    if (IsNotGReg(src)) {
        ReportDetail("Register (%s) illegal in store operation\n",
                     regstr(src, ctx().regstring));
        oerror("Source register out of range {G0,G1}");
    }
}

void makeopcode_load(int dest, int base, int index) {
    WriteLine({kLoad, Reg(dest), Reg(base), Reg(index)});
}

// The source register comes first in the word, unlike in the arguments.
void makeopcode_store(int base, int index, int src) {
    WriteLine({kStore, Reg(src), Reg(base), Reg(index)});
}

void makeopcode_loadi(int dest, int base, int offset, int op) {
    LoadImmediateRange(offset, op, dest, base);
    WriteLine({kLoadImmediate, Reg(base), GReg(dest), OffsetSign(offset, op),
               Bits(Magnitude(offset), kOffsetMagnitudeBits)});
}

void makeopcode_storei(int base, int offset, int src, int op) {
    StoreImmediateRange(offset, op, base, src);
    WriteLine({kStoreImmediate, Reg(base), GReg(src), OffsetSign(offset, op),
               Bits(Magnitude(offset), kOffsetMagnitudeBits)});
}

}  // namespace vesk
