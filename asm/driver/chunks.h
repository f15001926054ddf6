// Both passes over a large main file, a chunk at a time.
//
// Worker threads assemble chunks of the main file ahead of their turn, each
// in a context of its own, and report nothing. The main thread takes their
// results in the file's order: it checks that a chunk began where, and in
// the state in which, the chunk before it ended, then enters its symbols
// (pass 0) or writes its listing and image (pass 1). A chunk a worker could
// not finish (a report, a limit) or that began in another state is run by
// the main thread itself, in turn, as the one-thread run would run it. So
// everything observable (output bytes, reports, statuses) is exactly what
// one run over the whole file gives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct ChunkSettings {
    unsigned threads = 1;             // worker threads; below 2, no chunks
    std::uint64_t chunkBytes = 1 << 16;  // of the main file, per chunk
    std::uint64_t minFileBytes = 1 << 20;  // smaller main files go in one run
};

// The settings for this process: a worker per processor it may run on (at
// most 8), unless VESKASM_THREADS gives the number (1: one run on the calling
// thread; at most 64); VESKASM_CHUNK_BYTES and VESKASM_MIN_CHUNKED_BYTES
// override the sizes (for tests).
ChunkSettings ChunkSettingsForProcess();

class ChunkedPasses {
public:
    // Null where the main file (already opened by the scanner) is better
    // assembled in one run: not a regular file, small, or no second thread.
    static std::unique_ptr<ChunkedPasses> ForMainFile(const std::string& source,
                                                      const ChunkSettings& settings);
    ~ChunkedPasses();

    // Each does what one run of its pass over the whole file does, in the
    // main thread's context. False (having done nothing) if no worker
    // thread could be started.
    bool pass0();
    bool pass1();

    class Impl;

private:
    explicit ChunkedPasses(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
