// Statement actions: the listing text of each statement, its encoder call,
// and the location counter.
//
// Every listing text of a word follows the prefix "     [%4X]          " with
// the statement's address. In pass 0 the listing stream discards, so the
// texts are not formatted at all; the encoders and checks run in both.

#include "parser/actions.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "core/report.h"
#include "core/tokens.h"
#include "encoder/encoder.h"
#include "parser/expr.h"
#include "parser/labels.h"
#include "parser/listing.h"
#include "scanner/scanner.h"
#include "stage/stage.h"

namespace vesk {

namespace {

constexpr int kNoIndex = 15;  // the index field of MEM(Rb); the destination of SHIFTFIFO
constexpr int kPC = 12;
constexpr std::size_t kCommentColumn = 50;  // comments start one blank after it

std::string& L() { return ctx().symline; }

// A word line's listing text. Its conversions take the arguments in order:
// %r a register name (the n-th into reg1, reg2, reg3), %d a decimal number,
// %o an operator's text; %t is the tag (no argument). The text is cut into
// literal pieces and conversions when the program is compiled.
template <std::size_t N>
struct Format {
    char text[N];
    consteval Format(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// Literal text [at, at + len), then the conversion conv (0 at the end).
struct Piece {
    std::size_t at = 0, len = 0;
    char conv = 0;
};

template <std::size_t N>
consteval std::size_t CountPieces(const Format<N>& f) {
    std::size_t n = 1;
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (f.text[i] == '%') ++n, ++i;
    return n;
}

template <Format F>
consteval auto Pieces() {
    std::array<Piece, CountPieces(F)> pieces{};
    std::size_t k = 0, start = 0;
    for (std::size_t i = 0; i + 1 < sizeof F.text; ++i) {
        if (F.text[i] != '%') continue;
        pieces[k++] = Piece{start, i - start, F.text[i + 1]};
        start = i + 2;
        ++i;
    }
    pieces[k] = Piece{start, sizeof F.text - 1 - start, 0};
    return pieces;
}

// The state of one word line being written: a local buffer (every
// conversion but the tag is short) handed to symline in one or two appends.
struct WordOut {
    char buf[256];
    char* out = buf;
    const int* arg;
    int nreg = 0;
};

template <Format F, Piece P>
void Emit(WordOut& w) {
    std::memcpy(w.out, F.text + P.at, P.len);
    w.out += P.len;
    if constexpr (P.conv == 'r') {
        AsmContext& c = ctx();
        char* const regs[] = {c.reg1, c.reg2, c.reg3};
        std::string_view name = RegName(*w.arg++);
        std::memcpy(regs[w.nreg++], name.data(), 5);  // as regstr copies it
        std::memcpy(w.out, name.data(), 8);           // the buffer has room
        w.out += name.size();
    } else if constexpr (P.conv == 'd') {
        w.out = PutDec(w.out, *w.arg++);
    } else if constexpr (P.conv == 'o') {
        std::string_view op = getoperatorstr(*w.arg++);
        std::memcpy(w.out, op.data(), op.size());
        w.out += op.size();
    } else if constexpr (P.conv == 't') {
        L().append(w.buf, static_cast<std::size_t>(w.out - w.buf));
        L() += ctx().tag;
        w.out = w.buf;
    } else {
        static_assert(P.conv == 0, "unknown conversion");
    }
}

// Writes a word line: the prefix "     [%4X]          " with the statement's
// address, then the text.
template <Format F>
void Word(std::initializer_list<int> args = {}) {
    static constexpr auto kPieces = Pieces<F>();
    WordOut w;
    w.arg = args.begin();
    std::memcpy(w.out, "     [", 6);
    w.out = PutHex4(w.out + 6, ctx().Address);
    std::memcpy(w.out, "]          ", 11);
    w.out += 11;
    L().clear();
    [&]<std::size_t... I>(std::index_sequence<I...>) { (Emit<F, kPieces[I]>(w), ...); }
    (std::make_index_sequence<kPieces.size()>{});
    L().append(w.buf, static_cast<std::size_t>(w.out - w.buf));
}

// The distance from the word after the statement: e - A - 1.
int Relative(int e) { return WrapSub(WrapSub(e, ctx().Address), 1); }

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
    ctx().tag.clear();
    ctx().symline.clear();
}

void ActWriteLine() {
    if (!Listing()) return;
    ctx().symline += '\n';
    ctx().symout.write(ctx().symline);
}

void ActWriteLineWithComment(std::string_view comment) {
    if (!Listing()) return;
    HandleComments(comment);
    ActWriteLine();
}

void ActWriteLineThenComment(std::string_view comment) {
    if (!Listing()) return;
    ActWriteLine();
    ctx().symline.clear();
    ActWriteLineWithComment(comment);
}

void ActAdvance(int words) { ctx().Address = WrapAdd(ctx().Address, words); }

// ---- whole-line rules

void ActConstant(int value) {
    if (Listing())
        HandleConstant(ctx().Address, value, ctx().tag);
    else
        ctx().tag.clear();
    ActAdvance(1);
    makeopcode_constant(value);
}

void ActSetAddress(int address) {
    HandleSetAddress(address, ctx().Address);
    makeopcode_zeros(ctx().Address, address);
    ctx().Address = address;
}

void ActNLComment(std::string_view text) {
    if (Listing()) ctx().symline.assign(text);
}

void ActComment(std::string_view text) {
    if (Listing()) HandleComments(text);
}

void ActLabel(std::string_view name) { HandleLabel(name, ctx().Address); }

void ActDefine(std::string_view name, int value, const Loc& nameEnd) {
    HandleDefines(name, value, nameEnd);
}

void ActInclude(std::string_view name) {
    if (StageInExpansion()) yyerror("#INCLUDE inside a macro or repeat body");
    if (Listing()) {
        ctx().symline = "#INCLUDE ";
        ctx().symline += name;
    }
    startnewfile(std::string(name));
}

void ActHufftable() {
    ctx().HuffmanBaseAdr = ctx().Address;
    if (vesk::Listener* l = ctx().listener)
        l->hufftable(ctx().Pass, ctx().Address, PlaceOf(ctx().actionLoc));
    if (Listing()) ctx().symline = "#HUFFTABLE";
}

// ---- Huffman table nodes

void ActJumpNode(int e1, int e2) {
    int offset = WrapSub(e2, ctx().HuffmanBaseAdr);
    if (Listing()) Word<"JUMPNODE (%d,%d) [ %t ]">({e1, offset});
    makeopcode_jumpnode(WrapSub(e1, 1), offset);
}

void ActEndNode(int e1, int e2, int e3) {
    if (Listing()) Word<"ENDNODE (%d,%d,%d)">({e1, e2, e3});
    makeopcode_endnode(WrapSub(e1, 1), e2, e3);
}

// ---- stack and single words

void ActPush(int s) {
    if (Listing()) Word<"PUSH ( %r )">({s});
    makeopcode_push(s);
}

void ActPop(int d) {
    if (Listing()) Word<"%r = POP()">({d});
    makeopcode_pop(d);
}

void ActRtn() {
    if (Listing()) Word<"RTN">();
    makeopcode_pop(kPC);  // a pop into PC
}

void ActRti() {
    if (Listing()) Word<"RTI">();
    makeopcode_rti();
}

void ActNop() {
    if (Listing()) Word<"NOP">();
    makeopcode_nop();
}

void ActResetFifo() {
    if (Listing()) Word<"RESETFIFO">();
    makeopcode_resetfifo();
}

// ---- FIFO and mask

void ActPopFifo(int d, int s) {
    if (Listing()) Word<"%r = POPFIFO ( %r )">({d, s});
    makeopcode_popfifo(d, s);
}

void ActPopFifoImm(int d, int e) {
    if (Listing()) Word<"%r = POPFIFO ( %d )">({d, e});
    makeopcode_popfifoi(d, e);
}

void ActShiftFifo(int s) {
    if (Listing()) Word<"SHIFTFIFO ( %r )">({s});
    makeopcode_popfifo(kNoIndex, s);
}

void ActShiftFifoImm(int e) {
    if (Listing()) Word<"SHIFTFIFO ( %d )">({e});
    makeopcode_popfifoi(kNoIndex, e);
}

void ActReadFifoImm(int d, int e) {
    if (Listing()) Word<"%r = READFIFO ( %d )">({d, e});
    makeopcode_readfifoi(d, e);
}

void ActReadFifo(int d, int s) {
    if (Listing()) Word<"%r = READFIFO ( %r )">({d, s});
    makeopcode_readfifo(d, s);
}

void ActMask(int s, int e) {
    if (Listing()) Word<"MASK ( %r++, %d )">({s, e});
    makeopcode_mask(s, e);
}

// ---- jumps and calls

void ActJump(JumpKind kind, int e) {
    int offset = Relative(e);
    switch (kind) {
        case JumpKind::Jump:
            if (Listing()) Word<"JUMP PC + %d [ %t ]">({offset});
            makeopcode_jump(offset);
            break;
        case JumpKind::JumpLZ:
            if (Listing()) Word<"JUMPLZ PC + %d [ %t ]">({offset});
            makeopcode_jumplz(offset);
            break;
        case JumpKind::JumpNZ:
            if (Listing()) Word<"JUMPNZ PC + %d [ %t ]">({offset});
            makeopcode_jumpnz(offset);
            break;
    }
}

void ActCall(int e) {
    int offset = Relative(e);
    if (Listing()) Word<"CALL PC + %d [ %t ]">({offset});
    makeopcode_call(offset);
}

void ActLcall(int e) {
    if (Listing()) Word<"LCALL PC = %d [ %t ]">({e});
    makeopcode_lcall(e);
}

// ---- memory

void ActLoadIndexed(int d, int b, int x) {
    // The listing shows "+" whatever the operator: the word has none.
    if (Listing()) Word<"%r = MEM(%r + %r)">({d, b, x});
    makeopcode_load(d, b, x);
}

void ActLoadOffset(int d, int b, int op, int e) {
    if (Listing()) {
        if (ctx().tag.empty())
            Word<"%r = MEM(%r %o %d)">({d, b, op, e});
        else
            Word<"%r = MEM(%r %o %d [ %t ])">({d, b, op, e});
    }
    makeopcode_loadi(d, b, e, op);
}

void ActLoad(int d, int b) {
    if (Listing()) Word<"%r = MEM(%r)">({d, b});
    makeopcode_load(d, b, kNoIndex);
}

void ActLoadRelative(int d, int e) {
    int offset = Relative(e);
    if (Listing()) Word<"%r = MEM(PC+%d [ %t ])">({d, offset});
    makeopcode_loadi(d, kPC, offset, OP_ADD);
}

void ActStoreIndexed(int b, int op, int x, int s) {
    if (Listing()) Word<"MEM(%r %o %r) = %r">({b, op, x, s});
    makeopcode_store(b, x, s);
}

void ActStoreOffset(int b, int op, int e, int s) {
    if (Listing()) {
        if (ctx().tag.empty())
            Word<"MEM(%r %o %d) = %r">({b, op, e, s});
        else
            Word<"MEM(%r %o %d [ %t ]) = %r">({b, op, e, s});
    }
    makeopcode_storei(b, e, s, op);
}

void ActStore(int b, int s) {
    if (Listing()) Word<"MEM(%r) = %r">({b, s});
    makeopcode_store(b, kNoIndex, s);
}

void ActStoreRelative(int e, int s) {
    int offset = Relative(e);
    if (Listing()) Word<"MEM(PC+%d [ %t ]) = %r">({offset, s});
    makeopcode_storei(kPC, offset, s, OP_ADD);
}

// ---- register and ALU

void ActSet(int d, int e) {
    if (Listing()) Word<"%r = %d">({d, e});
    makeopcode_set(d, e);
}

void ActRegOp(int d, int s, int op, int t) {
    if (Listing()) Word<"%r = %r %o %r">({d, s, op, t});
    makeopcode_rrr(d, s, op, t);
}

void ActMove(int d, int s) {
    if (Listing()) Word<"%r = %r">({d, s});
    makeopcode_rrr(d, s, OP_AND, s);  // a move is s AND s
}

void ActRegImm(int d, int s, int op, int e) {
    if (Listing()) Word<"%r = %r %o %d">({d, s, op, e});
    makeopcode_rri(d, s, op, e);
}

void ActInc(int s) {
    if (Listing()) Word<"%r++">({s});
    makeopcode_inc(s);
}

void ActDec(int s) {
    if (Listing()) Word<"%r--">({s});
    makeopcode_dec(s);
}

// ---- expressions

int ActOperator(int left, int right, int op) { return calculate(left, right, op); }

int ActLabelRef(std::string_view name) {
    // The tag shows only in the listing.
    if (Listing()) ctx().tag.assign(name);
    return readlabel(name);
}

}  // namespace vesk
