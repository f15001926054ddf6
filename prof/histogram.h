// The share of all samples that every word address received, in percent.
#pragma once

#include <array>
#include <cstdint>

#include "scanner.h"

using Histogram = std::array<float, kAddresses>;

// hits * 100 / total in double precision, then rounded to single precision.
// A total of 0 makes it 0 / 0, which is not a number.
inline float HitShare(std::uint64_t hits, std::uint64_t total) {
    return static_cast<float>(static_cast<double>(hits) * 100.0 / static_cast<double>(total));
}

// The number of samples: the hits of the addresses 0 to 65535.
std::uint64_t Samples(const Tally& pcoccur);

// The share of each of the 65536 addresses. An empty trace makes every
// share 0 / 0, which is not a number.
void ComputeHistogram(const Tally& pcoccur, Histogram& histogram);
