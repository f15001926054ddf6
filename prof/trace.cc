#include "trace.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1 << 16;      // bytes per read
constexpr off_t kMinChunk = off_t{1} << 22;  // smaller parts are not worth a thread
// Each thread holds a block and a tally (about 0.8 MB); this bounds the
// memory on machines with very many cores.
constexpr unsigned kMaxThreads = 48;

// Reads at offset, or from the current position if offset is negative.
ssize_t ReadAt(int fd, char* buf, std::size_t n, off_t offset) {
    for (;;) {
        ssize_t got = offset < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, offset);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// A block at the start of a page: the kernel copies into it at full speed,
// wherever the allocations before it left the heap.
struct alignas(4096) Block {
    char bytes[kBlock];
    char* data() { return bytes; }
};

TraceResult CountStream(int fd, AnyScanner& scanner) {
    const auto block = std::make_unique<Block>();
    TraceResult result;
    for (;;) {
        ssize_t got = ReadAt(fd, block->data(), kBlock, -1);
        if (got < 0) {
            result.readError = true;
            return result;
        }
        if (got == 0) {
            scanner.finish();
            result.stop = scanner.stopInfo();
            result.unknown = scanner.unknown();
            return result;
        }
        if (!scanner.scan(block->data(), block->data() + got)) break;
    }
    // The rest of the item that stopped it, for the report.
    result.stop = scanner.stopInfo();
    result.unknown = scanner.unknown();
    while (result.stop.open) {
        ssize_t got = ReadAt(fd, block->data(), TraceStop::kExcerpt, -1);
        if (got <= 0) break;
        result.stop.extend(block->data(), block->data() + got);
    }
    result.stop.open = false;
    return result;
}

// White space as "%d" skips it (the program keeps the C locale).
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The offset of the first white-space byte at or after from, or the file
// size if there is none. Chunks start and end only there: no item crosses
// white space, so a chunk scanned on its own yields the same items as the
// whole trace scanned from its start.
off_t NextSpace(int fd, off_t from, off_t size) {
    char buf[4096];
    while (from < size) {
        ssize_t got = ReadAt(fd, buf, sizeof buf, from);
        if (got <= 0) return size;
        const char* hit = std::find_if(buf, buf + got, IsSpace);
        if (hit != buf + got) return from + (hit - buf);
        from += got;
    }
    return size;
}

struct Chunk {
    off_t begin = 0;
    off_t end = 0;                        // -1: up to the end of the file, however far it has grown
    Tally* pcoccur = nullptr;             // zeroed; owned by the caller
    char* block = nullptr;                // kBlock bytes; owned by the caller
    std::unique_ptr<AnyScanner> scanner;  // counts into pcoccur from begin on
    TraceStop stop;
    // Nothing after this chunk counts: a bad item stopped it, the file ended
    // (or could not be read) before the chunk's end, or it was given up.
    bool endsTrace = true;
    bool readError = false;  // it stopped at a read error
    std::uint64_t unknown = 0;
};

// The index of the first chunk known to end the trace; chunks after it
// cannot count and give up.
class StopMark {
public:
    void set(std::size_t index) {
        std::size_t seen = first_.load(std::memory_order_relaxed);
        while (index < seen && !first_.compare_exchange_weak(seen, index)) {
        }
    }
    bool before(std::size_t index) const { return first_.load(std::memory_order_relaxed) < index; }

private:
    std::atomic<std::size_t> first_{SIZE_MAX};
};

void CountChunkWith(int fd, std::size_t index, Chunk& chunk, StopMark& mark, AnyScanner& scanner) {
    char* const block = chunk.block;
    off_t offset = chunk.begin;
    bool cutShort = false;
    while (chunk.end < 0 || offset < chunk.end) {
        std::size_t want = kBlock;
        if (chunk.end >= 0)
            want = static_cast<std::size_t>(std::min<off_t>(want, chunk.end - offset));
        ssize_t got = ReadAt(fd, block, want, offset);
        if (got < 0) {
            chunk.readError = true;
            mark.set(index);
            return;
        }
        if (got == 0) {
            cutShort = chunk.end >= 0;
            break;
        }
        offset += got;
        if (!scanner.scan(block, block + got) || mark.before(index)) {
            chunk.stop = scanner.stopInfo();
            mark.set(index);
            return;
        }
    }
    // The chunk ends where white space or the file ends, so it ends an item
    // just as the whole trace would.
    if (!scanner.finish() || cutShort) {
        chunk.stop = scanner.stopInfo();
        mark.set(index);
        return;
    }
    chunk.endsTrace = false;
}

void CountChunk(int fd, std::size_t index, Chunk& chunk, StopMark& mark) {
    CountChunkWith(fd, index, chunk, mark, *chunk.scanner);
    chunk.unknown = chunk.scanner->unknown();
}

// The memory of one chunk: a tally and a block, taken with malloc so that a
// shortage is an answer (fewer chunks), not the end of the run.
struct ChunkMemory {
    Tally* pcoccur = nullptr;
    char* block = nullptr;
    bool take() {
        pcoccur = static_cast<Tally*>(std::calloc(1, sizeof(Tally)));
        block = static_cast<char*>(std::malloc(kBlock));
        return pcoccur && block;
    }
    ~ChunkMemory() {
        std::free(pcoccur);
        std::free(block);
    }
};

// Counts the file in up to `threads` chunks, each on a thread of its own.
// Returns false without counting anything if memory for two chunks is not
// there.
bool CountChunks(int fd, off_t size, unsigned threads, const TraceFormatRow& row, Tally& pcoccur,
                 TraceResult& result) {
    std::vector<std::unique_ptr<ChunkMemory>> memory;
    while (memory.size() < threads) {
        auto m = std::unique_ptr<ChunkMemory>(new (std::nothrow) ChunkMemory);
        if (!m || !m->take()) break;
        memory.push_back(std::move(m));
    }
    threads = static_cast<unsigned>(memory.size());
    if (threads < 2) return false;

    std::vector<Chunk> chunks;
    chunks.reserve(threads);
    off_t begin = 0;
    for (unsigned i = 1; i <= threads; ++i) {
        off_t end = i == threads ? -1 : NextSpace(fd, std::max(begin, size / threads * i), size);
        if (end == size) end = -1;
        if (end >= 0 && end == begin) continue;
        Chunk chunk;
        chunk.begin = begin;
        chunk.end = end;
        chunk.pcoccur = memory[chunks.size()]->pcoccur;
        chunk.block = memory[chunks.size()]->block;
        chunk.scanner = row.scanner(*chunk.pcoccur, row.format, static_cast<std::uint64_t>(begin));
        chunks.push_back(std::move(chunk));
        if (end < 0) break;
        begin = end;
    }

    StopMark mark;
    std::vector<std::thread> workers;
    workers.reserve(chunks.size());
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        try {
            workers.emplace_back(CountChunk, fd, i, std::ref(chunks[i]), std::ref(mark));
        } catch (const std::system_error&) {
            CountChunk(fd, i, chunks[i], mark);  // no thread to be had: count it here
        }
    }
    CountChunk(fd, 0, chunks[0], mark);
    for (auto& w : workers) w.join();

    // In trace order; the chunk that met the bad item counts up to it, and
    // nothing after it counts.
    for (const Chunk& chunk : chunks) {
        for (std::size_t a = 0; a < pcoccur.size(); ++a) pcoccur[a] += (*chunk.pcoccur)[a];
        result.unknown += chunk.unknown;
        if (chunk.endsTrace) {
            result.readError = chunk.readError;
            result.stop = chunk.stop;
            break;
        }
    }
    // The rest of the item that stopped it, for the report.
    if (result.stop.open) {
        char more[TraceStop::kExcerpt];
        const off_t from = static_cast<off_t>(result.stop.offset + result.stop.excerpt.size());
        const ssize_t got = ReadAt(fd, more, sizeof more, from);
        if (got > 0) result.stop.extend(more, more + got);
        result.stop.open = false;
    }
    return true;
}

// A format read in chunks is counted in parallel if the file is large enough;
// any other is streamed.
TraceResult CountFile(int fd, Tally& pcoccur, const TraceFormatRow& row, unsigned allowed) {
    struct stat st;
    unsigned threads = 1;
    if (row.inChunks && allowed > 1 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t parts = st.st_size / kMinChunk;
        threads = static_cast<unsigned>(
            std::min<off_t>({allowed, kMaxThreads, std::max<off_t>(parts, 1)}));
    }
    TraceResult result;
    if (threads > 1 && CountChunks(fd, st.st_size, threads, row, pcoccur, result)) return result;
    const std::unique_ptr<AnyScanner> scanner = row.scanner(pcoccur, row.format, 0);
    return CountStream(fd, *scanner);
}

}  // namespace

unsigned UsableCores() {
    for (int n = 1024; n <= (1 << 16); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (!set) break;
        std::size_t size = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(size, set);
        int rc = sched_getaffinity(0, size, set);
        int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
        if (errno != EINVAL) break;
    }
    return 1;
}

TraceResult CountTrace(int fd, Tally& pcoccur, TraceFormat format, unsigned threads) {
    const TraceFormatRow& row = RowOf(format);
    if (!row.scanner) return {};  // it needs its signals: CountVcd
    return CountFile(fd, pcoccur, row, threads);
}

TraceResult CountTraceInOrder(int fd, Tally& pcoccur, TraceFormat format, SampleSink& sink) {
    const TraceFormatRow& row = RowOf(format);
    if (!row.recorder) return {};
    RecordingTally counts(pcoccur, sink);
    const std::unique_ptr<AnyScanner> scanner = row.recorder(counts, format, 0);
    TraceResult result = CountStream(fd, *scanner);
    counts.flush();
    return result;
}
