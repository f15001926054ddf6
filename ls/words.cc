/*
 * Turns a machine word into a Markdown description of its fields and looks up one line of help for
 * a word of the language. DescribeWord picks a layout, by the statement form where the bits alone
 * cannot tell and otherwise by the first matching pattern in kLayouts. It then walks that pattern
 * and the word together from bit 15 down, with FieldName and Value supplying the text of a field.
 * These helpers know some layouts by address or by index, so the order of kLayouts carries
 * meaning. DescribeKeyword searches the list that Keywords builds on first use.
 */
#include "words.h"

#include <array>
#include <cctype>

#include "scanner/directives.h"

namespace veskls {

namespace {

// A pattern must hold exactly 16 symbols besides its blanks, or Matches and the walk in
// DescribeWord fall out of step with the bits.
struct Layout {
    const char* pattern;  // bit 15 first; letters are fields, blanks group them
    const char* form;     // the statement form
};

// The manual's statement table, the more specific patterns first.
constexpr std::array kLayouts = {
    Layout{"1111110011001100", "RTN"},
    Layout{"1111110110000000", "RESETFIFO"},
    Layout{"1111110111000000", "NOP"},
    Layout{"1111111000000000", "RTI"},
    Layout{"1111111001000000", "LCALL imm"},
    Layout{"11111010 1111 rrrr", "SHIFTFIFO ( Rr )"},
    Layout{"11111011 1111 cccc", "SHIFTFIFO ( imm )"},
    Layout{"111111000 zzz rrrr", "MASK ( Rr++, imm )"},
    Layout{"111111001000 rrrr", "PUSH ( Rr )"},
    Layout{"111111001100 rrrr", "Rr = POP()"},
    Layout{"111111010000 rrrr", "Rr++"},
    Layout{"111111010100 rrrr", "Rr--"},
    Layout{"11111000 dddd rrrr", "Rd = READFIFO ( Rr )"},
    Layout{"11111001 dddd cccc", "Rd = READFIFO ( imm )"},
    Layout{"11111010 dddd rrrr", "Rd = POPFIFO ( Rr )"},
    Layout{"11111011 dddd cccc", "Rd = POPFIFO ( imm )"},
    Layout{"1111000 S mmmmmmmm", "JUMP imm (relative)"},
    Layout{"1111001 S mmmmmmmm", "JUMPLZ imm (relative)"},
    Layout{"1111010 S mmmmmmmm", "JUMPNZ imm (relative)"},
    Layout{"1111011 S mmmmmmmm", "CALL imm (relative)"},
    Layout{"1110 dddd vvvvvvvv", "Rd = imm"},
    Layout{"1101 bbbb g S mmmmmm", "MEM(Rb + imm) = Gs"},
    Layout{"1100 bbbb g S mmmmmm", "Gd = MEM(Rb + imm)"},
    Layout{"1011 ssss g S mmmmmm", "Gd = Rs + imm"},
    Layout{"1010 dddd ssss cccc", "Rd = Rs >> imm"},
    Layout{"1001 dddd ssss cccc", "Rd = Rs << imm"},
    Layout{"1000 ssss bbbb iiii", "MEM(Rb + Ri) = Rs"},
    Layout{"0111 dddd bbbb iiii", "Rd = MEM(Rb + Ri)"},
    Layout{"0110 dddd ssss tttt", "Rd = Rs >> Rt"},
    Layout{"0101 dddd ssss tttt", "Rd = Rs << Rt"},
    Layout{"0100 dddd ssss tttt", "Rd = Rs XOR Rt"},
    Layout{"0011 dddd ssss tttt", "Rd = Rs OR Rt"},
    Layout{"0010 dddd ssss tttt", "Rd = Rs AND Rt"},
    Layout{"0001 dddd ssss tttt", "Rd = Rs - Rt"},
    Layout{"0000 dddd ssss tttt", "Rd = Rs + Rt"},
};

// Stands in for the AND layout when the form says the statement is a move. A blank ends a group,
// so the two ssss groups get a field line each.
constexpr Layout kMove{"0010 dddd ssss ssss", "Rd = Rs (as Rs AND Rs)"};
constexpr Layout kData{"vvvvvvvvvvvvvvvv", ".WORD imm"};
// The node layouts reuse letters of the instructions: t is a 13-bit target here and b a plain
// number, not registers.
constexpr Layout kJumpNode{"1 kk ttttttttttttt", "JUMPNODE (k, imm)"};
constexpr Layout kEndNode{"0 kk 00000 aaaa bbbb", "ENDNODE (k, a, b)"};

// Uses up one bit for each symbol that is not a blank, from bit 15 down; a letter accepts either
// value. The last test holds only when the pattern covered all 16 bits.
bool Matches(const char* pattern, unsigned word) {
    int bit = 15;
    for (const char* p = pattern; *p; ++p) {
        if (*p == ' ') continue;
        unsigned b = (word >> bit) & 1;
        if ((*p == '0' && b != 0) || (*p == '1' && b != 1)) return false;
        --bit;
    }
    return bit == -1;
}

// The index is the register number in the machine word, so R0 is number 2. A four-bit field can
// also hold 15, which has no name and must not index the array.
const char* RegisterName(unsigned n) {
    static const char* const kNames[] = {"G0", "G1", "R0", "R1", "R2", "R3", "R4", "R5",
                                         "R6", "R7", "BS", "SR", "PC", "SP", "FIFO"};
    return n < 15 ? kNames[n] : "no register";
}

// Names a field by its letter and, where a letter serves two purposes, by which layout it is in.
// The comparisons are of addresses, so the caller has to pass the table's own entry; a copy of a
// node layout would be read as an instruction.
std::string FieldName(char letter, const Layout& layout) {
    bool node = &layout == &kJumpNode || &layout == &kEndNode;
    switch (letter) {
        case 'd': return "destination register";
        case 's': return "source register";
        case 't': return node ? "target, words after the table start" : "second source register";
        case 'b': return node ? "b" : "base register";
        case 'i': return "index register";
        case 'r': return "register";
        // Index 21 is MEM(Rb + imm) = Gs, where g is read and not written. Adding or removing an
        // entry before it in kLayouts shifts this index, and the one for AND in DescribeWord.
        case 'g': return &layout == &kLayouts[21] ? "source, G0 or G1" : "G0 or G1";
        case 'S': return "sign (1 for negative)";
        case 'm': return "magnitude";
        case 'c': return "count";
        case 'v': return "value";
        case 'z': return "size code (log2 of the size, less 6)";
        case 'k': return "k - 1";
        case 'a': return "a";
        default: return "opcode";
    }
}

// A case that breaks out ends at the plain decimal number at the bottom. The node layouts go that
// way for t and b, which would otherwise come out as register names.
std::string Value(char letter, unsigned v, int width, const Layout& layout) {
    bool node = &layout == &kJumpNode || &layout == &kEndNode;
    switch (letter) {
        case 'd': case 's': case 'b': case 'i': case 'r':
            if (letter == 'b' && node) break;
            return RegisterName(v);
        case 't':
            if (node) break;
            return RegisterName(v);
        case 'g': return v ? "G1" : "G0";
        case 'S': return v ? "-" : "+";
        // The code counts doublings from 64: 0 gives 64, 2 gives 256, and 7, the most that three
        // bits hold, gives 8192.
        case 'z': return "size " + std::to_string(64u << v);
        case 'k': return "k = " + std::to_string(v + 1);
        case 'v':
            // Only a 16-bit value with its top bit set also gets a signed reading: 0xFFFF shows as
            // 65535 (-1). The 8-bit constant of Rd = imm is shown unsigned.
            if (width == 16 && v >= 0x8000)
                return std::to_string(v) + " (" + std::to_string(static_cast<int>(v) - 65536) + ")";
            break;
        default: break;
    }
    return std::to_string(v);
}

std::string Bits(unsigned word, int width) {
    std::string s;
    for (int i = width - 1; i >= 0; --i) s += ((word >> i) & 1) ? '1' : '0';
    return s;
}

}  // namespace

std::string DescribeWord(unsigned word, WordForm form, std::size_t index) {
    word &= 0xFFFF;
    // Words after the first are taken for an address before the form is looked at, so index has to
    // count within one statement.
    if (index > 0)
        return "`" + Bits(word, 16) + "` address (the low 16 bits of the target): " +
               std::to_string(word) + "\n";
    const Layout* layout = nullptr;
    if (form == WordForm::Data)
        layout = &kData;
    else if (form == WordForm::JumpNode)
        layout = &kJumpNode;
    else if (form == WordForm::EndNode)
        layout = &kEndNode;
    else {
        // The first match wins: 0xFCCC fits RTN and also Rr = POP() with register 12, PC, and
        // comes out as RTN because that entry stands first.
        for (const Layout& l : kLayouts)
            if (Matches(l.pattern, word)) {
                layout = &l;
                break;
            }
        // Index 32 is Rd = Rs AND Rt. A move has the same bits, so only the form can select the
        // other reading.
        if (layout == &kLayouts[32] && form == WordForm::Move) layout = &kMove;
    }
    // A word can fit no pattern, such as 0xFD81; it is then shown as bare bits.
    if (!layout) return "`" + Bits(word, 16) + "`\n";

    // The word grouped as the pattern groups it, then one line per field.
    std::string grouped, fields;
    // bit and p advance together, except over blanks. For 0xF105 the JUMP layout yields 1111000, 1
    // and 00000101: the opcode, the sign - and the magnitude 5.
    int bit = 15;
    const char* p = layout->pattern;
    while (*p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // A group: a run of the same letter, or of fixed bits.
        bool fixed = *p == '0' || *p == '1';
        char letter = *p;
        int width = 0;
        unsigned v = 0;
        // Fixed bits run on across changes between 0 and 1, a letter's run ends at the first other
        // symbol, and a blank ends both.
        while (*p && *p != ' ' && ((fixed && (*p == '0' || *p == '1')) || *p == letter)) {
            v = (v << 1) | ((word >> bit) & 1);
            --bit;
            ++width;
            ++p;
        }
        std::string bits = Bits(v, width);
        if (!grouped.empty()) grouped += ' ';
        grouped += bits;
        fields += "- `" + bits + "` ";
        if (fixed && (layout == &kJumpNode || layout == &kEndNode)) {
            // bit has already moved past the group, so 14 means that the group was bit 15 alone.
            // The other fixed group is the five zeros of an end node.
            fields += bit == 14 ? "node kind (1 jump, 0 end)\n" : "zero\n";
        } else if (fixed) {
            fields += "opcode\n";
        } else {
            fields += std::string(static_cast<std::size_t>(width), letter) + " " +
                      FieldName(letter, *layout) + ": " + Value(letter, v, width, *layout) + "\n";
        }
    }
    return "`" + grouped + "` " + layout->form + "\n\n" + fields;
}

namespace {

// The words, then the directives of conditional assembly, macros,
// repetition and messages, from the assembler's table.
std::vector<Keyword> WithDirectives(std::vector<Keyword> words) {
    // Keyword keeps bare pointers, so the table's texts must outlive the list, and a directive's
    // word must end in a null character to be read as a C string.
    for (const Directive& d : kDirectives) words.push_back({d.word.data(), "directive", d.summary});
    return words;
}

}  // namespace

const std::vector<Keyword>& Keywords() {
    // Built once, on the first call, and const from then on, so callers may keep the reference and
    // pointers to its entries.
    static const std::vector<Keyword> kWords = WithDirectives({
        {"NOP", "mnemonic", "NOP: no operation."},
        {"JUMP", "mnemonic", "JUMP imm: jump, relative to the next word, -255 to 255 words."},
        {"JUMPLZ", "mnemonic",
         "JUMPLZ imm: conditional jump on the processor's LZ condition, relative, -255 to 255 "
         "words."},
        {"JUMPNZ", "mnemonic",
         "JUMPNZ imm: conditional jump on the processor's NZ condition, relative, -255 to 255 "
         "words."},
        {"CALL", "mnemonic", "CALL imm: call, relative to the next word, -255 to 255 words."},
        {"LCALL", "mnemonic",
         "LCALL imm: call any address; two words, the second holds the address."},
        {"RTN", "mnemonic", "RTN: return from a call (the word of PC = POP())."},
        {"RTI", "mnemonic", "RTI: return from an interrupt."},
        {"PUSH", "mnemonic", "PUSH ( Rr ): pushes a register on the stack."},
        {"POP", "mnemonic", "Rr = POP(): pops the stack into a register."},
        {"MEM", "mnemonic",
         "MEM(...): a load Rd = MEM(...) or a store MEM(...) = Rs; base and index, base and "
         "constant (G0 or G1 only), or MEM(label) relative to PC."},
        {"READFIFO", "mnemonic",
         "Rd = READFIFO ( n ): the next n bits of the input FIFO, which keeps them; n a "
         "register or 0 to 15."},
        {"POPFIFO", "mnemonic",
         "Rd = POPFIFO ( n ): the next n bits of the input FIFO, taken from it; n a register "
         "or 0 to 15."},
        {"SHIFTFIFO", "mnemonic",
         "SHIFTFIFO ( n ): drops n bits of the input FIFO (POPFIFO without a destination)."},
        {"RESETFIFO", "mnemonic", "RESETFIFO: resets the input FIFO."},
        {"MASK", "mnemonic",
         "MASK ( Rr++, size ): the register's increment wraps inside a ring of size words, a "
         "power of two from 64 to 8192."},
        {"JUMPNODE", "mnemonic",
         "JUMPNODE (k, target): Huffman table jump node; k 1 to 4, target 0 to 8191 words "
         "after the table start."},
        {"ENDNODE", "mnemonic",
         "ENDNODE (k, a, b): Huffman table end node; k 1 to 4, a and b 0 to 15."},
        {".WORD", "mnemonic", ".WORD imm: one data word, -65536 to 65535."},
        {"G0", "register",
         "G0: general register, number 0; with G1 the only register of the Gd and Gs forms."},
        {"G1", "register",
         "G1: general register, number 1; with G0 the only register of the Gd and Gs forms."},
        {"R0", "register", "R0: register number 2."},
        {"R1", "register", "R1: register number 3."},
        {"R2", "register", "R2: register number 4."},
        {"R3", "register", "R3: register number 5."},
        {"R4", "register", "R4: register number 6."},
        {"R5", "register", "R5: register number 7."},
        {"R6", "register", "R6: register number 8."},
        {"R7", "register", "R7: register number 9."},
        {"R8", "register",
         "R8: only in the increment forms (R8++, R8--, MASK), where it names BS."},
        {"BS", "register", "BS: special register number 10; written R8 in the increment forms."},
        {"SR", "register", "SR: special register number 11."},
        {"PC", "register",
         "PC: the program counter, register number 12; the base of the PC-relative loads and "
         "stores; RTN pops into it."},
        {"SP", "register", "SP: the stack pointer, register number 13."},
        {"FIFO", "register", "FIFO: special register number 14."},
        {"AND", "operator", "AND: register operation Rd = Rs AND Rt; no constant form."},
        {"OR", "operator", "OR: register operation Rd = Rs OR Rt; no constant form."},
        {"XOR", "operator", "XOR: register operation Rd = Rs XOR Rt; no constant form."},
        {"<<", "operator", "<<: shift left, by a register or by 0 to 15."},
        {">>", "operator", ">>: shift right, by a register or by 0 to 15."},
        {"ADD", "operator", "ADD: the operator +."},
        {"SUB", "operator", "SUB: the operator -."},
        {"#INCLUDE", "directive",
         "#INCLUDE name: reads name.asm here, relative to the working directory of the assembler."},
        {"#DEFINE", "directive",
         "#DEFINE NAME = expression: a define, with the value the expression has in the first "
         "pass."},
        {"#SET ADDRESS", "directive",
         "#SET ADDRESS = expression: moves the location counter forward; the gap is filled "
         "with all-ones words."},
        {"#HUFFTABLE", "directive",
         "#HUFFTABLE: starts a Huffman table at the current address; its jump nodes measure "
         "their targets from here."},
    });
    return kWords;
}

std::string DescribeKeyword(std::string_view word) {
    std::string upper(word);
    // toupper needs the value of an unsigned char; where char is signed, a byte above 127 would
    // reach it as a negative number.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The list holds this directive under its two-word name, so #SET alone is extended before the
    // search.
    if (upper == "#SET") upper = "#SET ADDRESS";
    for (const Keyword& k : Keywords())
        if (upper == k.text) return k.line;
    return "";
}

}  // namespace veskls
