// The arithmetic of constant expressions: each operator on 32-bit values,
// wrapping modulo 2^32 and free of undefined behaviour. The parser's
// expressions, the -D values and the directive stage's conditions all
// apply their operators here.
#pragma once

#include <climits>

#include "core/operators.h"

inline int WrapAdd(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
inline int WrapSub(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}
inline int WrapMul(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}

// Repeated multiplication modulo 2^32, by squaring; 1 for an exponent of 0
// or less.
inline int WrapPower(int base, int exponent) {
    if (exponent <= 0) return 1;
    unsigned result = 1;
    unsigned b = static_cast<unsigned>(base);
    for (unsigned e = static_cast<unsigned>(exponent); e != 0; e >>= 1) {
        if (e & 1) result *= b;
        b *= b;
    }
    return static_cast<int>(result);
}

// left op right for an operator code (OP_ADD to OP_POW) into *out; false,
// with *out untouched, for a division by zero. The quotient is truncated
// (the one that does not fit wraps to itself); a shift by less than 0 or
// more than 31 gives 0; >> shifts zeros in. Any other code gives 0.
inline bool ApplyOperator(int op, int left, int right, int* out) {
    const unsigned a = static_cast<unsigned>(left), b = static_cast<unsigned>(right);
    switch (op) {
        case OP_ADD: *out = WrapAdd(left, right); return true;
        case OP_SUB: *out = WrapSub(left, right); return true;
        case OP_MUL: *out = WrapMul(left, right); return true;
        case OP_DIV:
            if (right == 0) return false;
            *out = left == INT_MIN && right == -1 ? INT_MIN : left / right;
            return true;
        case OP_POW: *out = WrapPower(left, right); return true;
        case OP_AND: *out = static_cast<int>(a & b); return true;
        case OP_OR: *out = static_cast<int>(a | b); return true;
        case OP_XOR: *out = static_cast<int>(a ^ b); return true;
        case OP_SHL: *out = right < 0 || right > 31 ? 0 : static_cast<int>(a << right); return true;
        case OP_SHR: *out = right < 0 || right > 31 ? 0 : static_cast<int>(a >> right); return true;
        default: *out = 0; return true;
    }
}
