#include "histogram.h"

#include <cstdint>

void ComputeHistogram(const Tally& pcoccur, Histogram& histogram) {
    std::uint64_t total = 0;
    for (std::size_t a = 0; a < kAddresses; ++a) total += pcoccur[a];
    for (std::size_t a = 0; a < kAddresses; ++a) {
        histogram[a] = static_cast<float>(static_cast<double>(pcoccur[a]) * 100.0 /
                                          static_cast<double>(total));
    }
}
