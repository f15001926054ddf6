// Counting the PC trace: the hits of every word address, from the trace's
// first value up to its end or its first item that is not a decimal integer.
#pragma once

#include <string>

#include "formats.h"
#include "scanner.h"

struct TraceResult {
    bool readError = false;     // reading stopped at a read error
    TraceStop stop;             // where an item that is not a number stopped it
    std::uint64_t unknown = 0;  // x and z values: no samples
    std::string error;          // a fault that ends the run (the dump's declarations)
};

// The cores this process may run on ("taskset -c 0" leaves one): the
// threads veskprof counts a large trace on.
unsigned UsableCores();

// Counts the trace open on fd into pcoccur (which starts at zero). A large
// regular file is split into chunks counted on up to `threads` threads
// (fewer when memory for more is not there); anything else (a pipe, a
// terminal, a small file), or any file when `threads` is 1, is streamed on
// this thread. All give exactly the same counts and stop at the same item.
TraceResult CountTrace(int fd, Tally& pcoccur, TraceFormat format = TraceFormat::Decimal,
                       unsigned threads = 1);

// The same counts, read in order on this thread, every sample handed to sink
// as well (the call graph needs their order). Not for vcd.
TraceResult CountTraceInOrder(int fd, Tally& pcoccur, TraceFormat format, SampleSink& sink);
