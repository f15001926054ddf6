// The trace's items, read the way the "%d" conversion reads them: white space
// skipped, an optional sign, decimal digits. The first item that is not a
// decimal integer stops the scan for good; nothing after it counts.
//
// The input comes in blocks; an item may be cut anywhere by a block end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Hits per word address, plus one slot for the values outside 0 to 65535
// (skipped, not part of the sample total).
constexpr std::size_t kAddresses = 65536;
constexpr std::size_t kOutside = kAddresses;
using Tally = std::array<std::uint64_t, kAddresses + 1>;

// Where the samples go when their order matters too (the call graph): a
// sink takes them in blocks, in trace order, the values outside 0 to 65535
// left out.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void take(const std::uint32_t* addresses, std::size_t n) = 0;
    // One sample with the time of its clock edge (a value change dump).
    virtual void takeAt(std::uint32_t address, std::uint64_t time) = 0;
};

// A tally that also hands every sample, in order, to a sink. The scanners
// count into it as into a Tally; flush() hands over the last samples.
class RecordingTally {
public:
    RecordingTally(Tally& tally, SampleSink& sink) : tally_(tally), sink_(sink) {}
    RecordingTally(const RecordingTally&) = delete;
    RecordingTally& operator=(const RecordingTally&) = delete;
    std::uint64_t& operator[](std::size_t slot) {
        if (slot < kAddresses) {
            *at_++ = static_cast<std::uint32_t>(slot);
            if (at_ == end_) flush();
        }
        return tally_[slot];
    }
    // The decimal scanner's window loop takes a cursor with room for n more
    // samples, stores through it and hands it back, so that it stays in a
    // register while the window is counted.
    std::uint32_t* reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) flush();
        return at_;
    }
    void release(std::uint32_t* at) { at_ = at; }
    Tally& tally() { return tally_; }
    void flush() {
        if (at_ != block_.data())
            sink_.take(block_.data(), static_cast<std::size_t>(at_ - block_.data()));
        at_ = block_.data();
    }

private:
    static constexpr std::size_t kBlock = 4096;
    Tally& tally_;
    SampleSink& sink_;
    std::array<std::uint32_t, kBlock> block_;
    // A pointer, not a count: the tally's stores cannot change it, so it
    // stays in a register while the scanner counts.
    std::uint32_t* at_ = block_.data();
    std::uint32_t* const end_ = block_.data() + kBlock;
};

// Where the scan stopped at an item that is not a decimal integer.
struct TraceStop {
    bool stopped = false;
    std::uint64_t offset = 0;  // of the item's first byte in the input
    // The item's first bytes, up to white space or kExcerpt bytes; open when
    // the input in hand ended before either (more bytes may follow).
    static constexpr std::size_t kExcerpt = 24;
    std::string excerpt;
    bool open = false;
    // Adds bytes that follow the excerpt's; false once it is complete.
    bool extend(const char* p, const char* end);
};

// Counts is a Tally, or a RecordingTally.
template <class Counts>
class BasicTraceScanner {
public:
    // offset: where the first block starts in the input.
    explicit BasicTraceScanner(Counts& pcoccur, std::uint64_t offset = 0)
        : pcoccur_(pcoccur), offset_(offset) {}

    // Counts the items of the next block. Returns false once an item that is
    // not a decimal integer has been met.
    bool scan(const char* p, const char* end);
    // The input has ended. Counts an item cut by the end; returns false when
    // the input ended on a sign without digits (or the scan had stopped).
    bool finish();
    const TraceStop& stopInfo() const { return stop_; }
    // Decimal traces have no unknown values.
    std::uint64_t unknown() const { return 0; }

private:
    enum class State { Between, Sign, Digits, Stopped };

    const char* countPlain(const char* p, const char* end);
    bool suspend(State state, std::uint32_t value, bool negative);
    bool stop(const char* item, const char* end);

    Counts& pcoccur_;
    std::uint64_t offset_;  // of the block in hand
    const char* blockStart_ = nullptr;
    const char* blockEnd_ = nullptr;
    TraceStop stop_;
    State state_ = State::Between;
    std::uint32_t value_ = 0;  // digits so far, capped at kOutside
    bool negative_ = false;
};

using TraceScanner = BasicTraceScanner<Tally>;
