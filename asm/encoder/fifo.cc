// Bitstream FIFO and mask instructions.
//
//   11111000  Rd 4, Rr 4            Rd = READFIFO ( Rr )
//   11111001  Rd 4, count 4         Rd = READFIFO ( imm )
//   11111010  Rd 4, Rr 4            Rd = POPFIFO ( Rr ); SHIFTFIFO ( Rr ) with Rd 1111
//   11111011  Rd 4, count 4         Rd = POPFIFO ( imm ); SHIFTFIFO ( imm ) with Rd 1111
//   111111000 size code 3, Rr 4     MASK ( Rr++, imm ): size code log2(size) - 6
//   111111011000 0000               RESETFIFO
//
// The counts are plain values, checked in both passes; a mask size may come
// from a label and is checked in pass 1 only.

#include <cstdio>

#include "core/context.h"
#include "core/report.h"
#include "encoder/encoder.h"
#include "encoder/layout.h"

namespace vesk {

using namespace layout;

namespace {

constexpr Field kReadFifo = Prefix("11111000");
constexpr Field kReadFifoImmediate = Prefix("11111001");
constexpr Field kPopFifo = Prefix("11111010");
constexpr Field kPopFifoImmediate = Prefix("11111011");
constexpr Field kMask = Prefix("111111000");
constexpr Field kResetFifo = Prefix("111111011000");
constexpr Field kNoOperand = Prefix("0000");

constexpr int kCountBits = 4;
constexpr int kSizeCodeHighBits = 1;  // written before the size is tested
constexpr int kSizeCodeLowBits = 2;

void CountRange(int count, const char* detail) {
    if (count > 15 || count < 0) {
        ReportDetail(detail, count);
        oerror("Immediate value out of range [0;15]");
    }
}

// log2(size) - 6 for the sizes 64 to 8192, -1 for any other size.
int MaskSizeCode(int size) {
    for (int code = 0; code < 8; ++code) {
        if (size == 64 << code) return code;
    }
    return -1;
}

}  // namespace

void ReadfifoiRange(int count) { CountRange(count, "Immediate value (%d) illegal in readfifoi\n"); }

void PopfifoiRange(int count) { CountRange(count, "Immediate value (%d) illegal in popfifo\n"); }

void makeopcode_readfifo(int dest, int countReg) {
    WriteLine({kReadFifo, Reg(dest), Reg(countReg)});
}

void makeopcode_readfifoi(int dest, int count) {
    ReadfifoiRange(count);
    WriteLine({kReadFifoImmediate, Reg(dest), Bits(count, kCountBits)});
}

void makeopcode_popfifo(int dest, int countReg) { WriteLine({kPopFifo, Reg(dest), Reg(countReg)}); }

void makeopcode_popfifoi(int dest, int count) {
    PopfifoiRange(count);
    WriteLine({kPopFifoImmediate, Reg(dest), Bits(count, kCountBits)});
}

void makeopcode_resetfifo() { WriteLine({kResetFifo, kNoOperand}); }

// The one word whose check comes after part of it is written: a refused size
// leaves the ten characters of the prefix and the top size-code bit, without
// a line feed, at the end of the image. Pass 0 skips the size code's low bits.
void makeopcode_mask(int reg, int size) {
    WriteBits({kMask, Bits(size <= 512 ? 0 : 1, kSizeCodeHighBits)});
    if (ctx().Pass == 1) {
        int code = MaskSizeCode(size);
        if (code < 0) {
            ReportDetail("Immediate value (%d) illegal in mask operation\n", size);
            oerror("Immediate value out of range {64,128,256,512,1024,2048,4096,8192}");
        }
        WriteLine({Bits(code, kSizeCodeLowBits), Reg(reg)});
    } else {
        WriteLine({Reg(reg)});
    }
}

}  // namespace vesk
