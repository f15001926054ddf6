// The trace's items, read the way the "%d" conversion reads them: white space
// skipped, an optional sign, decimal digits. The first item that is not a
// decimal integer stops the scan for good; nothing after it counts.
//
// The input comes in blocks; an item may be cut anywhere by a block end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Hits per word address, plus one slot for the values outside 0 to 65535
// (skipped, not part of the sample total).
constexpr std::size_t kAddresses = 65536;
constexpr std::size_t kOutside = kAddresses;
using Tally = std::array<std::uint64_t, kAddresses + 1>;

class TraceScanner {
public:
    explicit TraceScanner(Tally& pcoccur) : pcoccur_(pcoccur) {}

    // Counts the items of the next block. Returns false once an item that is
    // not a decimal integer has been met.
    bool scan(const char* p, const char* end);
    // The input has ended. Counts an item cut by the end; returns false when
    // the input ended on a sign without digits (or the scan had stopped).
    bool finish();

private:
    enum class State { Between, Sign, Digits, Stopped };

    const char* countPlain(const char* p, const char* end);
    bool suspend(State state, std::uint32_t value, bool negative);
    bool stop();

    Tally& pcoccur_;
    State state_ = State::Between;
    std::uint32_t value_ = 0;  // digits so far, capped at kOutside
    bool negative_ = false;
};
