// The statement parser: recognises the statements of the whole input of a
// pass and runs each rule's action at the moment an LALR(1) parser of the
// grammar with default reductions would.
#pragma once

namespace vesk {

// Parses the input of the current pass; returns at its end. An error ends
// the run inside it (RunEnded).
int yyparse();

// The most entries the parser's stacks may hold.
constexpr int kMaxParserDepth = 10000;

}  // namespace vesk
