// The statement layer: what each grammar rule does when it is reduced.
// The parser calls one of these per rule through Parser::act, which sets
// ctx().actionLoc to the location right after the rule's last token; they format the listing line
// into symline, call the encoders and move Address on.
#pragma once

#include <string_view>

#include "core/location.h"

namespace vesk {

// Rules framing a statement.
void ActEndStatement();  // 2: empty tag and symline
void ActWriteLine();     // 3: write symline
void ActWriteLineWithComment(std::string_view comment);
// The line, then the comment on a line of its own.
void ActWriteLineThenComment(std::string_view comment);  // 4: comment, then write
void ActAdvance(int words);                              // 5 to 16, 25: Address + words

// Rules that are whole lines.
void ActConstant(int value);                                           // 17 (with 52): a data word
void ActSetAddress(int address);                                       // 18 (with 61): #SET ADDRESS
void ActNLComment(std::string_view text);                              // 19: a column-one comment
void ActComment(std::string_view text);                                // 20: a comment on its own
void ActLabel(std::string_view name);                                  // 21: a label definition
void ActDefine(std::string_view name, int value, const Loc& nameEnd);  // 22: #DEFINE
void ActInclude(std::string_view name);                                // 23: #INCLUDE
void ActHufftable();                                                   // 24: #HUFFTABLE

// Statements (rule numbers of the grammar).
void ActJumpNode(int e1, int e2);         // 26
void ActEndNode(int e1, int e2, int e3);  // 27
void ActPush(int s);                      // 28
void ActPop(int d);                       // 29
void ActRtn();                            // 30
void ActRti();                            // 31
void ActNop();                            // 32
void ActResetFifo();                      // 33
void ActPopFifo(int d, int s);            // 34
void ActPopFifoImm(int d, int e);         // 35
void ActShiftFifo(int s);                 // 36
void ActShiftFifoImm(int e);              // 37
enum class JumpKind { Jump, JumpLZ, JumpNZ };
void ActJump(JumpKind kind, int e);                 // 38 to 40
void ActCall(int e);                                // 41
void ActLcall(int e);                               // 42
void ActMask(int s, int e);                         // 43
void ActLoadIndexed(int d, int b, int x);           // 44 (the operator is not used)
void ActLoadOffset(int d, int b, int op, int e);    // 45
void ActLoad(int d, int b);                         // 46
void ActLoadRelative(int d, int e);                 // 47
void ActStoreIndexed(int b, int op, int x, int s);  // 48
void ActStoreOffset(int b, int op, int e, int s);   // 49
void ActStore(int b, int s);                        // 50
void ActStoreRelative(int e, int s);                // 51
void ActSet(int d, int e);                          // 53
void ActRegOp(int d, int s, int op, int t);         // 54
void ActMove(int d, int s);                         // 55
void ActRegImm(int d, int s, int op, int e);        // 56
void ActReadFifoImm(int d, int e);                  // 57
void ActReadFifo(int d, int s);                     // 58
void ActInc(int s);                                 // 59
void ActDec(int s);                                 // 60

// Expressions.
int ActOperator(int left, int right, int op);  // 62
int ActLabelRef(std::string_view name);        // 65

}  // namespace vesk
