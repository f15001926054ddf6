// Data words and Huffman table nodes.
//
//   value 16                                         .WORD imm (low 16 bits, two's complement)
//   1111111111111111                                 a fill word of #SET ADDRESS
//   1  kind 2, offset 13                             JUMPNODE: kind = first - 1, offset from the
//   table base 0  kind 2, 00000, second 4, third 4              ENDNODE: kind = first - 1
//
// Data words are plain values, checked in both passes; node arguments may
// come from labels and are checked in pass 1 only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/report.h"
#include "encoder/encoder.h"
#include "encoder/layout.h"

namespace vesk {

using namespace layout;

namespace {

constexpr Field kJumpNode = Prefix("1");
constexpr Field kEndNode = Prefix("0");
constexpr Field kEndNodeGap = Prefix("00000");

constexpr int kNodeKindBits = 2;
constexpr int kJumpNodeOffsetBits = 13;
constexpr int kEndNodeValueBits = 4;

// Fill words go out in blocks of this many lines.
constexpr std::string_view kFillLine = "1111111111111111\n";
constexpr std::size_t kFillBlockLines = 4096;
const std::string& FillBlock() {
    static const std::string block = [] {
        std::string b;
        b.reserve(kFillBlockLines * kFillLine.size());
        for (std::size_t i = 0; i < kFillBlockLines; ++i) b += kFillLine;
        return b;
    }();
    return block;
}

// The kind is the first argument less one; the message names the argument.
void KindRange(int kind) {
    if (kind > 3 || kind < 0) {
        ReportDetail("First argument illegal\n");
        oerror("Constant out of range {1,2,3,4}");
    }
}

void NibbleRange(int value, const char* detail) {
    if (value > 15 || value < 0) {
        ReportDetail("%s", detail);
        oerror("Constant out of range [0;15]");
    }
}

}  // namespace

// The message's upper bound is 65536, but 65535 is the largest value taken.
void ConstantRange(int value) {
    if (value > 65535 || value < -65536) {
        ReportDetail("Constant (%d) illegal\n", value);
        oerror("Constant out of range [-65536;65536]");
    }
}

void JumpnodeRange(int kind, int offset) {
    if (ctx().Pass != 1) return;
    KindRange(kind);
    if (offset > 8191 || offset < 0) {
        ReportDetail("Second argument illegal (%d)\n", offset);
        oerror("Constant out of range [0;8191]");
    }
}

void EndnodeRange(int kind, int second, int third) {
    if (ctx().Pass != 1) return;
    KindRange(kind);
    NibbleRange(second, "Second argument illegal\n");
    NibbleRange(third, "Third argument illegal\n");
}

void makeopcode_constant(int value) {
    ConstantRange(value);
    WriteLine({Bits(value, kWordBits)});
}

// One fill word for every address from `from` up to to - 1. A discarded
// image gets nothing, so a large gap costs pass 0 no time.
void makeopcode_zeros(int from, int to) {
    if (to <= from || ctx().binout.discarding()) return;
    std::uint64_t left = static_cast<std::uint64_t>(static_cast<std::int64_t>(to) - from);
    while (left > 0) {
        std::uint64_t lines = left < kFillBlockLines ? left : kFillBlockLines;
        ctx().binout.write(FillBlock().data(), lines * kFillLine.size());
        left -= lines;
    }
}

void makeopcode_jumpnode(int kind, int offset) {
    JumpnodeRange(kind, offset);
    WriteLine({kJumpNode, Bits(kind, kNodeKindBits), Bits(offset, kJumpNodeOffsetBits)});
}

void makeopcode_endnode(int kind, int second, int third) {
    EndnodeRange(kind, second, third);
    WriteLine({kEndNode, Bits(kind, kNodeKindBits), kEndNodeGap, Bits(second, kEndNodeValueBits),
               Bits(third, kEndNodeValueBits)});
}

}  // namespace vesk
