/*
 * Sums the in-range hits once and divides each address's count by that sum; values outside do not
 * affect the percentages.
 */
#include "histogram.h"

#include <cstdint>

std::uint64_t Samples(const Tally& pcoccur) {
    std::uint64_t total = 0;
    for (std::size_t a = 0; a < kAddresses; ++a) total += pcoccur[a];
    return total;
}

void ComputeHistogram(const Tally& pcoccur, Histogram& histogram) {
    const std::uint64_t total = Samples(pcoccur);
    for (std::size_t a = 0; a < kAddresses; ++a) histogram[a] = HitShare(pcoccur[a], total);
}
