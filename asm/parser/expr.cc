#include "parser/expr.h"

#include <climits>

#include "core/report.h"
#include "core/tokens.h"

namespace {

// Repeated multiplication modulo 2^32, by squaring.
int Power(int base, int exponent) {
    if (exponent <= 0) return 1;
    unsigned result = 1;
    unsigned b = static_cast<unsigned>(base);
    for (unsigned e = static_cast<unsigned>(exponent); e != 0; e >>= 1) {
        if (e & 1) result *= b;
        b *= b;
    }
    return static_cast<int>(result);
}

}  // namespace

int calculate(int left, int right, int op) {
    switch (op) {
        case OP_ADD: return WrapAdd(left, right);
        case OP_SUB: return WrapSub(left, right);
        case OP_MUL: return WrapMul(left, right);
        case OP_DIV:
            if (right == 0) yyerror("Division by zero");
            // The one quotient that does not fit wraps to itself.
            if (left == INT_MIN && right == -1) return INT_MIN;
            return left / right;
        case OP_POW: return Power(left, right);
        default: yyerror("Unknown operator in line");
    }
}

const char* getoperatorstr(int op) {
    static const char* const kText[] = {"+", "-", "AND", "OR", "XOR", "<<", ">>", "*", "/", "^"};
    if (op < OP_ADD || op > OP_POW) yyerror("Unknown operator in line");
    return kText[op - 1];
}
