// A Value Change Dump as the PC trace: the program counter's value is one
// sample at every rising edge of a clock, optionally only where an enable
// is 1. Sampled as a flip-flop samples: at each time step in which the
// clock goes from 0 to 1, the PC and the enable count with the values they
// held before that step's changes. A PC with an x or z bit is no sample
// (counted as unknown); an edge from x or z is no edge.
#pragma once

#include <string>

#include "trace.h"

struct VcdSignals {
    std::string pc, clock, enable;  // as given: hierarchical, or a name alone
};

// Reads the dump open on fd. A fault of its declarations (a signal missing,
// ambiguous or of the wrong width; no declarations at all) is an error in
// the result; an item of its value changes that is none stops the reading,
// as a bad item stops a decimal trace.
// block: the size of the first read (the buffer grows for a longer item);
// only tests make it small, so that items are cut by every block end.
// sink, when given, takes every sample in order with the time of its edge.
TraceResult CountVcd(int fd, Tally& pcoccur, const VcdSignals& signals,
                     std::size_t block = std::size_t{1} << 20, SampleSink* sink = nullptr);
