// One machine word back to the source statement that produces it.
#pragma once

#include <cstdint>
#include <string>

namespace dis {

// How a statement names an address, if it does.
enum class TargetKind {
    kNone,
    kRelative,  // JUMP, JUMPLZ, JUMPNZ, CALL: the word holds target - (address + 1)
    kMemory,    // Gd = MEM(imm), MEM(imm) = Gs: as kRelative, but with a PC form as well
    kAbsolute,  // LCALL: the second word holds the target
    kNode,      // JUMPNODE: the word holds target - table base
};

struct Statement {
    // False when no statement produces the word: it is written as a data word.
    bool known = false;
    // The whole statement, or the part before the target when there is one.
    std::string text;
    TargetKind kind = TargetKind::kNone;
    int64_t target = 0;
    std::string tail;     // the part after the target
    std::string pc_form;  // kMemory: the whole statement with PC as base register
};

// A word of the program at the given address.
Statement DecodeInstruction(uint16_t word, int64_t address);

// A word of a Huffman table whose #HUFFTABLE stands at base.
Statement DecodeNode(uint16_t word, int64_t base);

// The two words 1111111001000000 and the target.
Statement LongCall(uint16_t target);

// ".WORD n", n from 0 to 65535.
std::string DataWord(uint16_t word);

// A word address as the source writes a plain one: "$" and at least four
// upper-case hexadecimal digits (the assembler reads no lower-case digits).
std::string HexAddress(int64_t address);

}  // namespace dis
