#include "decode.h"

#include <array>
#include <cstdio>

namespace dis {
namespace {

// Register fields hold 0 to 14; 15 names no register, so a word that needs
// a name for it comes from no statement.
constexpr unsigned kNoRegister = 15;
constexpr std::array<const char*, 15> kRegister = {"G0", "G1", "R0", "R1", "R2", "R3", "R4",  "R5",
                                                   "R6", "R7", "BS", "SR", "PC", "SP", "FIFO"};

// The increment form of a register (Rr++, Rr--, MASK ( Rr++, n )) is a single
// token that knows only G0, G1 and R0 to R8; R8 is register 10, BS. SR, PC, SP
// and FIFO have no such form.
constexpr unsigned kLastIncRegister = 10;
constexpr std::array<const char*, 11> kIncRegister = {"G0", "G1", "R0", "R1", "R2", "R3",
                                                      "R4", "R5", "R6", "R7", "R8"};

constexpr unsigned kPc = 12;

// Opcodes 0000 to 0110, the three-register forms.
constexpr std::array<const char*, 7> kAluOperator = {"+", "-", "AND", "OR", "XOR", "<<", ">>"};
constexpr unsigned kAndOpcode = 2;

// 11110kk: the relative jumps and the call.
constexpr std::array<const char*, 4> kRelative = {"JUMP", "JUMPLZ", "JUMPNZ", "CALL"};

// 111111 followed by four bits: the operation of the one-register and no-operand
// words; 1010 to 1111 are not assigned.
enum Group : unsigned {
    kMask0 = 0,
    kMask1 = 1,
    kPush = 2,
    kPop = 3,
    kInc = 4,
    kDec = 5,
    kResetFifo = 6,
    kNop = 7,
    kRti = 8,
    kLongCall = 9,
};

Statement Known(std::string text) {
    Statement s;
    s.known = true;
    s.text = std::move(text);
    return s;
}

Statement Unknown() { return Statement{}; }

std::string Reg(unsigned n) { return kRegister[n]; }
std::string G(unsigned bit) { return bit ? "G1" : "G0"; }
std::string Num(long n) { return std::to_string(n); }

// Opcodes 0000 to 0110. The move Rd = Rs is written by the assembler as
// Rd = Rs AND Rs, so that word is shown as the move.
Statement ThreeRegister(unsigned op, unsigned d, unsigned s, unsigned t) {
    if (d == kNoRegister || s == kNoRegister || t == kNoRegister) return Unknown();
    if (op == kAndOpcode && s == t) return Known(Reg(d) + " = " + Reg(s));
    return Known(Reg(d) + " = " + Reg(s) + " " + kAluOperator[op] + " " + Reg(t));
}

// 0111 load, 1000 store: base plus index, index 1111 for the one-register form.
Statement Indexed(bool store, unsigned data, unsigned b, unsigned i) {
    if (data == kNoRegister || b == kNoRegister) return Unknown();
    std::string mem = "MEM(" + Reg(b) + (i == kNoRegister ? "" : " + " + Reg(i)) + ")";
    return Known(store ? mem + " = " + Reg(data) : Reg(data) + " = " + mem);
}

// 1011: Rs 4, Gd 1, sign 1, magnitude 6. The assembler writes sign 0 for a
// zero addend with either operator, so sign 1 with magnitude 0 is never produced.
Statement AddImmediate(unsigned s, unsigned g, unsigned sign, unsigned mag) {
    if (s == kNoRegister || (sign && mag == 0)) return Unknown();
    return Known(G(g) + " = " + Reg(s) + (sign ? " - " : " + ") + Num(mag));
}

// 1100 load, 1101 store: Rb 4, G 1, sign 1, magnitude 6. Here "- 0" does give
// sign 1 and magnitude 0. With PC as base the word is also the PC-relative
// form MEM(imm), whose operand is the target; MEM(imm) never gives "- 0".
Statement Displaced(bool store, unsigned b, unsigned g, unsigned sign, unsigned mag,
                    int64_t address) {
    if (b == kNoRegister) return Unknown();
    std::string mem = "MEM(" + Reg(b) + (sign ? " - " : " + ") + Num(mag) + ")";
    Statement st = Known(store ? mem + " = " + G(g) : G(g) + " = " + mem);
    if (b == kPc && !(sign && mag == 0)) {
        st.pc_form = st.text;
        st.kind = TargetKind::kMemory;
        st.target = address + 1 + (sign ? -int64_t(mag) : int64_t(mag));
        st.text = store ? "MEM(" : G(g) + " = MEM(";
        st.tail = store ? ") = " + G(g) : ")";
    }
    return st;
}

// 11110kk, sign 1, magnitude 8. A negative offset always has a magnitude of
// at least 1, so sign 1 with magnitude 0 is never produced.
Statement Relative(unsigned kind, unsigned sign, unsigned mag, int64_t address) {
    if (sign && mag == 0) return Unknown();
    Statement st = Known(std::string(kRelative[kind]) + " ");
    st.kind = TargetKind::kRelative;
    st.target = address + 1 + (sign ? -int64_t(mag) : int64_t(mag));
    return st;
}

// 111110ff: Rd 4, then a count register or a constant count 4. Destination
// 1111 is SHIFTFIFO, which only the pop has.
Statement Fifo(unsigned form, unsigned d, unsigned low) {
    bool pop = form >= 2;
    bool constant = form & 1;
    if (!constant && low == kNoRegister) return Unknown();
    std::string count = constant ? Num(low) : Reg(low);
    if (d == kNoRegister) {
        if (!pop) return Unknown();
        return Known("SHIFTFIFO ( " + count + " )");
    }
    return Known(Reg(d) + (pop ? " = POPFIFO ( " : " = READFIFO ( ") + count + " )");
}

// 111111 followed by the group, bits 5-4 and the low four bits.
Statement OneRegister(uint16_t w) {
    unsigned group = (w >> 6) & 15;
    unsigned r = w & 15;
    if (group == kMask0 || group == kMask1) {
        unsigned size = 64u << ((w >> 4) & 7);
        if (r > kLastIncRegister) return Unknown();
        return Known(std::string("MASK ( ") + kIncRegister[r] + "++, " + Num(size) + " )");
    }
    if ((w >> 4) & 3) return Unknown();
    switch (group) {
        case kPush: return r == kNoRegister ? Unknown() : Known("PUSH ( " + Reg(r) + " )");
        case kPop:
            if (r == kPc) return Known("RTN");
            return r == kNoRegister ? Unknown() : Known(Reg(r) + " = POP()");
        case kInc:
            return r > kLastIncRegister ? Unknown() : Known(std::string(kIncRegister[r]) + "++");
        case kDec:
            return r > kLastIncRegister ? Unknown() : Known(std::string(kIncRegister[r]) + "--");
        case kResetFifo: return r ? Unknown() : Known("RESETFIFO");
        case kNop: return r ? Unknown() : Known("NOP");
        case kRti: return r ? Unknown() : Known("RTI");
        default:
            // A long call's first word on its own is a data word: the statement
            // always writes the second word after it.
            return Unknown();
    }
}

}  // namespace

Statement DecodeInstruction(uint16_t w, int64_t address) {
    unsigned op = w >> 12;
    unsigned f1 = (w >> 8) & 15, f2 = (w >> 4) & 15, f3 = w & 15;
    unsigned g = (w >> 7) & 1, sign6 = (w >> 6) & 1, mag6 = w & 63;
    switch (op) {
        case 0x0:
        case 0x1:
        case 0x2:
        case 0x3:
        case 0x4:
        case 0x5:
        case 0x6: return ThreeRegister(op, f1, f2, f3);
        case 0x7: return Indexed(false, f1, f2, f3);
        case 0x8: return Indexed(true, f1, f2, f3);
        case 0x9:
        case 0xA:
            if (f1 == kNoRegister || f2 == kNoRegister) return Unknown();
            return Known(Reg(f1) + " = " + Reg(f2) + (op == 0x9 ? " << " : " >> ") + Num(f3));
        case 0xB: return AddImmediate(f1, g, sign6, mag6);
        case 0xC: return Displaced(false, f1, g, sign6, mag6, address);
        case 0xD: return Displaced(true, f1, g, sign6, mag6, address);
        case 0xE:
            if (f1 == kNoRegister) return Unknown();
            return Known(Reg(f1) + " = " + Num(w & 255));
        default: break;
    }
    if (!(w & 0x0800)) return Relative((w >> 9) & 3, (w >> 8) & 1, w & 255, address);
    if (!(w & 0x0400)) return Fifo((w >> 8) & 3, f2, f3);
    return OneRegister(w);
}

Statement DecodeNode(uint16_t w, int64_t base) {
    unsigned first = ((w >> 13) & 3) + 1;
    if (w & 0x8000) {
        Statement st = Known("JUMPNODE (" + Num(first) + ", ");
        st.kind = TargetKind::kNode;
        st.target = base + (w & 0x1FFF);
        st.tail = ")";
        return st;
    }
    if ((w >> 8) & 0x1F) return Unknown();
    return Known("ENDNODE (" + Num(first) + ", " + Num((w >> 4) & 15) + ", " + Num(w & 15) + ")");
}

Statement LongCall(uint16_t target) {
    Statement st = Known("LCALL ");
    st.kind = TargetKind::kAbsolute;
    st.target = target;
    return st;
}

std::string DataWord(uint16_t word) { return ".WORD " + Num(word); }

std::string HexAddress(int64_t address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "$%04llX", static_cast<unsigned long long>(address));
    return buf;
}

}  // namespace dis
