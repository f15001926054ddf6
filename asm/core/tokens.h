// Token codes shared by the scanner and the parser. Single characters are
// their own codes (1 to 255); 0 ends the input of a pass.
#pragma once

#include "core/operators.h"

namespace vesk {

enum Token : int {
    REG = 258,
    OPERATOR = 259,
    NUM = 260,
    WORD = 261,
    SETADR = 262,
    VAR = 263,  // never returned
    MEMOP = 264,
    PC = 265,
    SP = 266,
    FIFO = 267,
    JUMP = 268,
    JUMPLZ = 269,
    JUMPNZ = 270,
    SHIFTFIFO = 271,
    POPFIFO = 272,
    PUSH = 273,
    POP = 274,
    RESETFIFO = 275,
    NOP = 276,
    DEFINE = 277,
    RTN = 278,
    READFIFO = 279,
    CALL = 280,
    INCREG = 281,
    NODEJUMP = 282,
    NODEEND = 283,
    HUFFTABLE = 284,
    DECREG = 285,
    MASK = 286,
    SR = 287,
    RTI = 288,
    BS = 289,
    LCALL = 290,
    COMMENT = 291,
    LABELREF = 292,
    INCLUDE = 293,
    INCLUDEFILE = 294,
    DEFLABEL = 295,
    LABEL = 296,
    NLCOMMENT = 297,
    // A NUL byte: a stray character that no rule of the grammar accepts.
    STRAY_NUL = 298,
    // A directive line of the directive stage (its kind in ival, the whole
    // line in text), and a macro call (the line from the macro's name on).
    DIRECTIVE = 299,
    MACROCALL = 300,
};

}  // namespace vesk
