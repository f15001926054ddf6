/*
 * Evaluates the condition text of a directive line to an int in a single left-to-right pass,
 * without building a tree. EvaluateCondition makes a Condition for one call. run() loads the first
 * token, then comparison() and expression() descend recursively, and each calls next() once it has
 * used the current token. Names get their values from the label table through nameValue(), where
 * the mode decides what an undefined name does. An error does not return: it is reported at a
 * column computed from the text, so token offsets must stay exact.
 */
#include "stage/condition.h"

#include <cstdint>
#include <string>

#include "core/arith.h"
#include "core/columns.h"
#include "core/context.h"
#include "core/nearest.h"
#include "core/operators.h"
#include "core/report.h"
#include "core/tokens.h"
#include "scanner/charclass.h"
#include "scanner/keywords.h"
#include "stage/stage.h"

namespace vesk {

namespace {

// Deeper nesting than this is refused as the statement parser refuses it.
constexpr int kMaxDepth = 10000;

enum Kind { kEnd, kNum, kName, kOp, kCmp, kOpen, kClose, kComma };
// The order is that of kWritten in comparison(), which is indexed with these values.
enum Cmp { kEq, kNe, kLt, kLe, kGt, kGe };

struct Tok {
    Kind kind = kEnd;
    int value = 0;  // a number's value, an operator's or comparison's code
    // Byte offsets into the line, `to` being one past the token; columns are derived from them
    // only when needed.
    std::size_t from = 0, to = 0;
};

class Condition {
public:
    Condition(std::string_view line, std::size_t from, const Loc& at, CondMode mode,
              bool allowComma)
        : s_(line), at_(from), loc_(at), mode_(mode), comma_(allowComma) {}

    // Only this outermost comparison() gets the result to fill in, so "(A==B)" yields a value but
    // leaves `compared` false. A second comparison, as in "1<2<3", is left over as the current
    // token and refused. When the reading stops at a comma, `end` is that comma's offset, where
    // StartRepeat looks for the counter.
    CondResult run() {
        next();
        CondResult r;
        r.value = comparison(0, &r);
        if (tok_.kind == kCmp) fail(tok_);
        if (tok_.kind != kEnd && !(comma_ && tok_.kind == kComma)) fail(tok_);
        r.end = tok_.from;
        r.lastTokPos = lastTokPos_;
        return r;
    }

private:
    [[noreturn]] void fail(const Tok& t, const char* msg = "parse error") {
        // At the end of the text the caret stands after its last character.
        ErrorAtColumn(loc_, ColumnAt(s_, t.kind == kEnd ? t.from + 1 : t.to), msg);
    }
    // Whether the byte at i continues a name. A "!" ends it only before "=", so "A!=3" is cut into
    // A, != and 3.
    bool nameChar(std::size_t i) const {
        if (i >= s_.size()) return false;
        const char c = s_[i];
        // In a condition the comparisons end a name.
        if (c == '<' || c == '>') return false;
        if (c == '!' && i + 1 < s_.size() && s_[i + 1] == '=') return false;
        return IsLabelChar(static_cast<unsigned char>(c));
    }
    std::size_t nameRun(std::size_t i) const {
        while (nameChar(i)) ++i;
        return i;
    }
    // Compares without regard to case and only as a prefix, so ".wordy" is no local part either.
    static bool beginsWithWord(std::string_view s, std::size_t i) {
        if (i + 4 > s.size()) return false;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = s[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != "WORD"[k]) return false;
        }
        return true;
    }
    // A local part ".name" at i, as the scanner reads it.
    std::size_t localPart(std::size_t i) const {
        if (i < s_.size() && s_[i] == '.' && nameChar(i + 1) && !beginsWithWord(s_, i + 1))
            return nameRun(i + 1);
        return i;
    }

    void next() {
        // Keeps the column after the token being left. The test skips the first call, when no
        // token has been read yet. At the end of run() this is the column after the last token of
        // the condition, not that of the comma or comment behind it.
        if (tok_.kind != kEnd || tok_.to != 0) lastTokPos_ = ColumnAt(s_, tok_.to);
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) ++at_;
        Tok t;
        t.kind = kNum;  // any kind but the end, until the token is known
        t.from = at_;
        if (at_ >= s_.size() || s_[at_] == ';') {
            t.kind = kEnd;
            t.to = at_;
            tok_ = t;
            return;
        }
        const char c = s_[at_];
        auto two = [&](char a, char b) {
            return c == a && at_ + 1 < s_.size() && s_[at_ + 1] == b;
        };
        std::size_t len = 1;
        // The shifts and the two-character comparisons are tried before a single "<" or ">", which
        // would otherwise take their first character.
        if (two('<', '<') || two('>', '>')) {
            t.kind = kOp;
            t.value = c == '<' ? OP_SHL : OP_SHR;
            len = 2;
        } else if (two('=', '=') || two('!', '=') || two('<', '=') || two('>', '=')) {
            t.kind = kCmp;
            t.value = c == '=' ? kEq : c == '!' ? kNe : c == '<' ? kLe : kGe;
            len = 2;
        } else if (c == '<' || c == '>') {
            t.kind = kCmp;
            t.value = c == '<' ? kLt : kGt;
        } else if (c == '(' || c == ')') {
            t.kind = c == '(' ? kOpen : kClose;
        } else if (c == ',') {
            t.kind = kComma;
        } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '^') {
            t.kind = kOp;
            t.value = c == '+'   ? OP_ADD
                      : c == '-' ? OP_SUB
                      : c == '*' ? OP_MUL
                      : c == '/' ? OP_DIV
                                 : OP_POW;
        } else if (c == '$') {
            std::size_t e = at_ + 1;
            while (e < s_.size() && IsHexChar(static_cast<unsigned char>(s_[e]))) ++e;
            t.to = e;
            if (e == at_ + 1) {
                t.to = at_ + 1;
                fail(t);
            }
            // Unsigned, so digits beyond eight push the first ones out: $123456789 gives 23456789
            // hexadecimal. $FFFFFFFF becomes -1 in the int.
            std::uint32_t v = 0;
            for (std::size_t i = at_ + 1; i < e; ++i) {
                const char d = s_[i];
                if (d >= 'a' && d <= 'f') fail(t, "Not at hex number\n");
                v = v * 16 + static_cast<std::uint32_t>(d <= '9' ? d - '0' : d - 'A' + 10);
            }
            t.kind = kNum;
            t.value = static_cast<int>(v);
            len = e - at_;
        } else if (c == '.') {
            const std::size_t e = localPart(at_);
            if (e == at_) {
                t.to = at_ + 1;
                fail(t);
            }
            t.kind = kName;
            len = e - at_;
        } else if (nameChar(at_)) {
            std::size_t e = nameRun(at_);
            const std::string_view w = s_.substr(at_, e - at_);
            t.to = e;
            // A word is a number only if all of it is digits; "12AB" goes on to be tried as a
            // register, a keyword and then a name.
            bool digits = true;
            for (char d : w) digits = digits && d >= '0' && d <= '9';
            if (digits) {
                std::uint64_t v = 0;
                for (char d : w) {
                    v = v * 10 + static_cast<unsigned>(d - '0');
                    // Tested at each digit, so v cannot overflow however long the run is.
                    // 2147483647 is the largest number accepted.
                    if (v > 2147483647u) fail(t, "Number out of range");
                }
                t.kind = kNum;
                t.value = static_cast<int>(v);
            } else if (IsRegisterWord(w)) {
                fail(t);
            } else if (const Keyword* kw = FindStatementWord(w)) {
                if (kw->token != OPERATOR) fail(t);
                t.kind = kOp;
                t.value = kw->value;
            } else {
                t.kind = kName;
                // A global name takes a directly following local part with it: "main.loop" is one
                // token.
                e = localPart(e);
            }
            len = e - at_;
        } else {
            t.to = at_ + 1;
            fail(t);
        }
        t.to = at_ + len;
        at_ = t.to;
        tok_ = t;
    }

    // The value of a name token. The listener is told of the reference before the lookup can fail,
    // so it also learns of names that end the run.
    int nameValue(const Tok& t) {
        const std::string_view w = s_.substr(t.from, t.to - t.from);
        Loc end = loc_;
        end.tokPos = ColumnAt(s_, t.to);
        AsmContext& c = ctx();
        std::string full;
        if (mode_ == CondMode::Early) {
            const bool read = NameRead(w, &full);
            if (c.tellReferences) c.listener->reference(c.Pass, full, PlaceOf(end));
            if (!read) fail(t, "Name not defined before this condition");
            const int i = c.labeltable.find(full);
            // NameRead also accepts the name of a macro, which need not be in the label table; it
            // then reads as 0.
            if (i < 0) return 0;
            LabelEntry& e = c.labeltable.entries[static_cast<std::size_t>(i)];
            if (c.Pass == 1) ++e.reads;
            return e.value;
        }
        // StageLocalRef returns a view of a buffer in the stage's state that later calls
        // overwrite, so the name is copied.
        full = w[0] == '.' ? StageLocalRef(w) : std::string(w);
        if (c.tellReferences) c.listener->reference(c.Pass, full, PlaceOf(end));
        if (c.Pass == 1) c.labeltable.countRead(full);
        if (mode_ == CondMode::Syntax) return 0;
        // An assertion that cannot be evaluated must not pass.
        const int i = c.labeltable.find(full);
        if (i < 0) {
            if (NamedWanted()) yyerror_at(end, "Could not find label", NotFoundNamed(w, full));
            yyerror_at(end, "Could not find label");
        }
        return c.labeltable.entries[static_cast<std::size_t>(i)].value;
    }

    int apply(int l, int r, int op, const Tok& right) {
        int value;
        if (ApplyOperator(op, l, r, &value)) return value;
        // In this mode names read as 0, so dividing by one proves nothing yet; pass 1 evaluates
        // the assertion again with real values.
        if (mode_ == CondMode::Syntax) return 0;
        fail(right, "Division by zero");
    }

    // expr : operand [op expr]    one precedence, grouping from the right
    int expression(int depth) {
        // Operators count as well as parentheses, because each right side is a recursive call; a
        // long flat chain reaches the limit too.
        if (depth > kMaxDepth) fail(tok_, "parser stack overflow");
        int v;
        if (tok_.kind == kOpen) {
            next();
            v = comparison(depth + 1);
            if (tok_.kind == kCmp) fail(tok_);
            if (tok_.kind != kClose) fail(tok_);
            next();
        } else if (tok_.kind == kNum) {
            v = tok_.value;
            next();
        } else if (tok_.kind == kName) {
            v = nameValue(tok_);
            next();
        } else {
            fail(tok_);
        }
        if (tok_.kind != kOp) return v;
        const int op = tok_.value;
        next();
        // Copied before the recursion moves tok_ on, so that a failed division is reported at the
        // start of its right side. As that side takes in everything after the operator, 2*3+4 is
        // 2*(3+4), or 14, and 10-4-3 is 10-(4-3), or 9.
        const Tok right = tok_;
        const int r = expression(depth + 1);
        return apply(v, r, op, right);
    }

    // comparison : expr [cmp expr]
    int comparison(int depth, CondResult* outer = nullptr) {
        const int l = expression(depth);
        if (tok_.kind != kCmp) return l;
        const int op = tok_.value;
        next();
        const int r = expression(depth + 1);
        if (outer) {
            static constexpr const char* kWritten[] = {"==", "!=", "<", "<=", ">", ">="};
            outer->compared = true;
            outer->left = l;
            outer->right = r;
            outer->comparison = kWritten[op];
        }
        // The result is 1 or 0, so a comparison in parentheses can be an operand. Both sides are
        // signed: $FFFFFFFF < 1 holds.
        switch (op) {
            case kEq: return l == r;
            case kNe: return l != r;
            case kLt: return l < r;
            case kLe: return l <= r;
            case kGt: return l > r;
            default: return l >= r;
        }
    }

    std::string_view s_;
    std::size_t at_;
    Loc loc_;
    CondMode mode_;
    bool comma_;
    Tok tok_{kEnd, 0, 0, 0};
    int lastTokPos_ = 0;
};

}  // namespace

int ColumnAt(std::string_view line, std::size_t offset) {
    int col = vesk::ColumnsOf(line.substr(0, offset));
    // Offsets past the text count one column each, which lets fail() put the caret behind the last
    // character.
    if (offset > line.size()) col += static_cast<int>(offset - line.size());
    return col;
}

void ErrorAtColumn(const Loc& at, int tokPos, const char* msg) {
    Loc l = at;
    l.tokPos = tokPos;
    yyerror_at(l, msg);
}

// The result holds offsets and a pointer to a string literal, so it stays valid after `line` is
// gone.
CondResult EvaluateCondition(std::string_view line, std::size_t from, const Loc& at, CondMode mode,
                             bool allowComma) {
    return Condition(line, from, at, mode, allowComma).run();
}

}  // namespace vesk
