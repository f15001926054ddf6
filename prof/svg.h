// The picture (--svg): the routines' shares as a bar chart, and the address
// space of the listed words as a heat strip with the routines' boundaries and
// the words never executed marked. One self-contained SVG file.
#pragma once

#include <string>

#include "stats.h"

std::string FormatSvg(const ListingStats& stats, const std::string& title);

// Text for an SVG file: XML's special characters escaped, bytes that are no
// valid UTF-8 and control characters shown as '?'.
std::string SvgText(const std::string& s);
