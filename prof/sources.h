// Samples attributed to source lines through the assembler's source map: the
// figures of the lcov tracefile and of the report's line coverage.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "map/sourcemap.h"
#include "stats.h"

struct SourceFunction {
    std::string name;
    int line = 0;
    std::uint64_t samples = 0;
};

// One source file (all its inclusions together).
struct SourceSection {
    std::string path;                       // absolute
    std::map<int, std::uint64_t> lines;     // every line that produced code: the times it ran
    std::vector<SourceFunction> functions;  // the routines whose label stands here
};

struct SourceCoverage {
    std::vector<SourceSection> sections;  // in the order the assembler opened the files
    std::uint64_t lines = 0, linesHit = 0;
    std::uint64_t functions = 0, functionsHit = 0;
};

// The data words and table nodes of the map, by address (what a listing
// does not tell apart from code).
std::vector<bool> DataWords(const vesk::map::SourceMap& map);

// Checks that every word of the listing starts a statement of the map, then
// gives each source line of code the times it ran: a statement's line the
// runs of its first word, a macro call's or #REPEAT's line those of the first
// word of each of its expansions; and places every routine at its label's
// definition (the words before the first label at their first statement).
// Statements the listing shows without an address (the fill words of #SET
// ADDRESS) and data get no line. False with error when the map and the
// listing disagree.
bool AttributeToSources(const vesk::map::SourceMap& map, const ListingStats& stats,
                        SourceCoverage& coverage, std::string& error);

// "file:line" of the statement at address, or "" when the map has none.
std::string SourceOf(const vesk::map::SourceMap& map, std::uint32_t address);

// The lcov tracefile of the coverage.
std::string FormatLcov(const SourceCoverage& coverage);

// A file name of the map as an absolute path: names are relative to the
// directory the assembler ran in, which the map records (one that does not
// is taken to be this one).
std::string AbsolutePath(const std::string& name, const std::string& directory);
