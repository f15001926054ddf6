// The instruction encoders: one function per word form of the opcode map.
//
// Each encoder first runs its operand checks (a refused operand prints its
// detail line on standard error and ends the run through oerror), then
// writes its word to ctx().binout as sixteen "0"/"1" characters and a line
// feed. Checks on values that come from labels run in pass 1 only.
#pragma once

#include <string_view>

namespace vesk {

// ---- the machine word and registers (word.cc)
// Writes the low `width` bits of value into buf as bit text, most significant
// first, NUL-terminated; returns buf. buf holds at least width + 1 chars.
char* binstr(char* buf, int value, int width);
// Writes the register's name into buf (at least 5 chars) and returns it;
// a number outside 0 to 14 ends the run with "unknown register".
char* regstr(int reg, char* buf);
// The same name; the view stands in a table of names padded with NULs to
// eight bytes, so five bytes may always be copied from it.
std::string_view RegName(int reg);
// 0 for G0 and G1, 1 for every other number.
int IsNotGReg(int reg);

// ---- register and ALU instructions (alu.cc)
void makeopcode_rrr(int dest, int src1, int op, int src2);
void makeopcode_rri(int dest, int src, int op, int imm);
void makeopcode_set(int reg, int value);
void makeopcode_inc(int reg);
void makeopcode_dec(int reg);
void ShiftImmediateRange(int value);
void AddImmediateRange(int value, int dest);
void SetRange(int reg, int value);

// ---- memory instructions (memory.cc)
void makeopcode_load(int dest, int base, int index);
void makeopcode_store(int base, int index, int src);
void makeopcode_loadi(int dest, int base, int offset, int op);
void makeopcode_storei(int base, int offset, int src, int op);
void LoadImmediateRange(int offset, int op, int dest, int base);
void StoreImmediateRange(int offset, int op, int base, int src);

// ---- control transfer and stack (control.cc)
void makeopcode_jump(int offset);
void makeopcode_jumplz(int offset);
void makeopcode_jumpnz(int offset);
void makeopcode_call(int offset);
void makeopcode_lcall(int target);
void makeopcode_push(int reg);
void makeopcode_pop(int reg);
void makeopcode_nop();
void makeopcode_rti();
void JumpRange(int offset);
void CallRange(int offset);

// ---- bitstream FIFO and mask (fifo.cc)
void makeopcode_readfifo(int dest, int countReg);
void makeopcode_readfifoi(int dest, int count);
void makeopcode_popfifo(int dest, int countReg);
void makeopcode_popfifoi(int dest, int count);
void makeopcode_resetfifo();
void makeopcode_mask(int reg, int size);
void ReadfifoiRange(int count);
void PopfifoiRange(int count);

// ---- data words and Huffman table nodes (data.cc)
void makeopcode_constant(int value);
void makeopcode_zeros(int from, int to);
void makeopcode_jumpnode(int kind, int offset);
void makeopcode_endnode(int kind, int second, int third);
void ConstantRange(int value);
void JumpnodeRange(int kind, int offset);
void EndnodeRange(int kind, int second, int third);

}  // namespace vesk
