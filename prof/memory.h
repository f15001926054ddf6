// A whole profile in memory: the trace and the listing as texts in hand, the
// profile as the text veskprof writes for them. For callers that hold both
// already (the fuzz target); the program itself reads files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner.h"

// Counts the trace into counts, which start at zero (up to the trace's end
// or its first item that is not a decimal integer; counts[kOutside] gets the
// values skipped), and writes the profile of every listing line into
// profile, replacing what it held. Only the listed addresses' shares are
// computed, each as ComputeHistogram computes it. Returns the number of
// samples: the hits of the addresses 0 to 65535.
std::uint64_t ProfileInMemory(std::string_view trace, std::string_view sym, Tally& counts,
                              std::string& profile);
