// The picture (--svg): the routines' shares as a bar chart, and the address
// space of the listed words as a heat strip with the routines' boundaries and
// the words never executed marked; each cell's tooltip tells its words. One
// self-contained SVG file.
#pragma once

#include <string>

#include "sources.h"
#include "stats.h"

// With coverage (a source map given), data words and table nodes are drawn
// apart from the code, and the title gives the code's coverage.
std::string FormatSvg(const ListingStats& stats, const std::string& title,
                      const SourceCoverage* coverage = nullptr);

// Text for an SVG file: XML's special characters escaped, bytes that are no
// valid UTF-8 and control characters shown as '?'.
std::string SvgText(const std::string& s);

// The start of a picture: the XML declaration, the svg element of the given
// size and font size, its title, the style rules and the white background.
std::string SvgOpening(int width, int height, int fontSize, const std::string& title,
                       const std::string& style);
