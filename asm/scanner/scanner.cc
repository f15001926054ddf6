// The rule table of the source language, one function per start condition.
//
// Within each condition the rules are tried as a switch on the current byte;
// where two rules could match, the comments say which is longer or first.
// The current input always holds the rest of the current line (up to its
// newline, or to the end of the file): the line copy at its start made sure
// of that, so only the line copy and the end-of-input check ever read.

#include "scanner/scanner.h"

#include <cstdint>
#include <cstring>

#include "core/columns.h"
#include "core/context.h"
#include "core/report.h"
#include "core/tokens.h"
#include "scanner/charclass.h"
#include "scanner/client.h"
#include "scanner/directives.h"
#include "scanner/input.h"
#include "scanner/keywords.h"

namespace vesk {

namespace {

constexpr int kNoToken = -1;

ScanState& S() { return ctx().scan; }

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
    S().tokLen = static_cast<int>(len);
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
    lv.TokPos += vesk::ColumnsOf(static_cast<char>(c));
    return c == 0 ? static_cast<int>(STRAY_NUL) : static_cast<int>(c);
}

// Row 26: a newline ends the line and returns to LINESTART.
void Newline(ScanState& s, Level& lv) {
    lv.in.pos += 1;
    lv.in.atLineStart = true;
    lv.LineNo += 1;
    s.cond = Cond::LINESTART;
}
void Newline(Level& lv) { Newline(S(), lv); }

// Rows 24 and 25: the blanks at p, each adding its columns to *col (the
// final NUL ends the run). Returns the first byte after them.
const char* SkipBlanks(const char* p, int* col) {
    for (;;) {
        if (*p == ' ')
            *col += 1;
        else if (*p == '\t')
            *col += vesk::kTabColumns;
        else
            return p;
        ++p;
    }
}

// Rows 24 and 25 in the other conditions. Returns false if the byte is not
// a blank.
bool Blanks(Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    char c = b[in.pos];
    if (c != ' ' && c != '\t') return false;
    int col = lv.TokPos;  // a local: the bytes read may alias it
    in.pos = static_cast<std::size_t>(SkipBlanks(b + in.pos, &col) - b);
    lv.TokPos = col;
    in.atLineStart = false;
    return true;
}

// Rows 7 and 10: ";" and everything up to the newline (a NUL ends it too).
// The comment adds nothing to TokPos.
int Comment(ScanState& s, Level& lv, int token) {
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
    s.text = std::string_view(start, len);
    in.pos = p;
    in.atLineStart = false;
    s.cond = Cond::ENDLINE;
    return token;
}
int Comment(Level& lv, int token) { return Comment(S(), lv, token); }

// The length of the run of label characters at p (the NUL after the last
// byte read ends every run).
std::size_t LabelRun(const char* p) {
    const char* q = p;
    while (IsLabelChar(static_cast<unsigned char>(*q))) ++q;
    return static_cast<std::size_t>(q - p);
}

// The run of label characters a macro's name may be: a carriage return
// before the line end is a blank after it.
std::size_t CallNameRun(const char* p) {
    std::size_t run = LabelRun(p);
    if (run > 1 && p[run - 1] == '\r' && (p[run] == '\n' || p[run] == '\0')) --run;
    return run;
}

std::size_t LabelRun(const Input& in, std::size_t from) { return LabelRun(in.buf.data() + from); }

// Row 14: the value of a run of decimal digits; above 2147483647 it sets
// *tooBig and starts again from 0.
int DecimalValue(const char* p, std::size_t len, bool* tooBig) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) {
        v = v * 10 + static_cast<unsigned>(p[i] - '0');
        if (v > 2147483647u) {
            *tooBig = true;
            v = 0;
        }
    }
    return static_cast<int>(v);
}

bool AllDigits(const char* p, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i)
        if (!IsDigitChar(static_cast<unsigned char>(p[i]))) return false;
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
// for a run of exactly two label characters at p. Sets *len to the token's
// length; kNoToken if the run names no register.
int RegisterWord(const char* p, std::size_t* len, int* value) {
    const int number = GeneralRegisterNumber(p[0], p[1]);
    if (number < 0) return kNoToken;
    // The increment forms are two bytes longer than the name, so they win;
    // they accept R8, one more than the register names do. (p[3] is read
    // only when p[2] is a byte of the line, so at worst the final NUL.)
    if ((p[2] == '+' && p[3] == '+') || (p[2] == '-' && p[3] == '-')) {
        *value = number;
        *len = 4;
        return p[2] == '+' ? INCREG : DECREG;
    }
    if (number == 10) return kNoToken;  // R8
    *value = number;
    *len = 2;
    return REG;
}

// Rows 13 to 23 for a run of label characters: a number, a register, a
// keyword, or a label reference. Each fixed word wins over the label
// reference only when it spans the whole run (ties go to the earlier row).
int RunToken(const char* p, std::size_t* len, bool wordArg, int* value) {
    std::size_t run = *len;
    if (IsDigitChar(static_cast<unsigned char>(*p)) && AllDigits(p, run)) return NUM;
    if (!wordArg) {
        if (run == 2) {
            int t = RegisterWord(p, len, value);
            if (t != kNoToken) return t;
        }
        if (const Keyword* kw = FindStatementWordAt(p, run)) {
            *value = kw->value;
            return kw->token;
        }
    } else if (run == 3) {
        if (EqualsNoCase(p, p + 3, "ADD")) {
            *value = OP_ADD;
            return OPERATOR;
        }
        if (EqualsNoCase(p, p + 3, "SUB")) {
            *value = OP_SUB;
            return OPERATOR;
        }
    }
    return LABELREF;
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

// Whether a local name begins with WORD in any letter case (".WORDX" is
// ".WORD X"). Four bytes at p may be read: the line goes on or the input's
// final bytes follow.
bool BeginsWithWord(const char* p) { return EqualsNoCase(p, p + 4, kDataWord.substr(1)); }

// Where a statement begins: a macro call may stand there while macros are
// defined.
Cond StatementStart(const ScanState& s) {
    return s.client && s.client->macroCalls() ? Cond::STMTHEAD : Cond::STATEMENT;
}

// The end of the line at p, whole in the input up to `end`: its newline,
// or a NUL byte before it (at `end` at the latest).
const char* LineEnd(const char* p, const char* end) {
    if (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p)))
        end = static_cast<const char*>(nl);
    if (const void* z = std::memchr(p, '\0', static_cast<std::size_t>(end - p)))
        end = static_cast<const char*>(z);
    return end;
}

// Rows 8 and 9: the blanks that begin a statement line, one or more spaces or
// one tab (five columns); the statement follows.
void LeadingBlank(ScanState& s, Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    if (b[in.pos] == '\t') {
        in.pos += 1;
        lv.TokPos += vesk::kTabColumns;
    } else {
        std::size_t p = in.pos;
        while (b[p] == ' ') ++p;  // the final NUL ends the run
        lv.TokPos += static_cast<int>(p - in.pos);
        in.pos = p;
    }
    in.atLineStart = false;
    s.cond = Cond::STATEMENT;
    if (const ScanClient* c = s.client.get(); c && c->macroCalls()) {
        // Only a word that may be a macro's name needs STMTHEAD.
        const char* q = b + in.pos;
        while (*q == ' ' || *q == '\t') ++q;
        if (c->mayStartMacro(*q)) {
            const std::size_t run = CallNameRun(q);
            if (run > 0 && c->mayBeMacro(q, run)) s.cond = Cond::STMTHEAD;
        }
    }
}
void LeadingBlank(Level& lv) { LeadingBlank(S(), lv); }

// A directive line of the stage: the directive word is the token's extent,
// the whole line its text (up to the newline); the rest of the line is
// consumed as a comment is. A line holding a NUL byte is no directive.
// A NUL byte in a line read whole (a directive's or a macro call's) is a
// stray character: the report names it, before the line acts.
[[noreturn]] void StrayNul(Level& lv, const char* from, const char* nul) {
    lv.TokPos += vesk::ColumnsOf(std::string_view(from, static_cast<std::size_t>(nul - from))) + 1;
    yyerror_at(CurrentLoc(), "parse error");
}

int DirectiveLine(Level& lv, int kind, std::size_t wordLen) {
    Input& in = lv.in;
    const char* here = in.buf.data() + in.pos;
    const char* end = LineEnd(here, in.buf.data() + in.end);
    if (*end == '\0' && end != in.buf.data() + in.end) StrayNul(lv, here, end);
    ScanState& s = S();
    s.text = std::string_view(here, static_cast<std::size_t>(end - here));
    s.ival = kind;
    s.cond = Cond::ENDLINE;
    Take(lv, wordLen, DIRECTIVE);
    in.pos = static_cast<std::size_t>(end - in.buf.data());
    return DIRECTIVE;
}

// LINEHEAD (rows 2 to 9, 26, 27): what may only stand in column 1.
[[gnu::noinline]] int ScanLineHead(Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    const char* here = b + in.pos;
    const char* end = b + in.end;
    char c = *here;

    // Row 2: a label definition is at least one byte longer than any
    // directive word it begins with, so it wins whenever a colon ends the run.
    if (const std::size_t label = LineHeadLabelAt(here, end)) {
        S().text = std::string_view(here, label - 1);
        S().cond = StatementStart(S());
        return Take(lv, label, DEFLABEL);
    }
    if (c == '#') {
        std::size_t wordLen = 0;
        int kind = kDirNone;
        switch (LineHeadWordAt(here, end, &wordLen, &kind)) {
            case DIRECTIVE: return DirectiveLine(lv, kind, wordLen);
            case INCLUDE: S().cond = Cond::INCNAME; return Take(lv, wordLen, INCLUDE);
            case DEFINE: S().cond = Cond::DEFNAME; return Take(lv, wordLen, DEFINE);
            case HUFFTABLE: S().cond = Cond::ENDLINE; return Take(lv, wordLen, HUFFTABLE);
            case SETADR: S().cond = Cond::STATEMENT; return Take(lv, wordLen, SETADR);
            default: break;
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
bool EnterNextStatementLine(ScanState& s, Level& lv) {
    Input& in = lv.in;
    if (in.pos == in.end || !CopyLine(lv)) return false;
    s.cond = Cond::LINEHEAD;
    char c = in.buf[in.pos];
    if (c != ' ' && c != '\t') return false;
    LeadingBlank(s, lv);
    return s.cond == Cond::STATEMENT;
}

// Where the scanner stands in the level: its line copy, line and column.
Loc LocOf(const Level& lv) {
    return Loc{&lv.lines[static_cast<std::size_t>(lv.cur)], lv.LineNo, lv.TokPos};
}

// A token leaves: its location is where the scanner stands now.
int Deliver(ScanState& s, Level& lv, int token) {
    lv.curUsed = true;
    s.loc = LocOf(lv);
    return token;
}

// STATEMENT (rows 10, 13 to 27) and WORDARG (rows 10, 14, 15, 22 to 27).
// The read position and the column are kept in locals while a token is
// cut, and stored once it is. A token found is delivered.
int ScanStatement(ScanState& s, Level& lv, bool wordArg) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    const char* p = b + in.pos;
    int col = lv.TokPos;
    int token;
    std::size_t len;
    // Only numbers, registers, operators and keywords set the value.
    int value = s.ival;
    for (;;) {
        // Rows 24 and 25: blanks between the tokens of a statement.
        p = SkipBlanks(p, &col);
        if (p == b + in.end) {
            in.pos = static_cast<std::size_t>(p - b);
            lv.TokPos = col;
            return kNoToken;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsLabelChar(c)) {
            len = LabelRun(p);
            token = RunToken(p, &len, wordArg, &value);
            // "name.local": a local label named from anywhere.
            if (token == LABELREF && p[len] == '.' &&
                IsLabelChar(static_cast<unsigned char>(p[len + 1])) && !BeginsWithWord(p + len + 1))
                len += 1 + LabelRun(p + len + 1);
            break;
        }
        len = 1;
        switch (c) {
            case '\n':
                in.pos = static_cast<std::size_t>(p - b);
                lv.TokPos = col;
                Newline(s, lv);
                if (!EnterNextStatementLine(s, lv)) return kNoToken;
                // The line copy may have moved the bytes.
                b = in.buf.data();
                p = b + in.pos;
                col = lv.TokPos;
                wordArg = false;
                continue;
            case ';':
                in.pos = static_cast<std::size_t>(p - b);
                lv.TokPos = col;
                return Deliver(s, lv, Comment(s, lv, COMMENT));
            case '$': {
                std::size_t digits = 0;
                while (IsHexChar(static_cast<unsigned char>(p[1 + digits]))) ++digits;
                // Row 15 needs a digit after the "$"; else row 27.
                token = digits > 0 ? static_cast<int>(NUM) : static_cast<int>('$');
                len = 1 + digits;
                break;
            }
            case '.':
                if (!wordArg && EqualsNoCase(p, b + in.end, kDataWord)) {
                    s.cond = Cond::WORDARG;
                    token = WORD;
                    len = kDataWord.size();
                } else if (IsLabelChar(static_cast<unsigned char>(p[1])) &&
                           !BeginsWithWord(p + 1)) {
                    // ".local": a local label of the current scope.
                    token = LABELREF;
                    len = 1 + LabelRun(p + 1);
                } else {
                    token = '.';
                }
                break;
            case '+':
            case '-':
            case '*':
            case '/':
            case '^':
                token = OPERATOR;
                value = OperatorChar(static_cast<char>(c));
                break;
            default:
                // Row 27; a NUL byte is a stray character no rule accepts.
                token = c == 0 ? static_cast<int>(STRAY_NUL) : static_cast<int>(c);
                break;
        }
        break;
    }
    // The token is cut: store where the scanner stands after it.
    const char* text = p;
    in.pos = static_cast<std::size_t>(p + len - b);
    lv.TokPos = col + static_cast<int>(len);
    switch (token) {
        case LABELREF: s.text = std::string_view(text, len); break;
        case NUM:
            if (*text == '$') {
                value = hextodec(std::string_view(text + 1, len - 1));
            } else {
                bool tooBig = false;
                value = DecimalValue(text, len, &tooBig);
                if (tooBig) yyerror_at(CurrentLoc(), "Number out of range");
            }
            break;
        default: break;
    }
    s.ival = value;
    s.tokLen = static_cast<int>(len);
    return Deliver(s, lv, token);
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
    const std::size_t name = IncludeNameAt(b + in.pos, b + in.end);
    if (name == 0) return SingleChar(lv);  // a NUL byte
    S().text = std::string_view(b + in.pos, name);
    // The next call starts afresh in LINESTART, in whatever input is current.
    S().InitFlag = 0;
    return Take(lv, name, INCLUDEFILE);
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

// STMTHEAD: the blanks, then a macro's name starts a call (the token holds
// the line from the name on); anything else is a statement.
[[gnu::noinline]] int ScanStatementHead(ScanState& s, Level& lv) {
    Input& in = lv.in;
    const char* b = in.buf.data();
    int col = lv.TokPos;
    const char* p = SkipBlanks(b + in.pos, &col);
    in.pos = static_cast<std::size_t>(p - b);
    lv.TokPos = col;
    s.cond = Cond::STATEMENT;
    const std::size_t run = CallNameRun(p);
    if (run == 0 || !s.client || !s.client->mayBeMacro(p, run) ||
        !s.client->isMacroName(std::string_view(p, run)))
        return kNoToken;
    const char* end = LineEnd(p, b + in.end);
    if (*end == '\0' && end != b + in.end) StrayNul(lv, p, end);
    s.text = std::string_view(p, static_cast<std::size_t>(end - p));
    s.cond = Cond::ENDLINE;
    Take(lv, run, MACROCALL);
    in.pos = static_cast<std::size_t>(end - b);
    return MACROCALL;
}

// Row 1: at the start of a line, copy the line (without its newline) into
// LineBuf, up to its first NUL byte; nothing is consumed. No match when no
// newline follows before the end of the file.
bool CopyLine(Level& lv) {
    Input& in = lv.in;
    // Most lines end before the last newline read: no call at all.
    if ((in.lastNl == Input::kNone || in.lastNl < in.pos) && !FindNewline(lv)) return false;
    // Keep the line of the last token intact: write the other copy.
    if (lv.curUsed) {
        lv.cur ^= 1;
        lv.curUsed = false;
    }
    lv.lines[static_cast<std::size_t>(lv.cur)].point(in.buf.data() + in.pos);
    lv.TokPos = 0;
    return true;
}

// The end-of-input rule: resume the including file, or end the pass. An
// expansion that ends is the stage's (kNoToken: read on in the input that
// is current now).
[[gnu::noinline]] int EndOfInput() {
    ScanState& s = S();
    if (s.client && s.client->inputEnded()) return kNoToken;
    s.enter(s.include_stack_ptr - 1);
    if (s.include_stack_ptr < 0) return 0;
    CloseInput(s.levels[static_cast<std::size_t>(s.include_stack_ptr) + 1].in);
    s.text = "; end of include";
    return COMMENT;
}

}  // namespace

Loc CurrentLoc() { return LocOf(S().current()); }

void EnterLine() {
    ScanState& s = S();
    Level& lv = s.current();
    if (s.InitFlag != 0 && s.cond == Cond::LINESTART && lv.in.atLineStart)
        EnterNextStatementLine(s, lv);
}

namespace {

constexpr int kLevelChanged = -2;

// Every condition, the ends of lines and inputs, in one input. The level
// changes only at the end of an input, which returns (kLevelChanged when
// an expansion ended and scanning goes on in another input).
int ScanLevel(ScanState& s, Level& lv) {
    for (;;) {
        int t = kNoToken;
        // Most tokens stand inside statements: that condition first.
        if (s.cond == Cond::STATEMENT && lv.in.pos != lv.in.end) {
            t = ScanStatement(s, lv, false);
            if (t != kNoToken) return t;
            continue;
        }
        if (lv.in.pos == lv.in.end && !FillInput(lv)) {
            t = EndOfInput();
            if (t == kNoToken) return kLevelChanged;
            return Deliver(s, s.current(), t);
        }
        if (s.cond == Cond::LINESTART && lv.in.atLineStart && CopyLine(lv)) {
            s.cond = Cond::LINEHEAD;
            continue;
        }
        // The newline after a comment: as after a statement, go on in the
        // next line's statement when it starts with blanks.
        if (s.cond == Cond::ENDLINE && lv.in.buf[lv.in.pos] == '\n') {
            Newline(s, lv);
            EnterNextStatementLine(s, lv);
            continue;
        }
        // The statement conditions deliver their own tokens.
        if (s.cond == Cond::STATEMENT || s.cond == Cond::WORDARG) {
            t = ScanStatement(s, lv, s.cond == Cond::WORDARG);
            if (t != kNoToken) return t;
            continue;
        }
        switch (s.cond) {
            case Cond::LINEHEAD: t = ScanLineHead(lv); break;
            case Cond::LINESTART: t = ScanLineStart(lv); break;
            case Cond::ENDLINE: t = ScanEndLine(lv); break;
            case Cond::INCNAME: t = ScanIncName(lv); break;
            case Cond::DEFNAME: t = ScanDefName(lv); break;
            case Cond::STMTHEAD: t = ScanStatementHead(s, lv); break;
            case Cond::STATEMENT:
            case Cond::WORDARG: break;
        }
        if (t != kNoToken) return Deliver(s, lv, t);
    }
}

// Every condition, the start of a pass, the ends of lines and inputs.
[[gnu::noinline]] int ScanAny() {
    ScanState& s = S();
    if (s.InitFlag == 0) {
        s.cond = Cond::LINESTART;
        s.InitFlag = 1;
    }
    for (;;) {
        const int t = ScanLevel(s, s.current());
        if (t != kLevelChanged) return t;
    }
}

}  // namespace

int yylex() {
    // The common case: the next token of a statement, within its line.
    ScanState& s = S();
    if (s.cond == Cond::STATEMENT && s.InitFlag != 0) {
        Level& lv = s.current();
        if (lv.in.pos != lv.in.end) {
            int t = ScanStatement(s, lv, false);
            if (t != kNoToken) return t;
        }
    }
    return ScanAny();
}

std::size_t LineHeadLabelAt(const char* p, const char* end) {
    // A local label: "." and a name (not one that begins with WORD), ":".
    const bool local = p < end && *p == '.' && !EqualsNoCase(p + 1, end, kDataWord.substr(1));
    const char* name = local ? p + 1 : p;
    const char* q = name;
    while (q < end && IsLabelChar(static_cast<unsigned char>(*q))) ++q;
    if (q == name || q == end || *q != ':') return 0;
    return static_cast<std::size_t>(q + 1 - p);
}

int LineHeadWordAt(const char* p, const char* end, std::size_t* len, int* kind) {
    if (p >= end || *p != '#') return 0;
    if (int k = DirectiveWordAt(p, end, len); k != kDirNone) {
        *kind = k;
        return DIRECTIVE;
    }
    // Rows 3, 4 and 6: the word itself, whatever follows it.
    struct Word {
        std::string_view word;
        int token;
    };
    static constexpr Word kWords[] = {
        {"#INCLUDE", INCLUDE}, {"#DEFINE", DEFINE}, {"#HUFFTABLE", HUFFTABLE}};
    for (const Word& w : kWords) {
        if (EqualsNoCase(p, end, w.word)) {
            *len = w.word.size();
            return w.token;
        }
    }
    if (EqualsNoCase(p, end, "#SET")) {
        // Row 5: "#SET", one or more spaces (no tabs), "ADDRESS".
        const char* q = p + 4;
        while (q < end && *q == ' ') ++q;
        if (q > p + 4 && EqualsNoCase(q, end, "ADDRESS")) {
            *len = static_cast<std::size_t>(q + 7 - p);
            return SETADR;
        }
    }
    return 0;
}

std::size_t IncludeNameAt(const char* p, const char* end) {
    if (p >= end || *p == ';') return 0;
    const char* q = p;
    while (q < end && IsNameChar(static_cast<unsigned char>(*q))) ++q;
    return static_cast<std::size_t>(q - p);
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

bool yyopen(const std::string& name, int* error) {
    ScanState& s = S();
    Level& main = s.levels[0];
    // The line copies may still show the last pass's lines.
    main.keepLines();
    CloseInput(main.in);
    if (!OpenInput(main.in, name, error)) return false;
    main.currentfilename = name;
    return true;
}

void ScannerFailure(const std::string& what) {
    Message("veskasm: " + what + "\n");
    // The output files keep what was written before, as after any error.
    AsmExit(2);
}

}  // namespace vesk
