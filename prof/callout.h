// The call graph's outputs: the text report (--calls), folded stacks
// (--folded), the callgrind profile (--callgrind) and the flame graph
// (--flame).
#pragma once

#include <string>

#include "callgraph.h"
#include "map/sourcemap.h"

struct CallInput {
    const CallGraph* graph = nullptr;
    const CallGraph* baseline = nullptr;        // with --baseline
    const FlowTable* table = nullptr;           // the listing's routines, in its order
    const Tally* pcoccur = nullptr;             // the samples by address (callgrind's lines)
    const vesk::map::SourceMap* map = nullptr;  // with --map
    std::string traceName, symName, baselineName;
};

std::string FormatCalls(const CallInput& in);
std::string FormatFolded(const CallInput& in);
std::string FormatCallgrind(const CallInput& in);
std::string FormatFlame(const CallInput& in);
