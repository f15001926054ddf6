// The plain-text report (--report): totals, coverage, routines and the
// hottest words.
#pragma once

#include <string>
#include <vector>

#include "map/sourcemap.h"
#include "sources.h"
#include "stats.h"
#include "trace.h"

struct ReportInput {
    std::string traceName, symName, mapName;
    std::vector<std::string> added;  // the counts files added
    std::uint64_t traceSamples = 0;  // of this run's trace alone
    const TraceResult* trace = nullptr;
    TraceFormat format = TraceFormat::Decimal;
    const ListingStats* stats = nullptr;
    const vesk::map::SourceMap* map = nullptr;  // with --map
    const SourceCoverage* coverage = nullptr;   // with --map
};

std::string FormatReport(const ReportInput& in);

// hits * 100 / total as "%6.2f", or "     -" when there are no samples.
std::string Share(std::uint64_t hits, std::uint64_t total);
