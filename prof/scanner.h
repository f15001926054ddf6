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

class TraceScanner {
public:
    // offset: where the first block starts in the input.
    explicit TraceScanner(Tally& pcoccur, std::uint64_t offset = 0)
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

    Tally& pcoccur_;
    std::uint64_t offset_;           // of the block in hand
    const char* blockStart_ = nullptr;
    const char* blockEnd_ = nullptr;
    TraceStop stop_;
    State state_ = State::Between;
    std::uint32_t value_ = 0;  // digits so far, capped at kOutside
    bool negative_ = false;
};
