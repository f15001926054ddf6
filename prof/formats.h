// The forms a trace may come in besides the design's decimal text: the
// hexadecimal text that testbenches write ($fwrite with "%h"), the binary
// words of trace buffers, and the Value Change Dump of simulators (vcd.h);
// and the table of every format, one row each (formats.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "scanner.h"

// The formats, in the order of their rows in formats.cc (a static_assert
// there checks that each value before End has its row).
enum class TraceFormat { Decimal, Hex, U16le, U16be, U32le, Vcd, End };

// A format's scanner behind one interface, called once a block: each
// block is counted by the scanner's own loop.
class AnyScanner {
public:
    virtual ~AnyScanner() = default;
    virtual bool scan(const char* p, const char* end) = 0;
    virtual bool finish() = 0;
    virtual const TraceStop& stopInfo() const = 0;
    virtual std::uint64_t unknown() const = 0;
};

// Everything that sets one format apart.
struct TraceFormatRow {
    std::string_view name;  // of --trace-format
    TraceFormat format;
    std::string_view note;  // what the help says after the name, if anything
    // What the format's items are, for the message of a stop: "a decimal
    // integer", "a hexadecimal number", "a whole word", "a value change".
    const char* item;
    unsigned wordBytes;  // of one word of a binary format; 0 for the text formats
    // A large file may be counted in chunks on several threads: chunks start
    // and end at white space, which no item crosses.
    bool inChunks;
    bool unknowns;  // may hold unknown PCs (x or z digits): the report's row
    // Make the scanner that counts from offset on, and the one whose counts
    // hand every sample on too; null for the value change dump, which
    // CountVcd reads (it needs its signals).
    std::unique_ptr<AnyScanner> (*scanner)(Tally& pcoccur, TraceFormat format,
                                           std::uint64_t offset);
    std::unique_ptr<AnyScanner> (*recorder)(RecordingTally& pcoccur, TraceFormat format,
                                            std::uint64_t offset);
};

// The format's row.
const TraceFormatRow& RowOf(TraceFormat format);
// The format of a --trace-format name; false for a name that is none.
bool ParseTraceFormat(std::string_view name, TraceFormat& format);
// The formats' names as a choice, "decimal, hex, ... or vcd", with the
// help's notes after some of them ("decimal (the default)") or without.
std::string TraceFormatNames(bool notes);
inline const char* ItemOf(TraceFormat format) { return RowOf(format).item; }
inline unsigned WordBytes(TraceFormat format) { return RowOf(format).wordBytes; }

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
        : pcoccur_(pcoccur), format_(format), size_(WordBytes(format)), offset_(offset) {}

    bool scan(const char* p, const char* end);
    bool finish();
    const TraceStop& stopInfo() const { return stop_; }
    std::uint64_t unknown() const { return 0; }

private:
    Counts& pcoccur_;
    TraceFormat format_;
    unsigned char carry_[4] = {};
    unsigned size_;         // of a word: WordBytes(format_)
    std::uint64_t offset_;  // of the next byte
    unsigned carried_ = 0;
    TraceStop stop_;
};

using HexScanner = BasicHexScanner<Tally>;
using WordScanner = BasicWordScanner<Tally>;
