#include "driver/chunks.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/diagnostics.h"
#include "parser/context.h"
#include "parser/expr.h"
#include "parser/parser.h"
#include "scanner/input.h"
#include "scanner/scanner.h"
#include "scanner/state.h"

namespace {

constexpr unsigned kMaxThreads = 8;  // by default: beyond, the machines we measured gave nothing
constexpr std::uint64_t kMaxAskedThreads = 64;
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 30;
// A worker keeps a chunk's listing, and its image, in memory up to this
// size; a chunk with more is left to the main thread.
constexpr std::size_t kChunkOutputLimit = std::size_t{1} << 20;
// Bytes read past a chunk's end with the chunk (the rest of its last line).
constexpr std::size_t kReadAhead = 8 << 10;
// Buffers up to this size are kept from one chunk for the next.
constexpr std::size_t kKeptOutput = std::size_t{256} << 10;
constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

unsigned ProcessorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v, &end, 10);
    return *end || errno ? fallback : n;
}

// The statement state a chunk starts in; the statement before it is complete.
void StartState(AsmContext& c, int address, int huffBase) {
    c.Address = address;
    c.HuffmanBaseAdr = huffBase;
    c.tag.clear();
    c.symline.clear();
}

// A worker's chunk: kept aside in the slot's Ahead, which starts empty.
void StartAhead(AsmContext& c, Ahead& ahead, const std::atomic<bool>& cancelled) {
    ahead.clear();
    ahead.cancelled = &cancelled;
    c.ahead = &ahead;
}

// Where a chunk starts, and the state there: found by pass 0, used by pass 1.
struct ChunkStart {
    ChunkLine line;
    int address = 0;
    int huffBase = 0;
    bool huffKnown = false;  // a "#HUFFTABLE" stands before it
};

ChunkedPasses::Impl* gActive = nullptr;

void StopActive();

}  // namespace

ChunkSettings ChunkSettingsForProcess() {
    ChunkSettings s;
    const std::uint64_t asked = EnvNumber("VESKASM_THREADS", 0);
    s.threads = asked ? static_cast<unsigned>(std::min<std::uint64_t>(asked, kMaxAskedThreads))
                      : std::min(ProcessorsAvailable(), kMaxThreads);
    s.chunkBytes = std::clamp<std::uint64_t>(EnvNumber("VESKASM_CHUNK_BYTES", s.chunkBytes), 1,
                                             kMaxChunkBytes);
    s.minFileBytes = EnvNumber("VESKASM_MIN_CHUNKED_BYTES", s.minFileBytes);
    return s;
}

class ChunkedPasses::Impl {
public:
    Impl(std::string source, std::uint64_t size, const ChunkSettings& settings)
        : source_(std::move(source)),
          size_(size),
          settings_(settings),
          window_(static_cast<std::size_t>(settings.threads) + 4),
          slots_(window_) {}
    ~Impl() { stopWorkers(); }

    bool pass0();
    bool pass1();
    void stopWorkers();

private:
    struct Slot {
        std::size_t index = kNoIndex;  // the chunk whose result it holds
        bool ok = false;               // ran to its end without a report
        ChunkEnd end = ChunkEnd::NoStart;
        ChunkLine first, last;  // where it started and where it ended
        int address = 0;        // at its end (pass 0: maybe relative)
        int huffBase = 0;
        Ahead ahead;        // pass 0: its symbols and moves of the address
        OutBlock sym, bin;  // pass 1: its listing and image
    };

    // ---- worker threads
    bool startWorkers(int pass, std::size_t count);
    void work();
    void runAhead0(AsmContext& c, std::size_t index, Slot& slot);
    void runAhead1(AsmContext& c, std::size_t index, Slot& slot);
    // A worker reads a chunk and the lines after its end that it needs, as
    // a rule, at once.
    std::size_t readBytes() const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(settings_.chunkBytes, 1 << 20)) +
               kReadAhead;
    }
    std::uint64_t nominalEnd(std::size_t index) const {
        return index + 1 < count_ ? (index + 1) * settings_.chunkBytes : kToTheEnd;
    }

    // ---- main thread
    Slot& await(std::size_t index);
    void release(std::size_t upTo);
    bool enter(const Slot& slot, int base);
    ChunkEnd runHere(const ChunkLine& from, int address, int huffBase, std::uint64_t end,
                     ChunkLine* last);

    const std::string source_;
    const std::uint64_t size_;
    const ChunkSettings settings_;
    const std::size_t window_;  // chunks claimed ahead of the main thread, at most

    std::mutex m_;
    std::condition_variable workCv_;  // a chunk may be claimed, or stop
    std::condition_variable doneCv_;  // a result is in
    int pass_ = 0;
    std::size_t count_ = 0;     // chunks of this pass
    std::size_t next_ = 0;      // the next to claim
    std::size_t released_ = 0;  // the main thread is done with every chunk below
    std::size_t awaiting_ = kNoIndex;  // the chunk the main thread waits for
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
    std::vector<Slot> slots_;  // chunk i's result is in slots_[i % window_]
    std::vector<std::thread> workers_;

    std::vector<ChunkStart> starts_;  // pass 0's chunks, for pass 1
    int huffAfterPass0_ = 0;
};

namespace {
void StopActive() {
    if (gActive) gActive->stopWorkers();
}
}  // namespace

bool ChunkedPasses::Impl::startWorkers(int pass, std::size_t count) {
    pass_ = pass;
    count_ = count;
    next_ = released_ = 0;
    stopping_ = false;
    cancelled_ = false;
    for (Slot& s : slots_) s.index = kNoIndex;
    const std::size_t n = std::min<std::size_t>(settings_.threads, count);
    try {
        workers_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        // As many as could be had (threads or memory ran out).
    }
    if (workers_.empty()) return false;
    gActive = this;
    SetStopHook(StopActive);
    return true;
}

void ChunkedPasses::Impl::stopWorkers() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stopping_ = true;
    }
    cancelled_ = true;
    workCv_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    if (gActive == this) {
        gActive = nullptr;
        SetStopHook(nullptr);
    }
}

void ChunkedPasses::Impl::work() {
    // The worker's own context; it never reports (ahead is always set).
    Ahead idle;
    AsmContext c;
    c.ahead = &idle;
    tContext = &c;
    c.Pass = pass_;
    bool ready = true;
    try {
        if (pass_ == 1) c.labeltable = gMainContext.labeltable;
    } catch (...) {
        ready = false;  // no memory: every chunk is left to the main thread
    }
    for (;;) {
        std::size_t i;
        {
            std::unique_lock<std::mutex> lk(m_);
            workCv_.wait(lk, [&] {
                return stopping_ || next_ >= count_ || next_ < released_ + window_;
            });
            if (stopping_ || next_ >= count_) break;
            i = next_++;
        }
        // The main thread is done with the chunk this slot held before.
        Slot& slot = slots_[i % window_];
        if (!ready)
            slot.ok = false;
        else if (pass_ == 0)
            runAhead0(c, i, slot);
        else
            runAhead1(c, i, slot);
        c.ahead = &idle;
        bool awaited;
        {
            std::lock_guard<std::mutex> lk(m_);
            slot.index = i;
            awaited = awaiting_ == i;
        }
        if (awaited) doneCv_.notify_one();
    }
    for (Level& lv : c.scan.levels) CloseInput(lv.in);
    tContext = &gMainContext;
}

// Pass 0 ahead: from the first line start in the chunk's range where a
// statement begins, with the address counted from 0 there.
void ChunkedPasses::Impl::runAhead0(AsmContext& c, std::size_t index, Slot& slot) {
    slot.ok = false;
    slot.end = ChunkEnd::NoStart;
    StartAhead(c, slot.ahead, cancelled_);
    slot.ahead.addressRelative = true;
    StartState(c, 0, 0);
    try {
        ChunkPlan plan;
        plan.end = nominalEnd(index);
        if (index == 0) {
            if (!StartMainAt(source_, 0, 0, readBytes())) return;
        } else {
            if (!StartMainAt(source_, index * settings_.chunkBytes - 1, 0, readBytes())) return;
            if (!SkipRestOfLine(plan.end)) {
                slot.ok = true;  // no line starts in the range
                return;
            }
            plan.seek = true;
            plan.seekBefore = plan.end;
        }
        slot.end = ParseChunk(plan, &slot.first, &slot.last);
        slot.address = c.Address;
        slot.huffBase = c.HuffmanBaseAdr;
        slot.ok = true;
    } catch (...) {
        slot.ok = false;  // a report, a limit, no memory: left to the main thread
    }
}

// Pass 1 ahead: from a start pass 0 found, in the state pass 0 had there,
// to the next start; the listing and the image go to memory.
void ChunkedPasses::Impl::runAhead1(AsmContext& c, std::size_t index, Slot& slot) {
    const ChunkStart& st = starts_[index];
    const std::uint64_t end =
        index + 1 < starts_.size() ? starts_[index + 1].line.offset : kToTheEnd;
    slot.ok = false;
    StartAhead(c, slot.ahead, cancelled_);
    StartState(c, st.address, st.huffBase);
    c.symout.openMemory(kChunkOutputLimit);
    c.binout.openMemory(kChunkOutputLimit);
    try {
        if (StartMainAt(source_, st.line.offset, st.line.lineNo, readBytes())) {
            ChunkPlan plan;
            plan.end = end;
            slot.end = ParseChunk(plan, &slot.first, &slot.last);
            slot.ok = end == kToTheEnd ? slot.end == ChunkEnd::EndOfInput
                                       : slot.end == ChunkEnd::Handoff && slot.last.offset == end;
            slot.address = c.Address;
            slot.huffBase = c.HuffmanBaseAdr;
        }
    } catch (...) {
        slot.ok = false;  // a report, a limit, no memory: left to the main thread
    }
    c.symout.swapBlock(slot.sym);
    c.binout.swapBlock(slot.bin);
    // A block that an unusually large chunk grew is not kept for the next.
    c.symout.trimMemory(kKeptOutput);
    c.binout.trimMemory(kKeptOutput);
}

ChunkedPasses::Impl::Slot& ChunkedPasses::Impl::await(std::size_t index) {
    Slot& slot = slots_[index % window_];
    std::unique_lock<std::mutex> lk(m_);
    awaiting_ = index;
    doneCv_.wait(lk, [&] { return slot.index == index; });
    awaiting_ = kNoIndex;
    return slot;
}

void ChunkedPasses::Impl::release(std::size_t upTo) {
    std::size_t freed = 0;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (upTo > released_) {
            freed = upTo - released_;
            released_ = upTo;
        }
    }
    // A worker for each chunk that may now be claimed.
    if (freed == 1)
        workCv_.notify_one();
    else if (freed > 1)
        workCv_.notify_all();
}

// Pass 0: enters a chunk's symbols as the one-thread run would have, now
// that its first address is known, and checks its moves of the address.
// Where either would be refused, nothing is entered: the chunk is run here.
bool ChunkedPasses::Impl::enter(const Slot& slot, int base) {
    LabelTable& table = ctx().labeltable;
    const int before = table.no;
    for (const Ahead::Symbol& s : slot.ahead.symbols) {
        if (!table.enter(s.name, s.relative ? WrapAdd(base, s.value) : s.value)) {
            table.truncate(before);
            return false;
        }
    }
    for (const Ahead::AddressMove& m : slot.ahead.moves) {
        if (WrapAdd(base, m.from) > m.to) {
            table.truncate(before);
            return false;
        }
    }
    return true;
}

// The main thread runs a chunk itself, reporting as it goes.
ChunkEnd ChunkedPasses::Impl::runHere(const ChunkLine& from, int address, int huffBase,
                                      std::uint64_t end, ChunkLine* last) {
    AsmContext& m = ctx();
    if (!StartMainAt(source_, from.offset, from.lineNo))
        ScannerFailure("cannot read " + source_ + ": " + std::strerror(errno));
    StartState(m, address, huffBase);
    ChunkPlan plan;
    plan.end = end;
    ChunkLine first;
    return ParseChunk(plan, &first, last);
}

bool ChunkedPasses::Impl::pass0() {
    AsmContext& m = ctx();
    m.Pass = 0;
    const std::uint64_t bytes = settings_.chunkBytes;
    if (!startWorkers(0, static_cast<std::size_t>((size_ + bytes - 1) / bytes))) return false;
    starts_.clear();
    ChunkLine at;  // where the next chunk must start: the file's first line
    int address = 0;
    int huff = 0;
    bool huffKnown = false;
    std::size_t j = 0;
    for (;;) {
        starts_.push_back({at, address, huff, huffKnown});
        Slot& slot = await(j);
        ChunkEnd end;
        ChunkLine last;
        if (slot.ok && slot.end != ChunkEnd::NoStart && slot.first.offset == at.offset &&
            enter(slot, address)) {
            end = slot.end;
            last = {slot.last.offset, at.lineNo + (slot.last.lineNo - slot.first.lineNo)};
            if (slot.ahead.huff != Ahead::Huff::Inherited) {
                huff = slot.ahead.huff == Ahead::Huff::Relative ? WrapAdd(address, slot.huffBase)
                                                                : slot.huffBase;
                huffKnown = true;
            }
            address = slot.ahead.addressRelative ? WrapAdd(address, slot.address) : slot.address;
        } else {
            const int tables = m.hufftables;
            end = runHere(at, address, huff, nominalEnd(j), &last);
            address = m.Address;
            huff = m.HuffmanBaseAdr;
            if (m.hufftables != tables) huffKnown = true;
        }
        if (end != ChunkEnd::Handoff) break;
        // The next chunk is the one whose range holds the line start; the
        // ones passed over are waited for, so that their slots are free.
        at = last;
        const std::size_t next = static_cast<std::size_t>(at.offset / bytes);
        if (next >= count_) {
            // Past the chunks counted at the start (the file grew): the
            // rest is run here.
            release(count_);
            runHere(at, address, huff, kToTheEnd, &last);
            address = m.Address;
            huff = m.HuffmanBaseAdr;
            break;
        }
        release(j + 1);
        for (std::size_t k = j + 1; k < next; ++k) {
            await(k);
            release(k + 1);
        }
        j = next;
    }
    stopWorkers();
    m.HuffmanBaseAdr = huff;
    huffAfterPass0_ = huff;
    // Pass 1 starts with the base pass 0 ended with, up to the first table.
    for (ChunkStart& s : starts_)
        if (!s.huffKnown) s.huffBase = huff;
    return true;
}

bool ChunkedPasses::Impl::pass1() {
    AsmContext& m = ctx();
    m.Pass = 1;
    if (!startWorkers(1, starts_.size())) return false;
    ChunkLine at;
    int address = 0;
    int huff = huffAfterPass0_;
    for (std::size_t k = 0; k < starts_.size(); ++k) {
        const ChunkStart& st = starts_[k];
        if (st.line.offset != at.offset) {
            // Not where the chunk before ended (the file changed?): the
            // rest is run here.
            runHere(at, address, huff, kToTheEnd, &at);
            break;
        }
        const std::uint64_t end =
            k + 1 < starts_.size() ? starts_[k + 1].line.offset : kToTheEnd;
        Slot& slot = await(k);
        ChunkEnd ended;
        if (slot.ok && st.address == address && st.huffBase == huff) {
            m.symout.write(slot.sym.data.get(), slot.sym.size);
            m.binout.write(slot.bin.data.get(), slot.bin.size);
            address = slot.address;
            huff = slot.huffBase;
            ended = slot.end;
            at = slot.last;
        } else {
            ended = runHere(at, address, huff, end, &at);
            address = m.Address;
            huff = m.HuffmanBaseAdr;
        }
        release(k + 1);
        if (ended != ChunkEnd::Handoff) break;
    }
    stopWorkers();
    return true;
}

ChunkedPasses::ChunkedPasses(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChunkedPasses::~ChunkedPasses() = default;

std::unique_ptr<ChunkedPasses> ChunkedPasses::ForMainFile(const std::string& source,
                                                          const ChunkSettings& settings) {
    if (settings.threads < 2) return nullptr;
    struct stat st;
    if (::fstat(ctx().scan.levels[0].in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < settings.minFileBytes || size == 0) return nullptr;
    return std::unique_ptr<ChunkedPasses>(
        new ChunkedPasses(std::make_unique<Impl>(source, size, settings)));
}

bool ChunkedPasses::pass0() { return impl_->pass0(); }
bool ChunkedPasses::pass1() { return impl_->pass1(); }
