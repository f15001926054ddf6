// Counting the PC trace: the hits of every word address, from the trace's
// first value up to its end or its first item that is not a decimal integer.
#pragma once

#include "scanner.h"

// Counts the trace open on fd into pcoccur (which starts at zero). A large
// regular file is split into chunks counted on all the cores the process may
// run on; anything else (a pipe, a terminal, a small file) is streamed. Both
// give exactly the same counts. Returns false if reading stopped at a read
// error before the trace ended.
bool CountTrace(int fd, Tally& pcoccur);
