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

#include <string>
#include <vector>

#include "driver/diagnostics.h"
#include "parser/actions.h"
#include "parser/context.h"
#include "parser/tokens.h"
#include "scanner/scanner.h"

namespace {

struct Imm {
    int value;
    Loc end;  // right after the expression's last token
};

class Parser {
public:
    void parseFile();
    ChunkEnd parseChunk(const ChunkPlan& plan, ChunkLine* start, ChunkLine* end);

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
    // Right after the lookahead token: the scanner's location, which only
    // the next call of yylex (in peek) changes.
    const Loc& lookaheadLoc() const { return scan_.loc; }

    // Runs an action at the location right after the last token shifted.
    void at(const Loc& l) { c_.actionLoc = l; }

    static bool isRegisterToken(int t) {
        return t == REG || t == PC || t == SP || t == SR || t == FIFO || t == BS;
    }
    static bool startsImm(int t) { return t == NUM || t == LABELREF || t == '('; }
    // The lookahead is the first token after the marked line start, and
    // nothing but a statement can take it.
    bool atMarkedStart() {
        return scan_.firstAfterMark() && tok_ != COMMENT && tok_ != OPERATOR;
    }

    void parseCode();
    void parseLine();
    int parseRegister();
    Imm parseImm(int depth);
    void parseRegisterStatement();
    void parseMemoryStore();
    void parseLoad(int d);
    void checkDepth(int depth) {
        if (depth > kMaxParserDepth) yyerror_at(last_, "parser stack overflow");
    }

    AsmContext& c_ = ctx();     // the calling thread's run
    ScanState& scan_ = c_.scan;
    bool have_ = false;
    int tok_ = 0;
    int ival_ = 0;
    Loc last_;          // right after the last token shifted
    std::string name_;  // the name of a #DEFINE, kept while its value is read
    struct Frame {
        bool paren;
        int value;
        int op;
    };
    std::vector<Frame> stack_;
};

// file : (empty)          (1)
//      | file code        (2)
void Parser::parseFile() {
    while (peek() != 0) parseCode();
}

ChunkEnd Parser::parseChunk(const ChunkPlan& plan, ChunkLine* start, ChunkLine* end) {
    const ScanState& s = scan_;
    if (plan.seek) {
        // Tokens are only read here: nothing is parsed before the start.
        MarkLineStartsFrom(0);
        MarkHere();
        for (;;) {
            int t = peek();
            if (t == 0 || s.mark.offset >= plan.seekBefore) return ChunkEnd::NoStart;
            if (atMarkedStart()) break;
            have_ = false;
        }
    } else {
        MarkHere();  // the scanner stands at the chunk's first line
    }
    *start = {s.mark.offset, s.mark.lineNo};
    MarkLineStartsFrom(plan.end);
    while (peek() != 0) {
        // A statement begins here; the one before is complete.
        if (atMarkedStart()) {
            *end = {s.mark.offset, s.mark.lineNo};
            return ChunkEnd::Handoff;
        }
        parseCode();
    }
    return ChunkEnd::EndOfInput;
}

// code : line             (3)
//      | line COMMENT     (4)
// The token after the statement decides; it is always read first.
void Parser::parseCode() {
    parseLine();
    if (peek() == COMMENT) {
        shift();
        at(last_);
        ActWriteLineWithComment(scan_.text);
    } else {
        ActWriteLine();
    }
    ActEndStatement();
}

// register : REG (66) | PC (67) | SP (68) | SR (69) | FIFO (70) | BS (71)
int Parser::parseRegister() {
    int t = peek();
    int r;
    switch (t) {
        case REG: r = ival_; break;
        case PC: r = 12; break;
        case SP: r = 13; break;
        case SR: r = 11; break;
        case FIFO: r = 14; break;
        case BS: r = 10; break;
        default: syntaxError();
    }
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
            at(last_);
            cur.value = ActLabelRef(scan_.text);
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
                at(cur.end);
                cur.value = ActOperator(f.value, cur.value, f.op);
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
void Parser::parseLine() {
    int t = peek();
    if (isRegisterToken(t)) {
        parseRegisterStatement();
        return;
    }
    switch (t) {
        case NLCOMMENT:
            shift();
            at(last_);
            ActNLComment(scan_.text);
            return;
        case COMMENT:
            shift();
            at(last_);
            ActComment(scan_.text);
            return;
        case DEFLABEL:
            shift();
            at(last_);
            ActLabel(scan_.text);
            return;
        case DEFINE: {
            shift();
            expect(LABEL);
            name_ = scan_.text;
            expect('=');
            Imm e = parseImm(5);
            at(e.end);
            ActDefine(name_, e.value);
            return;
        }
        case INCLUDE:
            // Reduced as soon as the name is shifted: the included file is
            // opened before anything after the name is read.
            shift();
            expect(INCLUDEFILE);
            at(last_);
            ActInclude(scan_.text);  // the name stays in the including input
            return;
        case HUFFTABLE:
            shift();
            at(last_);
            ActHufftable();
            return;
        case NODEJUMP: {
            // huffmantable : NODEJUMP '(' imm ',' imm ')'   (26)
            shift();
            expect('(');
            int e1 = parseImm(4).value;
            expect(',');
            int e2 = parseImm(6).value;
            expect(')');
            at(last_);
            ActJumpNode(e1, e2);
            ActAdvance(1);
            return;
        }
        case NODEEND: {
            // huffmantable : NODEEND '(' imm ',' imm ',' imm ')'   (27)
            shift();
            expect('(');
            int e1 = parseImm(4).value;
            expect(',');
            int e2 = parseImm(6).value;
            expect(',');
            int e3 = parseImm(8).value;
            expect(')');
            at(last_);
            ActEndNode(e1, e2, e3);
            ActAdvance(1);
            return;
        }
        case PUSH: {
            // stakop : PUSH '(' register ')'   (28)
            shift();
            expect('(');
            int s = parseRegister();
            expect(')');
            at(last_);
            ActPush(s);
            ActAdvance(1);
            return;
        }
        case RTN:        // stakop : RTN (30)
        case RTI:        // returnintr : RTI (31)
        case NOP:        // unary : NOP (32)
        case RESETFIFO:  // unary : RESETFIFO (33)
            shift();
            at(last_);
            if (t == RTN)
                ActRtn();
            else if (t == RTI)
                ActRti();
            else if (t == NOP)
                ActNop();
            else
                ActResetFifo();
            ActAdvance(1);
            return;
        case SHIFTFIFO: {
            // fifo : SHIFTFIFO '(' register ')'   (36)
            //      | SHIFTFIFO '(' imm ')'        (37)
            shift();
            expect('(');
            if (isRegisterToken(peek())) {
                int s = parseRegister();
                expect(')');
                at(last_);
                ActShiftFifo(s);
            } else {
                int e = parseImm(4).value;
                expect(')');
                at(last_);
                ActShiftFifoImm(e);
            }
            ActAdvance(1);
            return;
        }
        case JUMP:
        case JUMPLZ:
        case JUMPNZ:
        case CALL:
        case LCALL: {
            // jump : JUMP imm (38) | JUMPLZ imm (39) | JUMPNZ imm (40)
            // call : CALL imm (41);  lcall : LCALL imm (42)
            // The action waits for the token after the expression: an
            // operator could still continue it.
            shift();
            Imm e = parseImm(3);
            at(e.end);
            if (t == JUMP)
                ActJump(JumpKind::Jump, e.value);
            else if (t == JUMPLZ)
                ActJump(JumpKind::JumpLZ, e.value);
            else if (t == JUMPNZ)
                ActJump(JumpKind::JumpNZ, e.value);
            else if (t == CALL)
                ActCall(e.value);
            else
                ActLcall(e.value);
            ActAdvance(t == LCALL ? 2 : 1);
            return;
        }
        case MASK: {
            // masking : MASK '(' INCREG ',' imm ')'   (43)
            shift();
            expect('(');
            if (peek() != INCREG) syntaxError();
            int s = ival_;
            shift();
            expect(',');
            int e = parseImm(6).value;
            expect(')');
            at(last_);
            ActMask(s, e);
            ActAdvance(1);
            return;
        }
        case MEMOP:
            parseMemoryStore();
            ActAdvance(1);
            return;
        case WORD: {
            // constant : WORD imm   (52), then line : constant (17)
            shift();
            Imm e = parseImm(3);
            at(e.end);
            ActConstant(e.value);
            return;
        }
        case INCREG:  // incdec : INCREG (59)
        case DECREG:  // incdec : DECREG (60)
            shift();
            at(last_);
            if (t == INCREG)
                ActInc(ival_);
            else
                ActDec(ival_);
            ActAdvance(1);
            return;
        case SETADR: {
            // address : SETADR '=' imm   (61), then line : address (18)
            shift();
            expect('=');
            Imm e = parseImm(4);
            at(e.end);
            ActSetAddress(e.value);
            return;
        }
        default: syntaxError();
    }
}

// mem : MEMOP '(' register OPERATOR register ')' '=' register   (48)
//     | MEMOP '(' register OPERATOR imm ')' '=' register        (49)
//     | MEMOP '(' register ')' '=' register                     (50)
//     | MEMOP '(' imm ')' '=' register                          (51)
void Parser::parseMemoryStore() {
    shift();
    expect('(');
    if (isRegisterToken(peek())) {
        int b = parseRegister();
        if (peek() == OPERATOR) {
            int op = ival_;
            shift();
            if (isRegisterToken(peek())) {
                int x = parseRegister();
                expect(')');
                expect('=');
                int s = parseRegister();
                at(last_);
                ActStoreIndexed(b, op, x, s);
            } else {
                int e = parseImm(6).value;
                expect(')');
                expect('=');
                int s = parseRegister();
                at(last_);
                ActStoreOffset(b, op, e, s);
            }
            return;
        }
        expect(')');
        expect('=');
        int s = parseRegister();
        at(last_);
        ActStore(b, s);
        return;
    }
    int e = parseImm(4).value;
    expect(')');
    expect('=');
    int s = parseRegister();
    at(last_);
    ActStoreRelative(e, s);
}

// mem : register '=' MEMOP '(' register OPERATOR register ')'   (44)
//     | register '=' MEMOP '(' register OPERATOR imm ')'        (45)
//     | register '=' MEMOP '(' register ')'                     (46)
//     | register '=' MEMOP '(' imm ')'                          (47)
void Parser::parseLoad(int d) {
    shift();
    expect('(');
    if (isRegisterToken(peek())) {
        int b = parseRegister();
        if (peek() == OPERATOR) {
            int op = ival_;
            shift();
            if (isRegisterToken(peek())) {
                int x = parseRegister();
                expect(')');
                at(last_);
                ActLoadIndexed(d, b, x);
            } else {
                int e = parseImm(8).value;
                expect(')');
                at(last_);
                ActLoadOffset(d, b, op, e);
            }
            return;
        }
        expect(')');
        at(last_);
        ActLoad(d, b);
        return;
    }
    int e = parseImm(6).value;
    expect(')');
    at(last_);
    ActLoadRelative(d, e);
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
            at(last_);
            ActPop(d);
            break;
        case POPFIFO:
        case READFIFO: {
            shift();
            expect('(');
            if (isRegisterToken(peek())) {
                int s = parseRegister();
                expect(')');
                at(last_);
                if (t == POPFIFO)
                    ActPopFifo(d, s);
                else
                    ActReadFifo(d, s);
            } else {
                int e = parseImm(6).value;
                expect(')');
                at(last_);
                if (t == POPFIFO)
                    ActPopFifoImm(d, e);
                else
                    ActReadFifoImm(d, e);
            }
            break;
        }
        case MEMOP: parseLoad(d); break;
        default:
            if (isRegisterToken(t)) {
                int s = parseRegister();
                Loc sEnd = last_;
                // The move waits for the next token: an operator would make
                // it a three-operand statement.
                if (peek() == OPERATOR) {
                    int op = ival_;
                    shift();
                    if (isRegisterToken(peek())) {
                        int r = parseRegister();
                        at(last_);
                        ActRegOp(d, s, op, r);
                    } else {
                        Imm e = parseImm(6);
                        at(e.end);
                        ActRegImm(d, s, op, e.value);
                    }
                } else {
                    at(sEnd);
                    ActMove(d, s);
                }
            } else if (startsImm(t)) {
                Imm e = parseImm(4);
                at(e.end);
                ActSet(d, e.value);
            } else {
                syntaxError();
            }
            break;
    }
    ActAdvance(1);
}

}  // namespace

int yyparse() {
    Parser p;
    p.parseFile();
    return 0;
}

ChunkEnd ParseChunk(const ChunkPlan& plan, ChunkLine* start, ChunkLine* end) {
    Parser p;
    return p.parseChunk(plan, start, end);
}
