// The rule table of the source language, one function per start condition.
//
// Within each condition the rules are tried as a switch on the current byte;
// where two rules could match, the comments say which is longer or first.
// The current input always holds the rest of the current line (up to its
// newline, or to the end of the file): the line copy at its start made sure
// of that, so only the line copy and the end-of-input check ever read.

#include "scanner/scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/diagnostics.h"
#include "parser/context.h"
#include "parser/tokens.h"
#include "scanner/charclass.h"
#include "scanner/input.h"
#include "scanner/keywords.h"

namespace {

constexpr int kNoToken = -1;

ScanState& S() { return ctx.scan; }

bool EqualsNoCase(const char* p, const char* end, std::string_view upper) {
    if (static_cast<std::size_t>(end - p) < upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// A token of `len` bytes at the current position: consumed, counted.
int Take(Level& lv, std::size_t len, int token) {
    lv.in.pos += len;
    lv.in.atLineStart = false;
    lv.TokPos += static_cast<int>(len);
    return token;
}

// Row 27: any one character other than the newline. A tab counts five, like
// everywhere; a NUL byte is a stray character no rule accepts.
int SingleChar(Level& lv) {
    unsigned char c = static_cast<unsigned char>(lv.in.buf[lv.in.pos]);
    lv.in.pos += 1;
    lv.in.atLineStart = false;
    lv.TokPos += c == '\t' ? 5 : 1;
    return c == 0 ? static_cast<int>(STRAY_NUL) : static_cast<int>(c);
}

// Row 26: a newline ends the line and returns to LINESTART.
void Newline(Level& lv) {
    lv.in.pos += 1;
    lv.in.atLineStart = true;
    lv.LineNo += 1;
    S().cond = Cond::LINESTART;
}

// Rows 24 and 25: blanks. Returns false if the byte is not a blank.
bool Blanks(Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    char c = b[in.pos];
    if (c != ' ' && c != '\t') return false;
    std::size_t p = in.pos;
    int cols = 0;
    while (p < in.end && (b[p] == ' ' || b[p] == '\t')) {
        cols += b[p] == '\t' ? 5 : 1;
        ++p;
    }
    in.pos = p;
    in.atLineStart = false;
    lv.TokPos += cols;
    return true;
}

// Rows 7 and 10: ";" and everything up to the newline (a NUL ends it too).
// The comment adds nothing to TokPos.
int Comment(Level& lv, int token) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    // The line is whole in the buffer: find its end, then a NUL before it.
    const char* start = b + in.pos;
    std::size_t len = in.end - in.pos;
    if (const void* nl = std::memchr(start, '\n', len))
        len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
    if (const void* z = std::memchr(start, '\0', len))
        len = static_cast<std::size_t>(static_cast<const char*>(z) - start);
    std::size_t p = in.pos + len;
    S().text = std::string_view(start, len);
    in.pos = p;
    in.atLineStart = false;
    S().cond = Cond::ENDLINE;
    return token;
}

std::size_t LabelRun(const Input& in, std::size_t from) {
    const char* b = in.buf.data();
    std::size_t p = from;
    while (p < in.end && IsLabelChar(static_cast<unsigned char>(b[p]))) ++p;
    return p - from;
}

// Row 14: decimal digits. A value above 2147483647 stops the run.
int Number(Level& lv, std::size_t len) {
    const char* b = lv.in.buf.data() + lv.in.pos;
    std::uint64_t v = 0;
    bool tooBig = false;
    for (std::size_t i = 0; i < len; ++i) {
        v = v * 10 + static_cast<unsigned>(b[i] - '0');
        if (v > 2147483647u) {
            tooBig = true;
            v = 0;
        }
    }
    Take(lv, len, NUM);
    if (tooBig) yyerror_at(CurrentLoc(), "Number out of range");
    S().ival = static_cast<int>(v);
    return NUM;
}

// Row 15: "$" and hexadecimal digits; false if no digit follows the "$".
bool HexNumber(Level& lv, int* token) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    std::size_t p = in.pos + 1;
    while (p < in.end && IsHexChar(static_cast<unsigned char>(b[p]))) ++p;
    std::size_t digits = p - in.pos - 1;
    if (digits == 0) return false;
    std::string_view text(b + in.pos + 1, digits);
    Take(lv, digits + 1, NUM);
    S().ival = hextodec(text);
    *token = NUM;
    return true;
}

// Rows 22: the operator characters of statements and data words.
int OperatorChar(char c) {
    switch (c) {
        case '+': return OP_ADD;
        case '-': return OP_SUB;
        case '*': return OP_MUL;
        case '/': return OP_DIV;
        case '^': return OP_POW;
        default: return 0;
    }
}

// Rows 16 to 18: register names and their increment and decrement forms,
// for a run of exactly two label characters.
int RegisterWord(Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data() + in.pos;
    char letter = b[0];
    char digit = b[1];
    bool isG = letter == 'G' || letter == 'g';
    bool isR = letter == 'R' || letter == 'r';
    if (!isG && !isR) return kNoToken;
    int number;
    if (isG) {
        if (digit != '0' && digit != '1') return kNoToken;
        number = digit - '0';
    } else {
        if (digit < '0' || digit > '8') return kNoToken;
        number = digit - '0' + 2;
    }
    // The increment forms are two bytes longer than the name, so they win;
    // they accept R8, one more than the register names do.
    if (in.pos + 4 <= in.end) {
        if (b[2] == '+' && b[3] == '+') {
            S().ival = number;
            return Take(lv, 4, INCREG);
        }
        if (b[2] == '-' && b[3] == '-') {
            S().ival = number;
            return Take(lv, 4, DECREG);
        }
    }
    if (isR && digit == '8') return kNoToken;
    S().ival = number;
    return Take(lv, 2, REG);
}

bool AllDigits(const char* p, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i)
        if (!IsDigitChar(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

int LabelRef(Level& lv, std::size_t len) {
    S().text = std::string_view(lv.in.buf.data() + lv.in.pos, len);
    return Take(lv, len, LABELREF);
}

// ---- one function per start condition ------------------------------------

// LINESTART (rows 10, 26, 27; row 1 is tried before, at the start of a line).
[[gnu::noinline]] int ScanLineStart(Level& lv) {
    char c = lv.in.buf[lv.in.pos];
    if (c == ';') return Comment(lv, COMMENT);
    if (c == '\n') {
        Newline(lv);
        return kNoToken;
    }
    return SingleChar(lv);
}

// Rows 8 and 9: the blanks that begin a statement line, one or more spaces or
// one tab (five columns); the statement follows.
void LeadingBlank(Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    if (b[in.pos] == '\t') {
        in.pos += 1;
        lv.TokPos += 5;
    } else {
        std::size_t p = in.pos;
        while (p < in.end && b[p] == ' ') ++p;
        lv.TokPos += static_cast<int>(p - in.pos);
        in.pos = p;
    }
    in.atLineStart = false;
    S().cond = Cond::STATEMENT;
}

// LINEHEAD (rows 2 to 9, 26, 27): what may only stand in column 1.
[[gnu::noinline]] int ScanLineHead(Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    const char* here = b + in.pos;
    const char* end = b + in.end;
    char c = *here;

    std::size_t run = LabelRun(in, in.pos);
    // Row 2: a label definition is at least one byte longer than any
    // directive word it begins with, so it wins whenever a colon ends the run.
    if (run > 0 && in.pos + run < in.end && b[in.pos + run] == ':') {
        S().text = std::string_view(here, run);
        S().cond = Cond::STATEMENT;
        return Take(lv, run + 1, DEFLABEL);
    }
    if (c == '#') {
        if (EqualsNoCase(here, end, "#INCLUDE")) {
            S().cond = Cond::INCNAME;
            return Take(lv, 8, INCLUDE);
        }
        if (EqualsNoCase(here, end, "#DEFINE")) {
            S().cond = Cond::DEFNAME;
            return Take(lv, 7, DEFINE);
        }
        if (EqualsNoCase(here, end, "#HUFFTABLE")) {
            S().cond = Cond::ENDLINE;
            return Take(lv, 10, HUFFTABLE);
        }
        if (EqualsNoCase(here, end, "#SET")) {
            // Row 5: "#SET", one or more spaces (no tabs), "ADDRESS".
            const char* p = here + 4;
            while (p < end && *p == ' ') ++p;
            if (p > here + 4 && EqualsNoCase(p, end, "ADDRESS")) {
                S().cond = Cond::STATEMENT;
                return Take(lv, static_cast<std::size_t>(p + 7 - here), SETADR);
            }
        }
    }
    switch (c) {
        case ';': return Comment(lv, NLCOMMENT);
        case ' ':
        case '\t': LeadingBlank(lv); return kNoToken;
        case '\n': Newline(lv); return kNoToken;
        default:
            // Row 27 leaves the condition as it is.
            return SingleChar(lv);
    }
}

bool CopyLine(Level& lv);

// After the newline that ends a statement line: when the next line is whole
// in the input and starts with blanks (the usual shape of a program), copy
// it and skip its blanks as rows 1 and 8 or 9 would, so that scanning goes
// on in STATEMENT without a round through the other conditions.
bool EnterNextStatementLine(Level& lv) {
    Input& in = lv.in;
    if (in.pos == in.end || !CopyLine(lv)) return false;
    S().cond = Cond::LINEHEAD;
    char c = in.buf[in.pos];
    if (c != ' ' && c != '\t') return false;
    LeadingBlank(lv);
    return true;
}

// STATEMENT (rows 10, 13 to 27) and WORDARG (rows 10, 14, 15, 22 to 27).
int ScanStatement(Level& lv, bool wordArg) {
    Input& in = lv.in;
again:
    // Rows 24 and 25: blanks between the tokens of a statement.
    if (Blanks(lv) && in.pos == in.end) return kNoToken;
    const char* b = in.buf.data();
    const char* here = b + in.pos;
    char c = *here;
    switch (c) {
        case '\n':
            Newline(lv);
            if (!EnterNextStatementLine(lv)) return kNoToken;
            wordArg = false;
            goto again;
        case ';': return Comment(lv, COMMENT);
        case '$': {
            int token;
            if (HexNumber(lv, &token)) return token;
            return SingleChar(lv);
        }
        case '.':
            if (!wordArg && EqualsNoCase(here, b + in.end, ".WORD")) {
                S().cond = Cond::WORDARG;
                return Take(lv, 5, WORD);
            }
            return SingleChar(lv);
        case '+':
        case '-':
        case '*':
        case '/':
        case '^': S().ival = OperatorChar(c); return Take(lv, 1, OPERATOR);
        default: break;
    }

    std::size_t run = LabelRun(in, in.pos);
    if (run == 0) return SingleChar(lv);
    // Rows 13 to 22 match fixed words; each wins over the label reference of
    // row 23 only when it spans the whole run (ties go to the earlier row).
    if (AllDigits(here, run)) return Number(lv, run);
    if (!wordArg) {
        if (run == 2) {
            int t = RegisterWord(lv);
            if (t != kNoToken) return t;
        }
        if (const Keyword* kw = FindStatementWord(std::string_view(here, run))) {
            S().ival = kw->value;
            return Take(lv, run, kw->token);
        }
    } else if (run == 3) {
        if (EqualsNoCase(here, here + 3, "ADD")) {
            S().ival = OP_ADD;
            return Take(lv, 3, OPERATOR);
        }
        if (EqualsNoCase(here, here + 3, "SUB")) {
            S().ival = OP_SUB;
            return Take(lv, 3, OPERATOR);
        }
    }
    return LabelRef(lv, run);
}

// ENDLINE (rows 10, 24 to 27): after a comment or "#HUFFTABLE".
[[gnu::noinline]] int ScanEndLine(Level& lv) {
    char c = lv.in.buf[lv.in.pos];
    if (Blanks(lv)) return kNoToken;
    if (c == ';') return Comment(lv, COMMENT);
    if (c == '\n') {
        Newline(lv);
        return kNoToken;
    }
    return SingleChar(lv);
}

// INCNAME (rows 10, 11, 24 to 26): the file name after "#INCLUDE".
[[gnu::noinline]] int ScanIncName(Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    char c = b[in.pos];
    if (Blanks(lv)) return kNoToken;
    // Row 10 matches at least as much as row 11 and stands first.
    if (c == ';') return Comment(lv, COMMENT);
    if (c == '\n') {
        Newline(lv);
        return kNoToken;
    }
    std::size_t p = in.pos;
    while (p < in.end && IsNameChar(static_cast<unsigned char>(b[p]))) ++p;
    if (p == in.pos) return SingleChar(lv);  // a NUL byte
    S().text = std::string_view(b + in.pos, p - in.pos);
    // The next call starts afresh in LINESTART, in whatever input is current.
    S().InitFlag = 0;
    return Take(lv, p - in.pos, INCLUDEFILE);
}

// DEFNAME (rows 10, 12, 24 to 27): the name after "#DEFINE".
[[gnu::noinline]] int ScanDefName(Level& lv) {
    Input& in = lv.in;
    char c = in.buf[in.pos];
    if (Blanks(lv)) return kNoToken;
    if (c == ';') return Comment(lv, COMMENT);
    if (c == '\n') {
        Newline(lv);
        return kNoToken;
    }
    std::size_t run = LabelRun(in, in.pos);
    if (run == 0) return SingleChar(lv);
    S().text = std::string_view(in.buf.data() + in.pos, run);
    S().cond = Cond::STATEMENT;
    return Take(lv, run, LABEL);
}

// Row 1: at the start of a line, copy the line (without its newline) into
// LineBuf, up to its first NUL byte; nothing is consumed. No match when no
// newline follows before the end of the file.
bool CopyLine(Level& lv) {
    Input& in = lv.in;
    // Most lines end before the last newline read: nothing to search.
    if (in.lastNl == Input::kNone || in.lastNl < in.pos) {
        std::size_t nl;
        if (!FindNewline(lv, &nl)) return false;
    }
    // Keep the line of the last token intact: write the other copy.
    if (lv.curUsed) {
        lv.cur ^= 1;
        lv.curUsed = false;
    }
    lv.lines[static_cast<std::size_t>(lv.cur)].point(in.buf.data() + in.pos);
    lv.TokPos = 0;
    return true;
}

// The end-of-input rule: resume the including file, or end the pass.
[[gnu::noinline]] int EndOfInput() {
    ScanState& s = S();
    s.include_stack_ptr -= 1;
    if (s.include_stack_ptr < 0) return 0;
    CloseInput(s.levels[static_cast<std::size_t>(s.include_stack_ptr) + 1].in);
    s.text = "; end of include";
    return COMMENT;
}

}  // namespace

namespace {

// A token leaves: its location is where the scanner stands now.
int Deliver(Level& lv, int token) {
    lv.curUsed = true;
    S().loc = Loc{&lv.currentfilename, &lv.lines[static_cast<std::size_t>(lv.cur)], lv.LineNo,
                  lv.TokPos};
    return token;
}

}  // namespace

Loc CurrentLoc() {
    Level& lv = S().current();
    return Loc{&lv.currentfilename, &lv.lines[static_cast<std::size_t>(lv.cur)], lv.LineNo,
               lv.TokPos};
}

int yylex() {
    ScanState& s = S();
    if (s.InitFlag == 0) {
        s.cond = Cond::LINESTART;
        s.InitFlag = 1;
    }
    // The level changes only at the end of an input, which returns.
    Level& lv = s.current();
    for (;;) {
        int t = kNoToken;
        // Most tokens stand inside statements: that condition first.
        if (s.cond == Cond::STATEMENT && lv.in.pos != lv.in.end) {
            t = ScanStatement(lv, false);
            if (t != kNoToken) return Deliver(lv, t);
            continue;
        }
        if (lv.in.pos == lv.in.end && !FillInput(lv)) {
            t = EndOfInput();
            return Deliver(s.current(), t);
        }
        if (s.cond == Cond::LINESTART && lv.in.atLineStart && CopyLine(lv)) {
            s.cond = Cond::LINEHEAD;
            continue;
        }
        switch (s.cond) {
            case Cond::STATEMENT: t = ScanStatement(lv, false); break;
            case Cond::LINEHEAD: t = ScanLineHead(lv); break;
            case Cond::LINESTART: t = ScanLineStart(lv); break;
            case Cond::WORDARG: t = ScanStatement(lv, true); break;
            case Cond::ENDLINE: t = ScanEndLine(lv); break;
            case Cond::INCNAME: t = ScanIncName(lv); break;
            case Cond::DEFNAME: t = ScanDefName(lv); break;
        }
        if (t != kNoToken) return Deliver(lv, t);
    }
}

int hextodec(std::string_view digits) {
    std::uint32_t result = 0;
    std::uint32_t weight = 1;
    for (std::size_t i = digits.size(); i-- > 0;) {
        char c = digits[i];
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            yyerror_at(CurrentLoc(), "Not at hex number\n");
        result += d * weight;
        weight *= 16;
    }
    return static_cast<int>(result);
}

bool yyopen(const std::string& name) {
    ScanState& s = S();
    Level& main = s.levels[0];
    // The line copies may still show the last pass's lines.
    main.keepLines();
    CloseInput(main.in);
    if (!OpenInput(main.in, name)) return false;
    main.currentfilename = name;
    return true;
}

void ScannerFailure(const std::string& what) {
    std::fprintf(stderr, "veskasm: %s\n", what.c_str());
    // The output files keep what was written before, as after any error.
    AsmExit(2);
}
