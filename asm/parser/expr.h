// Constant expressions: one operator application, and operator texts.
#pragma once

#include "core/arith.h"

// left op right for the operator codes 1, 2, 8, 9, 10; the logical and shift
// codes 3 to 7 (and any other) stop the run with "Unknown operator in line".
// Arithmetic wraps modulo 2^32 (core/arith.h).
int calculate(int left, int right, int op);

// The text of an operator code 1 to 10, for listing lines.
const char* getoperatorstr(int op);
