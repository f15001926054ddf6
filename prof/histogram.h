// The share of all samples that every word address received, in percent.
#pragma once

#include <array>

#include "scanner.h"

using Histogram = std::array<float, kAddresses>;

// hits * 100 / total for all 65536 addresses, in double precision and then
// rounded to single precision. An empty trace makes every share 0 / 0, which
// is not a number.
void ComputeHistogram(const Tally& pcoccur, Histogram& histogram);
