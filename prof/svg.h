// The picture (--svg): the routines' shares as a bar chart, and the address
// space of the listed words as a heat strip with the routines' boundaries and
// the words never executed marked. One self-contained SVG file.
#pragma once

#include <string>

#include "stats.h"

std::string FormatSvg(const ListingStats& stats, const std::string& title);
