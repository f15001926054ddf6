// The counts file (--counts, --add-counts): the hits of every counted
// address as text, so that the traces of many runs can be counted where they
// are and merged in one step.
//
//   vesk-counts 1 samples TOTAL outside OUTSIDE
//   ADDRESS COUNT
//   ...
//
// Addresses in decimal and ascending, only those with a count; TOTAL is the
// sum of the counts, OUTSIDE the number of trace values outside 0 to 65535
// that were skipped.
#pragma once

#include <string>

#include "scanner.h"

struct CallGraph;

// The file's text for these counts. With a call graph: version 2, whose
// records (flow, stack, call, edge) follow the address lines.
std::string FormatCounts(const Tally& pcoccur, const CallGraph* graph = nullptr);

// Adds from to into, address by address and the values outside too. False,
// with into unchanged, when any count or the sum of all samples would pass
// 2^64 - 1.
bool AddTally(Tally& into, const Tally& from);

// Adds the counts of the file open on fd to pcoccur, and the call graph of a
// version 2 file to graph when it is given (version: the file's). On a
// fault returns false with error "NAME:LINE: what"; pcoccur and graph are
// then unchanged.
bool AddCounts(int fd, const std::string& name, Tally& pcoccur, std::string& error,
               CallGraph* graph = nullptr, int* version = nullptr);
