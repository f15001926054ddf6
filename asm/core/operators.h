// Operator codes: the scanner delivers them in the OPERATOR token,
// expressions evaluate them, the ALU and memory encoders map them to words.
#pragma once

namespace vesk {

enum OpCode : int {
    OP_ADD = 1,
    OP_SUB = 2,
    OP_AND = 3,
    OP_OR = 4,
    OP_XOR = 5,
    OP_SHL = 6,
    OP_SHR = 7,
    OP_MUL = 8,
    OP_DIV = 9,
    OP_POW = 10,
};

}  // namespace vesk
