// The statement parser: recognises the statements of the whole input of a
// pass and runs each rule's action at the moment an LALR(1) parser of the
// grammar with default reductions would.
#pragma once

#include <cstdint>

// Parses the input of the current pass; returns at its end. Every error ends
// the process inside it.
int yyparse();

// A chunk of the main file, parsed from the scanner's position (a line
// start, see StartMainAt) to the first line start marked at or after `end`
// whose first token begins a statement: the state there is the one a parser
// started afresh at that line would have, once the statement before it is
// complete. So chunks parsed one after the other do what one parse of the
// whole file does.
struct ChunkPlan {
    // Seek the start first: the first line start from the scanner's position
    // on whose first token can begin a statement (a comment could still
    // belong to the statement before, an operator continue it), if one is
    // found before `seekBefore`.
    bool seek = false;
    std::uint64_t seekBefore = 0;
    std::uint64_t end = 0;  // kToTheEnd: parse to the end of the input
};
constexpr std::uint64_t kToTheEnd = static_cast<std::uint64_t>(-1);

struct ChunkLine {
    std::uint64_t offset = 0;  // of the line start in the main file
    int lineNo = 0;            // the main file's line count there
};

enum class ChunkEnd {
    Handoff,     // at `end`: a line start where the next chunk begins
    EndOfInput,  // the input ended first
    NoStart,     // seeking: no start found
};

ChunkEnd ParseChunk(const ChunkPlan& plan, ChunkLine* start, ChunkLine* end);

// The most entries the parser's stacks may hold.
constexpr int kMaxParserDepth = 10000;
