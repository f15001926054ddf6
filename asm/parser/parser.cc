// A recursive-descent parser for the statement grammar.
//
// It reads a token only where an LALR(1) parser with default reductions
// needs one: a state whose only action is a reduction reduces at once, and a
// state that may still shift reduces by default on any token it cannot
// shift. So every action runs at the same point of the token stream, and a
// bad token after a complete statement is refused only after the statement's
// actions ran. Expressions are parsed with an explicit stack, counted as the
// parser stack of such a parser would be.

#include "parser/parser.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/nearest.h"
#include "core/registers.h"
#include "core/report.h"
#include "core/tokens.h"
#include "parser/actions.h"
#include "parser/expr.h"
#include "scanner/scanner.h"
#include "stage/stage.h"

namespace vesk {

namespace {

struct Imm {
    int value;
    Loc end;  // right after the expression's last token
};

class Parser {
public:
    void parseFile();

private:
    // ---- tokens
    int peek() {
        if (!have_) {
            tok_ = yylex();
            ival_ = scan_.ival;
            have_ = true;
        }
        return tok_;
    }
    void shift() {
        last_ = lookaheadLoc();
        have_ = false;
    }
    bool accept(int t) {
        if (peek() != t) return false;
        shift();
        return true;
    }
    void expect(int t) {
        if (peek() != t) syntaxError();
        shift();
    }
    [[noreturn]] void syntaxError() { yyerror_at(lookaheadLoc(), "parse error"); }
    // A word at a statement's start that is no instruction and no macro:
    // "parse error", which the gnu format and a listener name, at the
    // word's start.
    [[noreturn]] void unknownWord() {
        const Loc& at = lookaheadLoc();
        Named named{StageUnknownWord(scan_.text),
                    at.tokPos - static_cast<int>(scan_.text.size()) + 1};
        yyerror_at(at, "parse error", named);
    }
    // Right after the lookahead token: the scanner's location, which only
    // the next call of yylex (in peek) changes.
    const Loc& lookaheadLoc() const { return scan_.loc; }

    // Every action runs through here: `end` is where its rule's last token
    // ended, and what the action reports names that place.
    template <class Action, class... Args>
    decltype(auto) act(const Loc& end, Action action, Args&&... args) {
        c_.actionLoc = end;
        return action(std::forward<Args>(args)...);
    }

    // The tokens of kRegisters, as a set of bits over the token codes.
    static constexpr std::uint64_t kRegisterTokens = [] {
        std::uint64_t bits = 0;
        for (const Register& r : kRegisters) bits |= std::uint64_t{1} << (r.token - 256);
        return bits;
    }();
    static bool isRegisterToken(int t) {
        return t >= 256 && t < 256 + 64 && ((kRegisterTokens >> (t - 256)) & 1) != 0;
    }
    static bool startsImm(int t) { return t == NUM || t == LABELREF || t == '('; }

    void parseCode();
    void parseLine();
    int parseRegister();
    Imm parseImm(int depth);
    // One per family of statements, as the grammar groups them.
    void parseWholeLine(int t);
    void parseHuffmanNode(int t);
    void parseSingleWord(int t);
    void parseShiftFifo();
    void parseJump(int t);
    void parseMask();
    struct MemOperand;
    MemOperand parseMemOperand(int below);
    void parseStore();
    void parseLoad(int d);
    void parseRegisterStatement();
    // Within parseCode() (on the generated 100k program a run with --map
    // takes 32 instructions a statement fewer than with a call, one without
    // a listener 11 fewer).
    inline void tellStatement(int address, const Loc& first, int firstLen, const Loc& lastEnd,
                              std::size_t textLen);
    // The statement's words and listing line, and its text, told and gathered
    // apart for the listeners that need them, as the calls of an expansion
    // are: a listener that needs only the extent pays nothing for them (with
    // --map on the generated 100k program telling a statement took 69
    // instructions where it took 98).
    [[gnu::noinline]] std::string_view tellWords(int address, const Loc& first, const Loc& lastEnd,
                                                 std::size_t textLen);
    [[gnu::noinline]] void tellExpansion(int address, const Origin* origin);
    void checkDepth(int depth) {
        if (depth > kMaxParserDepth) yyerror_at(last_, "parser stack overflow");
    }

    AsmContext& c_ = ctx();  // the run in progress
    ScanState& scan_ = c_.scan;
    bool have_ = false;
    int tok_ = 0;
    int ival_ = 0;
    Loc last_;          // right after the last token shifted
    std::string name_;  // the name of a #DEFINE, kept while its value is read
    vesk::StatementKind kind_ = vesk::StatementKind::Code;  // of the statement being parsed
    struct Frame {
        bool paren;
        int value;
        int op;
    };
    std::vector<Frame> stack_;
    vesk::StatementForm form_ = vesk::StatementForm::Instruction;  // of the statement being read
};

// file : (empty)          (1)
//      | file code        (2)
void Parser::parseFile() {
    while (peek() != 0) {
        if (c_.stop && (*c_.stop)()) AsmExit(vesk::kStopped);
        parseCode();
    }
}

// code : line             (3)
//      | line COMMENT     (4)
// The token after the statement decides; it is always read first.
void Parser::parseCode() {
    const int address = c_.Address;
    const Loc first = lookaheadLoc();
    const int firstLen = scan_.tokLen;
    if (c_.collectWords) c_.words.clear();
    form_ = vesk::StatementForm::Instruction;
    parseLine();
    const Loc lastEnd = last_;
    // The listing text before a comment is added to it.
    std::size_t textLen = c_.symline.size();
    // A directive or call line with a comment of its own keeps it; the
    // indented comment after it is then listed on a line of its own.
    const bool ownComment = std::exchange(c_.listedComment, false);
    if (!c_.callComment.empty()) {
        // A macro call's: its expansion is being read already.
        const std::string comment = std::move(c_.callComment);
        c_.callComment.clear();
        act(last_, ownComment ? ActWriteLineThenComment : ActWriteLineWithComment, comment);
    } else if (peek() == COMMENT) {
        shift();
        textLen = c_.symline.size();
        act(last_, ownComment ? ActWriteLineThenComment : ActWriteLineWithComment, scan_.text);
    } else {
        act(last_, ActWriteLine);
    }
    // A statement that wrote words, or "#SET ADDRESS" with its fill words.
    if (c_.tellStatements && (!c_.words.empty() || c_.Address != address))
        tellStatement(address, first, firstLen, lastEnd, textLen);
    act(last_, ActEndStatement);
    if (!scan_.retired.empty()) StageStatementDone();
}

// A listener hears the statement just written: its words and listing line,
// then its extent and its text without the address prefix and the comment.
inline void Parser::tellStatement(int address, const Loc& first, int firstLen, const Loc& lastEnd,
                                  std::size_t textLen) {
    vesk::Extent e;
    e.address = address;
    e.words = WrapSub(c_.Address, address);  // the words it wrote, or the fill words
    e.kind = kind_;
    e.fileId = first.line && first.line->fileId ? *first.line->fileId : -1;
    e.line = first.lineNo + 1;
    e.column = first.tokPos - firstLen + 1;
    e.endLine = lastEnd.lineNo + 1;
    e.endColumn = lastEnd.tokPos;
    if (c_.collectWords || c_.statementText) e.text = tellWords(address, first, lastEnd, textLen);
    c_.listener->statementExtent(c_.Pass, e);
    // In an expansion: the calls that led to the statement.
    if (first.line && first.line->origin && *first.line->origin)
        tellExpansion(address, first.line->origin->get());
}

std::string_view Parser::tellWords(int address, const Loc& first, const Loc& lastEnd,
                                   std::size_t textLen) {
    std::string_view listing = c_.symline;
    if (!listing.empty() && listing.back() == '\n') listing.remove_suffix(1);
    if (c_.collectWords && !c_.words.empty())
        c_.listener->statement(c_.Pass, address, c_.words, PlaceOf(first), lastEnd.tokPos, listing,
                               form_);
    std::string_view text;
    if (c_.statementText) {
        text = listing.substr(0, std::min(textLen, listing.size()));
        // The prefix "     [%4X]" (more digits past FFFF), then the blanks
        // around the text.
        if (text.starts_with("     [")) {
            const std::size_t close = text.find(']');
            if (close != std::string_view::npos) text.remove_prefix(close + 1);
        }
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    }
    return text;
}

void Parser::tellExpansion(int address, const Origin* origin) {
    std::vector<std::string_view> names;
    std::vector<vesk::Place> calls;
    CallPlaces(origin, &calls, &names);
    c_.listener->expansion(c_.Pass, address, names, calls);
}

// register : REG (66) | PC (67) | SP (68) | SR (69) | FIFO (70) | BS (71)
int Parser::parseRegister() {
    // The scanner gives every register's number (core/registers.h) as the
    // token's value.
    if (!isRegisterToken(peek())) syntaxError();
    int r = ival_;
    shift();
    return r;
}

// imm : imm OPERATOR imm  (62)   one precedence, grouping from the right
//     | '(' imm ')'       (63)
//     | NUM               (64)
//     | LABELREF          (65)
// `depth` counts the parser stack entries below the expression.
Imm Parser::parseImm(int depth) {
    const std::size_t base = stack_.size();
    for (;;) {
        // An operand.
        int t = peek();
        if (t == '(') {
            shift();
            stack_.push_back({true, 0, 0});
            checkDepth(++depth);
            continue;
        }
        Imm cur;
        if (t == NUM) {
            cur.value = ival_;
            shift();
            cur.end = last_;
        } else if (t == LABELREF) {
            // A label reference is looked up as soon as it is shifted, before
            // anything after it is read.
            shift();
            cur.end = last_;
            cur.value = act(last_, ActLabelRef, scan_.text);
        } else {
            syntaxError();
        }
        checkDepth(++depth);

        // After an operand: an operator continues the expression (the
        // conflict with reducing is resolved by shifting, so chains group
        // from the right); anything else reduces the pending operators.
        for (;;) {
            t = peek();
            if (t == OPERATOR) {
                stack_.push_back({false, cur.value, ival_});
                shift();
                checkDepth(++depth);
                break;
            }
            while (stack_.size() > base && !stack_.back().paren) {
                Frame f = stack_.back();
                stack_.pop_back();
                cur.value = act(cur.end, ActOperator, f.value, cur.value, f.op);
                depth -= 2;
            }
            if (stack_.size() == base) return cur;
            if (t != ')') syntaxError();
            shift();
            stack_.pop_back();
            cur.end = last_;
            depth -= 1;
        }
    }
}

// line : binary (5) | set (6) | mem (7) | jump (8) | masking (9) | call (10)
//      | lcall (11) | fifo (12) | stakop (13) | returnintr (14) | unary (15)
//      | incdec (16) | constant (17) | address (18) | NLCOMMENT (19)
//      | COMMENT (20) | DEFLABEL (21) | DEFINE LABEL '=' imm (22)
//      | INCLUDE INCLUDEFILE (23) | HUFFTABLE (24) | huffmantable (25)
// The first token names the family.
void Parser::parseLine() {
    const int t = peek();
    kind_ = t == WORD                       ? vesk::StatementKind::Data
            : t == NODEJUMP || t == NODEEND ? vesk::StatementKind::Node
            : t == SETADR                   ? vesk::StatementKind::Fill
                                            : vesk::StatementKind::Code;
    if (isRegisterToken(t)) {
        parseRegisterStatement();
        return;
    }
    switch (t) {
        case NLCOMMENT:
        case COMMENT:
        case DEFLABEL:
        case DEFINE:
        case INCLUDE:
        case HUFFTABLE:
        case WORD:
        case SETADR:
        case DIRECTIVE:
        case MACROCALL: parseWholeLine(t); return;
        case NODEJUMP:
        case NODEEND: parseHuffmanNode(t); return;
        case PUSH:
        case RTN:
        case RTI:
        case NOP:
        case RESETFIFO:
        case INCREG:
        case DECREG: parseSingleWord(t); return;
        case SHIFTFIFO: parseShiftFifo(); return;
        case JUMP:
        case JUMPLZ:
        case JUMPNZ:
        case CALL:
        case LCALL: parseJump(t); return;
        case MASK: parseMask(); return;
        case MEMOP: parseStore(); return;
        case LABELREF:
            if (NamedWanted()) unknownWord();
            syntaxError();
        default: syntaxError();
    }
}

// Lines that are not instructions:
// line     : NLCOMMENT (19) | COMMENT (20) | DEFLABEL (21)
//          | DEFINE LABEL '=' imm (22) | INCLUDE INCLUDEFILE (23) | HUFFTABLE (24)
//          | constant (17) | address (18)
// constant : WORD imm (52)
// address  : SETADR '=' imm (61)
void Parser::parseWholeLine(int t) {
    shift();
    switch (t) {
        case NLCOMMENT: act(last_, ActNLComment, scan_.text); return;
        case COMMENT: act(last_, ActComment, scan_.text); return;
        case DEFLABEL: act(last_, ActLabel, scan_.text); return;
        case DEFINE: {
            expect(LABEL);
            name_ = scan_.text;
            const Loc nameEnd = last_;
            expect('=');
            Imm e = parseImm(5);
            act(e.end, ActDefine, name_, e.value, nameEnd);
            return;
        }
        case INCLUDE:
            // Reduced as soon as the name is shifted: the included file is
            // opened before anything after the name is read.
            expect(INCLUDEFILE);
            act(last_, ActInclude, scan_.text);  // the name stays in the including input
            return;
        case HUFFTABLE: act(last_, ActHufftable); return;
        // The directive stage's lines act at once, before anything after
        // them is read.
        case DIRECTIVE: act(last_, ActDirective, ival_, scan_.text); return;
        case MACROCALL: act(last_, ActMacroCall, scan_.text); return;
        case WORD: {
            form_ = vesk::StatementForm::Data;
            Imm e = parseImm(3);
            act(e.end, ActConstant, e.value);
            return;
        }
        case SETADR: {
            expect('=');
            Imm e = parseImm(4);
            act(e.end, ActSetAddress, e.value);
            return;
        }
    }
}

// huffmantable : NODEJUMP '(' imm ',' imm ')'            (26)
//              | NODEEND '(' imm ',' imm ',' imm ')'     (27)
void Parser::parseHuffmanNode(int t) {
    form_ = t == NODEJUMP ? vesk::StatementForm::JumpNode : vesk::StatementForm::EndNode;
    shift();
    expect('(');
    int e1 = parseImm(4).value;
    expect(',');
    int e2 = parseImm(6).value;
    if (t == NODEJUMP) {
        expect(')');
        act(last_, ActJumpNode, e1, e2);
    } else {
        expect(',');
        int e3 = parseImm(8).value;
        expect(')');
        act(last_, ActEndNode, e1, e2, e3);
    }
    act(last_, ActAdvance, 1);
}

// stakop     : PUSH '(' register ')' (28) | RTN (30)
// returnintr : RTI (31)
// unary      : NOP (32) | RESETFIFO (33)
// incdec     : INCREG (59) | DECREG (60)
void Parser::parseSingleWord(int t) {
    shift();
    switch (t) {
        case PUSH: {
            expect('(');
            int s = parseRegister();
            expect(')');
            act(last_, ActPush, s);
            break;
        }
        case RTN: act(last_, ActRtn); break;
        case RTI: act(last_, ActRti); break;
        case NOP: act(last_, ActNop); break;
        case RESETFIFO: act(last_, ActResetFifo); break;
        case INCREG: act(last_, ActInc, ival_); break;
        case DECREG: act(last_, ActDec, ival_); break;
    }
    act(last_, ActAdvance, 1);
}

// fifo : SHIFTFIFO '(' register ')'   (36)
//      | SHIFTFIFO '(' imm ')'        (37)
void Parser::parseShiftFifo() {
    shift();
    expect('(');
    if (isRegisterToken(peek())) {
        int s = parseRegister();
        expect(')');
        act(last_, ActShiftFifo, s);
    } else {
        int e = parseImm(4).value;
        expect(')');
        act(last_, ActShiftFifoImm, e);
    }
    act(last_, ActAdvance, 1);
}

// jump  : JUMP imm (38) | JUMPLZ imm (39) | JUMPNZ imm (40)
// call  : CALL imm (41)
// lcall : LCALL imm (42)
// The action waits for the token after the expression: an operator could
// still continue it.
void Parser::parseJump(int t) {
    shift();
    Imm e = parseImm(3);
    switch (t) {
        case JUMP: act(e.end, ActJump, JumpKind::Jump, e.value); break;
        case JUMPLZ: act(e.end, ActJump, JumpKind::JumpLZ, e.value); break;
        case JUMPNZ: act(e.end, ActJump, JumpKind::JumpNZ, e.value); break;
        case CALL: act(e.end, ActCall, e.value); break;
        case LCALL: act(e.end, ActLcall, e.value); break;
    }
    act(e.end, ActAdvance, t == LCALL ? 2 : 1);
}

// masking : MASK '(' INCREG ',' imm ')'   (43)
void Parser::parseMask() {
    shift();
    expect('(');
    if (peek() != INCREG) syntaxError();
    int s = ival_;
    shift();
    expect(',');
    int e = parseImm(6).value;
    expect(')');
    act(last_, ActMask, s, e);
    act(last_, ActAdvance, 1);
}

// The memory operand of a load or a store, MEMOP '(' ... ')':
//   register OPERATOR register   (44, 48)
//   register OPERATOR imm        (45, 49)
//   register                     (46, 50)
//   imm                          (47, 51)
struct Parser::MemOperand {
    enum class Form { Indexed, Offset, Base, Relative } form = Form::Base;
    int base = 0, op = 0, index = 0, imm = 0;
};

// `below` counts the parser stack entries before MEMOP (2 for a load's
// "register =").
Parser::MemOperand Parser::parseMemOperand(int below) {
    using Form = MemOperand::Form;
    MemOperand m;
    shift();
    expect('(');
    if (isRegisterToken(peek())) {
        m.base = parseRegister();
        if (peek() == OPERATOR) {
            m.op = ival_;
            shift();
            if (isRegisterToken(peek())) {
                m.form = Form::Indexed;
                m.index = parseRegister();
            } else {
                m.form = Form::Offset;
                m.imm = parseImm(below + 6).value;
            }
        } else {
            m.form = Form::Base;
        }
    } else {
        m.form = Form::Relative;
        m.imm = parseImm(below + 4).value;
    }
    expect(')');
    return m;
}

// mem : MEMOP '(' register OPERATOR register ')' '=' register   (48)
//     | MEMOP '(' register OPERATOR imm ')' '=' register        (49)
//     | MEMOP '(' register ')' '=' register                     (50)
//     | MEMOP '(' imm ')' '=' register                          (51)
void Parser::parseStore() {
    using Form = MemOperand::Form;
    const MemOperand m = parseMemOperand(0);
    expect('=');
    int s = parseRegister();
    switch (m.form) {
        case Form::Indexed: act(last_, ActStoreIndexed, m.base, m.op, m.index, s); break;
        case Form::Offset: act(last_, ActStoreOffset, m.base, m.op, m.imm, s); break;
        case Form::Base: act(last_, ActStore, m.base, s); break;
        case Form::Relative: act(last_, ActStoreRelative, m.imm, s); break;
    }
    act(last_, ActAdvance, 1);
}

// mem : register '=' MEMOP '(' register OPERATOR register ')'   (44)
//     | register '=' MEMOP '(' register OPERATOR imm ')'        (45)
//     | register '=' MEMOP '(' register ')'                     (46)
//     | register '=' MEMOP '(' imm ')'                          (47)
// (The word of rule 44 has no operator.)
void Parser::parseLoad(int d) {
    using Form = MemOperand::Form;
    const MemOperand m = parseMemOperand(2);
    switch (m.form) {
        case Form::Indexed: act(last_, ActLoadIndexed, d, m.base, m.index); break;
        case Form::Offset: act(last_, ActLoadOffset, d, m.base, m.op, m.imm); break;
        case Form::Base: act(last_, ActLoad, d, m.base); break;
        case Form::Relative: act(last_, ActLoadRelative, d, m.imm); break;
    }
}

// Statements that begin with a register:
// stakop : register '=' POP '(' ')'                       (29)
// fifo   : register '=' POPFIFO '(' register ')'          (34)
//        | register '=' POPFIFO '(' imm ')'               (35)
// mem    : register '=' MEMOP ...                         (44 to 47)
// set    : register '=' imm                               (53)
// binary : register '=' register OPERATOR register        (54)
//        | register '=' register                          (55)
//        | register '=' register OPERATOR imm             (56)
//        | register '=' READFIFO '(' imm ')'              (57)
//        | register '=' READFIFO '(' register ')'         (58)
void Parser::parseRegisterStatement() {
    int d = parseRegister();
    expect('=');
    int t = peek();
    switch (t) {
        case POP:
            shift();
            expect('(');
            expect(')');
            act(last_, ActPop, d);
            break;
        case POPFIFO:
        case READFIFO: {
            shift();
            expect('(');
            if (isRegisterToken(peek())) {
                int s = parseRegister();
                expect(')');
                act(last_, t == POPFIFO ? ActPopFifo : ActReadFifo, d, s);
            } else {
                int e = parseImm(6).value;
                expect(')');
                act(last_, t == POPFIFO ? ActPopFifoImm : ActReadFifoImm, d, e);
            }
            break;
        }
        case MEMOP: parseLoad(d); break;
        default:
            if (isRegisterToken(t)) {
                int s = parseRegister();
                const Loc sEnd = last_;
                // The move waits for the next token: an operator would make
                // it a three-operand statement.
                if (peek() == OPERATOR) {
                    int op = ival_;
                    shift();
                    if (isRegisterToken(peek())) {
                        int r = parseRegister();
                        act(last_, ActRegOp, d, s, op, r);
                    } else {
                        Imm e = parseImm(6);
                        act(e.end, ActRegImm, d, s, op, e.value);
                    }
                } else {
                    form_ = vesk::StatementForm::Move;
                    act(sEnd, ActMove, d, s);
                }
            } else if (startsImm(t)) {
                Imm e = parseImm(4);
                act(e.end, ActSet, d, e.value);
            } else {
                syntaxError();
            }
            break;
    }
    act(last_, ActAdvance, 1);
}

}  // namespace

int yyparse() {
    Parser p;
    p.parseFile();
    return 0;
}

}  // namespace vesk
