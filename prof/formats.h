// The forms a trace may come in besides the design's decimal text: the
// hexadecimal text that testbenches write ($fwrite with "%h"), the binary
// words of trace buffers, and the Value Change Dump of simulators (vcd.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner.h"

enum class TraceFormat { Decimal, Hex, U16le, U16be, U32le, Vcd };

// The format of a --trace-format name; false for a name that is none.
bool ParseTraceFormat(std::string_view name, TraceFormat& format);
// The formats' names as a choice, "decimal, hex, ... or vcd", with the
// help's notes after some of them ("decimal (the default)") or without.
std::string TraceFormatNames(bool notes);
// What the format's items are, for the message of a stop: "a decimal
// integer", "a hexadecimal number", "a whole word", "a value change".
const char* ItemOf(TraceFormat format);
// The bytes of one word of a binary format, 0 for the text formats.
unsigned WordBytes(TraceFormat format);

// Hexadecimal values separated by white space, each with an optional "0x"
// or "0X" in front (when more follows it), digits in either case. An item
// with an x or z digit (either case) is an unknown PC: no sample, counted
// in unknown(). Any other item stops the scan for good at its first byte,
// and nothing of it counts. The interface is TraceScanner's.
template <class Counts>
class BasicHexScanner {
public:
    explicit BasicHexScanner(Counts& pcoccur, std::uint64_t offset = 0)
        : pcoccur_(pcoccur), offset_(offset) {}

    bool scan(const char* p, const char* end);
    bool finish();
    const TraceStop& stopInfo() const { return stop_; }
    std::uint64_t unknown() const { return unknown_; }

private:
    enum class State { Between, Zero, Prefix, Digits, Stopped };

    void count();
    bool stop(const char* end);

    Counts& pcoccur_;
    std::uint64_t offset_;  // of the block in hand
    const char* blockStart_ = nullptr;
    const char* blockEnd_ = nullptr;
    TraceStop stop_;
    State state_ = State::Between;
    std::uint32_t value_ = 0;  // capped at kOutside
    bool unknownDigit_ = false;
    std::uint64_t itemOffset_ = 0;
    std::string item_;  // the item's first bytes, while it is open
    std::uint64_t unknown_ = 0;
};

// Binary words of WordBytes(format) bytes, little- or big-endian. A word
// cut by the end of the input is no word: finish() returns false and the
// stop names its offset.
template <class Counts>
class BasicWordScanner {
public:
    BasicWordScanner(Counts& pcoccur, TraceFormat format, std::uint64_t offset = 0)
        : pcoccur_(pcoccur), format_(format), offset_(offset) {}

    bool scan(const char* p, const char* end);
    bool finish();
    const TraceStop& stopInfo() const { return stop_; }
    std::uint64_t unknown() const { return 0; }

private:
    Counts& pcoccur_;
    TraceFormat format_;
    std::uint64_t offset_;  // of the next byte
    unsigned char carry_[4] = {};
    unsigned carried_ = 0;
    TraceStop stop_;
};

using HexScanner = BasicHexScanner<Tally>;
using WordScanner = BasicWordScanner<Tally>;
