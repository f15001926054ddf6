// Statement actions: the listing text of each statement, its encoder call,
// and the location counter.
//
// Every listing text of a word follows the prefix "     [%4X]          " with
// the statement's address. In pass 0 the listing stream discards, so the
// texts are not formatted at all; the encoders and checks run in both.

#include "parser/actions.h"

#include <string>

#include "encoder/encoder.h"
#include "parser/context.h"
#include "parser/expr.h"
#include "parser/labels.h"
#include "parser/listing.h"
#include "parser/tokens.h"
#include "scanner/scanner.h"

namespace {

constexpr int kNoIndex = 15;  // the index field of MEM(Rb); the destination of SHIFTFIFO
constexpr int kPC = 12;
constexpr int kAnd = 3;
constexpr std::size_t kCommentColumn = 50;  // comments start one blank after it

std::string& L() { return ctx.symline; }

// Starts a word line: "     [%4X]          ".
void Prefix() {
    std::string& s = L();
    s.assign("     [");
    AppendHex4(s, ctx.Address);
    s.append("]          ");
}

void Reg(int r, char* buf) { L() += regstr(r, buf); }
void Dec(int v) { AppendDec(L(), v); }
void Text(const char* t) { L() += t; }
void Tag() {
    Text(" [ ");
    L() += ctx.tag;
    Text(" ]");
}

// The distance from the word after the statement: e - A - 1.
int Relative(int e) { return WrapSub(WrapSub(e, ctx.Address), 1); }

// HandleComments: the comment starts in column 52; a line that already holds
// fifty characters or more moves it to a continuation line.
void HandleComments(std::string_view text) {
    std::string& s = L();
    if (s.size() >= kCommentColumn) {
        s += '\n';
        s.append(kCommentColumn, ' ');
    } else {
        s.append(kCommentColumn - s.size(), ' ');
    }
    s += ' ';
    s += text;
}

void HandleConstant(int address, int value, std::string& tag) {
    std::string& s = L();
    s.assign("     [");
    AppendHex4(s, address);
    s.append("] .WORD    ");
    AppendDec(s, value);
    if (tag.empty()) {
        s += ' ';
    } else {
        s += "  [";
        s += tag;
        s += ']';
    }
    tag.clear();
}

}  // namespace

// ---- rules framing a statement

void ActEndStatement() {
    ctx.tag.clear();
    ctx.symline.clear();
}

void ActWriteLine() {
    if (!Listing()) return;
    ctx.symline += '\n';
    ctx.symout.write(ctx.symline);
}

void ActWriteLineWithComment(std::string_view comment) {
    if (!Listing()) return;
    HandleComments(comment);
    ActWriteLine();
}

void ActAdvance(int words) { ctx.Address = WrapAdd(ctx.Address, words); }

// ---- whole-line rules

void ActConstant(int value) {
    if (Listing()) HandleConstant(ctx.Address, value, ctx.tag);
    else ctx.tag.clear();
    ActAdvance(1);
    makeopcode_constant(value);
}

void ActSetAddress(int address) {
    HandleSetAddress(address, ctx.Address);
    makeopcode_zeros(ctx.Address, address);
    ctx.Address = address;
}

void ActNLComment(std::string_view text) {
    if (Listing()) ctx.symline.assign(text);
}

void ActComment(std::string_view text) {
    if (Listing()) HandleComments(text);
}

void ActLabel(std::string_view name) { HandleLabel(name, ctx.Address); }

void ActDefine(std::string_view name, int value) { HandleDefines(name, value); }

void ActInclude(std::string_view name) {
    if (Listing()) {
        ctx.symline = "#INCLUDE ";
        ctx.symline += name;
    }
    startnewfile(std::string(name));
}

void ActHufftable() {
    ctx.HuffmanBaseAdr = ctx.Address;
    if (Listing()) ctx.symline = "#HUFFTABLE";
}

// ---- Huffman table nodes

void ActJumpNode(int e1, int e2) {
    int offset = WrapSub(e2, ctx.HuffmanBaseAdr);
    if (Listing()) {
        Prefix();
        Text("JUMPNODE (");
        Dec(e1);
        Text(",");
        Dec(offset);
        Text(")");
        Tag();
    }
    makeopcode_jumpnode(WrapSub(e1, 1), offset);
}

void ActEndNode(int e1, int e2, int e3) {
    if (Listing()) {
        Prefix();
        Text("ENDNODE (");
        Dec(e1);
        Text(",");
        Dec(e2);
        Text(",");
        Dec(e3);
        Text(")");
    }
    makeopcode_endnode(WrapSub(e1, 1), e2, e3);
}

// ---- stack and single words

void ActPush(int s) {
    if (Listing()) {
        Prefix();
        Text("PUSH ( ");
        Reg(s, ctx.reg1);
        Text(" )");
    }
    makeopcode_push(s);
}

void ActPop(int d) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = POP()");
    }
    makeopcode_pop(d);
}

void ActRtn() {
    if (Listing()) {
        Prefix();
        Text("RTN");
    }
    makeopcode_pop(kPC);
}

void ActRti() {
    if (Listing()) {
        Prefix();
        Text("RTI");
    }
    makeopcode_rti();
}

void ActNop() {
    if (Listing()) {
        Prefix();
        Text("NOP");
    }
    makeopcode_nop();
}

void ActResetFifo() {
    if (Listing()) {
        Prefix();
        Text("RESETFIFO");
    }
    makeopcode_resetfifo();
}

// ---- FIFO

void ActPopFifo(int d, int s) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = POPFIFO ( ");
        Reg(s, ctx.reg2);
        Text(" )");
    }
    makeopcode_popfifo(d, s);
}

void ActPopFifoImm(int d, int e) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = POPFIFO ( ");
        Dec(e);
        Text(" )");
    }
    makeopcode_popfifoi(d, e);
}

void ActShiftFifo(int s) {
    if (Listing()) {
        Prefix();
        Text("SHIFTFIFO ( ");
        Reg(s, ctx.reg1);
        Text(" )");
    }
    makeopcode_popfifo(kNoIndex, s);
}

void ActShiftFifoImm(int e) {
    if (Listing()) {
        Prefix();
        Text("SHIFTFIFO ( ");
        Dec(e);
        Text(" )");
    }
    makeopcode_popfifoi(kNoIndex, e);
}

void ActReadFifoImm(int d, int e) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = READFIFO ( ");
        Dec(e);
        Text(" )");
    }
    makeopcode_readfifoi(d, e);
}

void ActReadFifo(int d, int s) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = READFIFO ( ");
        Reg(s, ctx.reg2);
        Text(" )");
    }
    makeopcode_readfifo(d, s);
}

void ActMask(int s, int e) {
    if (Listing()) {
        Prefix();
        Text("MASK ( ");
        Reg(s, ctx.reg1);
        Text("++, ");
        Dec(e);
        Text(" )");
    }
    makeopcode_mask(s, e);
}

// ---- jumps and calls

void ActJump(JumpKind kind, int e) {
    int offset = Relative(e);
    if (Listing()) {
        Prefix();
        Text(kind == JumpKind::Jump ? "JUMP PC + " : kind == JumpKind::JumpLZ ? "JUMPLZ PC + "
                                                                                : "JUMPNZ PC + ");
        Dec(offset);
        Tag();
    }
    if (kind == JumpKind::Jump) makeopcode_jump(offset);
    else if (kind == JumpKind::JumpLZ) makeopcode_jumplz(offset);
    else makeopcode_jumpnz(offset);
}

void ActCall(int e) {
    int offset = Relative(e);
    if (Listing()) {
        Prefix();
        Text("CALL PC + ");
        Dec(offset);
        Tag();
    }
    makeopcode_call(offset);
}

void ActLcall(int e) {
    if (Listing()) {
        Prefix();
        Text("LCALL PC = ");
        Dec(e);
        Tag();
    }
    makeopcode_lcall(e);
}

// ---- memory

void ActLoadIndexed(int d, int b, int x) {
    if (Listing()) {
        // The listing shows "+" whatever the operator: the word has none.
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = MEM(");
        Reg(b, ctx.reg2);
        Text(" + ");
        Reg(x, ctx.reg3);
        Text(")");
    }
    makeopcode_load(d, b, x);
}

void ActLoadOffset(int d, int b, int op, int e) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = MEM(");
        Reg(b, ctx.reg2);
        Text(" ");
        Text(getoperatorstr(op));
        Text(" ");
        Dec(e);
        if (!ctx.tag.empty()) Tag();
        Text(")");
    }
    makeopcode_loadi(d, b, e, op);
}

void ActLoad(int d, int b) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = MEM(");
        Reg(b, ctx.reg2);
        Text(")");
    }
    makeopcode_load(d, b, kNoIndex);
}

void ActLoadRelative(int d, int e) {
    int offset = Relative(e);
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = MEM(PC+");
        Dec(offset);
        Tag();
        Text(")");
    }
    makeopcode_loadi(d, kPC, offset, OP_ADD);
}

void ActStoreIndexed(int b, int op, int x, int s) {
    if (Listing()) {
        Prefix();
        Text("MEM(");
        Reg(b, ctx.reg1);
        Text(" ");
        Text(getoperatorstr(op));
        Text(" ");
        Reg(x, ctx.reg2);
        Text(") = ");
        Reg(s, ctx.reg3);
    }
    makeopcode_store(b, x, s);
}

void ActStoreOffset(int b, int op, int e, int s) {
    if (Listing()) {
        Prefix();
        Text("MEM(");
        Reg(b, ctx.reg1);
        Text(" ");
        Text(getoperatorstr(op));
        Text(" ");
        Dec(e);
        if (!ctx.tag.empty()) Tag();
        Text(") = ");
        Reg(s, ctx.reg2);
    }
    makeopcode_storei(b, e, s, op);
}

void ActStore(int b, int s) {
    if (Listing()) {
        Prefix();
        Text("MEM(");
        Reg(b, ctx.reg1);
        Text(") = ");
        Reg(s, ctx.reg2);
    }
    makeopcode_store(b, kNoIndex, s);
}

void ActStoreRelative(int e, int s) {
    int offset = Relative(e);
    if (Listing()) {
        Prefix();
        Text("MEM(PC+");
        Dec(offset);
        Tag();
        Text(") = ");
        Reg(s, ctx.reg1);
    }
    makeopcode_storei(kPC, offset, s, OP_ADD);
}

// ---- register and ALU

void ActSet(int d, int e) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = ");
        Dec(e);
    }
    makeopcode_set(d, e);
}

void ActRegOp(int d, int s, int op, int t) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = ");
        Reg(s, ctx.reg2);
        Text(" ");
        Text(getoperatorstr(op));
        Text(" ");
        Reg(t, ctx.reg3);
    }
    makeopcode_rrr(d, s, op, t);
}

void ActMove(int d, int s) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = ");
        Reg(s, ctx.reg2);
    }
    // A move is written as s AND s.
    makeopcode_rrr(d, s, kAnd, s);
}

void ActRegImm(int d, int s, int op, int e) {
    if (Listing()) {
        Prefix();
        Reg(d, ctx.reg1);
        Text(" = ");
        Reg(s, ctx.reg2);
        Text(" ");
        Text(getoperatorstr(op));
        Text(" ");
        Dec(e);
    }
    makeopcode_rri(d, s, op, e);
}

void ActInc(int s) {
    if (Listing()) {
        Prefix();
        Reg(s, ctx.reg1);
        Text("++");
    }
    makeopcode_inc(s);
}

void ActDec(int s) {
    if (Listing()) {
        Prefix();
        Reg(s, ctx.reg1);
        Text("--");
    }
    makeopcode_dec(s);
}

// ---- expressions

int ActOperator(int left, int right, int op) { return calculate(left, right, op); }

int ActLabelRef(std::string_view name) {
    ctx.tag.assign(name);
    return readlabel(name);
}
