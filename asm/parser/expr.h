// Constant expressions: one operator application, and operator texts.
#pragma once

// left op right for the operator codes 1, 2, 8, 9, 10; the logical and shift
// codes 3 to 7 (and any other) stop the run with "Unknown operator in line".
// Arithmetic wraps modulo 2^32.
int calculate(int left, int right, int op);

// The text of an operator code 1 to 10, for listing lines.
const char* getoperatorstr(int op);

// Wrapping 32-bit arithmetic, free of undefined behaviour.
inline int WrapAdd(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
inline int WrapSub(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}
inline int WrapMul(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}
