/*
 * Applies one operator to two constants and gives the listing text of an operator code; either
 * refuses a code outside its range.
 */
#include "parser/expr.h"

#include "core/report.h"
#include "core/tokens.h"

int calculate(int left, int right, int op) {
    // The logical and shift operators work on registers only.
    if (op < OP_ADD || op > OP_POW || (op >= OP_AND && op <= OP_SHR))
        yyerror("Unknown operator in line");
    int value;
    if (!ApplyOperator(op, left, right, &value)) yyerror("Division by zero");
    return value;
}

const char* getoperatorstr(int op) {
    static const char* const kText[] = {"+", "-", "AND", "OR", "XOR", "<<", ">>", "*", "/", "^"};
    if (op < OP_ADD || op > OP_POW) yyerror("Unknown operator in line");
    // Codes start at 1: code 8 reads kText[7], "*".
    return kText[op - 1];
}
