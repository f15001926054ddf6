/*
 * Counts the addresses of a trace given as hexadecimal text or binary words, and holds the table
 * that describes the trace formats and makes their scanners. A scanner gets the trace block by
 * block through scan and then one call of finish; a value found adds one to its slot in the tally,
 * and a value too large for an address goes to the slot kOutside. A block may end in the middle of
 * an item, so the scanners keep the open item's state from one call to the next. When scan or
 * finish meets a fault it returns false, and stop_ holds the place and the first bytes. The table
 * hides the scanner and tally types behind AnyScanner.
 */
#include "formats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/lists.h"

namespace {

enum HexClass : std::uint8_t { kOther, kSpace, kDigit, kUnknown, kX };

// White space as for the decimal trace; x and X are also the prefix's.
constexpr std::array<std::uint8_t, 256> kHexClass = [] {
    // Starts as zeros, which is kOther, so a byte not named below ends the scan.
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = kSpace;
    for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
    for (int c = 'a'; c <= 'f'; ++c) t[c] = kDigit;
    for (int c = 'A'; c <= 'F'; ++c) t[c] = kDigit;
    t['x'] = t['X'] = kX;
    t['z'] = t['Z'] = kUnknown;
    return t;
}();

// Expects a byte of class kDigit. Setting bit 0x20 turns a capital into its small letter, so B and
// b both give 11.
inline std::uint32_t DigitValue(char c) {
    return c <= '9' ? static_cast<std::uint32_t>(c - '0')
                    : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
}

}  // namespace

// Closes the current item. One with an x or z digit has no usable value and is counted in unknown_
// instead of the tally.
template <class Counts>
void BasicHexScanner<Counts>::count() {
    if (unknownDigit_) {
        ++unknown_;
    } else {
        ++pcoccur_[value_];
    }
    state_ = State::Between;
}

// The item that is no number started at itemOffset_; its first bytes are in
// item_ (those of earlier blocks) and from the block's start or its start on.
template <class Counts>
bool BasicHexScanner<Counts>::stop(const char* end) {
    state_ = State::Stopped;
    stop_.stopped = true;
    stop_.offset = itemOffset_;
    stop_.excerpt = item_.substr(0, TraceStop::kExcerpt);
    // The excerpt is open while it is short of its full length, so that more bytes can be added to
    // it.
    stop_.open = stop_.excerpt.size() < TraceStop::kExcerpt;
    const char* from = blockStart_;
    // An item that began in this block is quoted from its first byte: with the block at 4096 and
    // the item at 4100, from the fifth byte on. One that began earlier goes on at the block's
    // start, behind what item_ holds.
    if (itemOffset_ >= offset_) from = blockStart_ + (itemOffset_ - offset_);
    if (stop_.open) stop_.extend(from, end);
    return false;
}

// Runs a small state machine over the bytes. State, value and unknownDigit_ are members, so a
// number cut by the block's end goes on in the next call as if it had not been cut.
template <class Counts>
bool BasicHexScanner<Counts>::scan(const char* p, const char* end) {
    if (state_ == State::Stopped) return false;
    // The length of the previous block is added only now, so during a scan offset_ is the trace
    // offset of blockStart_.
    if (blockStart_) offset_ += static_cast<std::uint64_t>(blockEnd_ - blockStart_);
    blockStart_ = p;
    blockEnd_ = end;
    // Null means that no item is open; an item carried over from the last block continues at the
    // first byte of this one.
    const char* itemStart = state_ == State::Between ? nullptr : p;
    for (; p < end; ++p) {
        const char c = *p;
        const std::uint8_t k = kHexClass[static_cast<unsigned char>(c)];
        switch (state_) {
            case State::Between:
                if (k == kSpace) continue;
                itemStart = p;
                itemOffset_ = offset_ + static_cast<std::uint64_t>(p - blockStart_);
                item_.clear();
                value_ = 0;
                unknownDigit_ = k == kX || k == kUnknown;
                // A leading zero needs a state of its own, since only after it can an x be part of
                // a prefix and not an unknown digit.
                if (c == '0') {
                    state_ = State::Zero;
                } else if (k == kDigit) {
                    value_ = DigitValue(c);
                    state_ = State::Digits;
                } else if (unknownDigit_) {
                    state_ = State::Digits;
                } else {
                    return stop(end);
                }
                break;
            case State::Zero:  // "0" so far: a prefix may follow
                if (k == kX) {
                    state_ = State::Prefix;
                    break;
                }
                // Without an x the zero was an ordinary first digit, and the byte is handled like
                // one after any other digit.
                [[fallthrough]];
            case State::Prefix:  // "0x" so far: more makes it a prefix
            case State::Digits:
                if (k == kSpace) {
                    // "0x" alone is the digits 0 and x: an unknown PC.
                    if (state_ == State::Prefix) unknownDigit_ = true;
                    count();
                } else if (k == kDigit) {
                    // 1F gives 1 * 16 + 15 = 31. The cap keeps a long number from wrapping round
                    // to a valid address: once at kOutside, a further digit gives more than the
                    // cap and is cut back to it.
                    value_ = std::min<std::uint32_t>(value_ * 16 + DigitValue(c), kOutside);
                    state_ = State::Digits;
                } else if (k == kX || k == kUnknown) {
                    unknownDigit_ = true;
                    state_ = State::Digits;
                } else {
                    return stop(end);
                }
                break;
            case State::Stopped: return false;
        }
    }
    // An item open at the block's end keeps its first bytes for the report.
    if (state_ != State::Between && item_.size() < TraceStop::kExcerpt) {
        // For an item from an earlier block this adds to the bytes already kept, up to the length
        // of an excerpt.
        const char* from = itemStart ? itemStart : blockStart_;
        item_.append(from, std::min<std::size_t>(static_cast<std::size_t>(end - from),
                                                 TraceStop::kExcerpt - item_.size()));
    }
    return true;
}

// Counts the last item when no white space follows it, so it must be called once, after the last
// block.
template <class Counts>
bool BasicHexScanner<Counts>::finish() {
    switch (state_) {
        case State::Between: return true;
        case State::Zero:
        case State::Digits: count(); return true;
        case State::Prefix:
            unknownDigit_ = true;
            count();
            return true;
        case State::Stopped: break;
    }
    return false;
}

// Counts whole words and keeps the bytes of a cut one in carry_. With u32le a block of 6 bytes
// gives one word and carries 2; the next block's first 2 bytes complete the second word.
template <class Counts>
bool BasicWordScanner<Counts>::scan(const char* p, const char* end) {
    const unsigned size = size_;
    const auto bytes = [p](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i]));
    };
    // Covers the carried bytes too, which is why finish subtracts them to find where a cut word
    // began.
    offset_ += static_cast<std::uint64_t>(end - p);
    // First the word that the previous block cut.
    while (carried_ > 0 && carried_ < size && carried_ < sizeof carry_ && p < end)
        carry_[carried_++] = static_cast<unsigned char>(*p++);
    if (carried_ == size) {
        std::uint32_t v = 0;
        if (format_ == TraceFormat::U16be) {
            v = carry_[0] << 8 | carry_[1];
        } else {
            // Takes the last byte first, as it is the highest: bytes 34 12 give 0x1234.
            for (unsigned i = size; i-- > 0;) v = v << 8 | carry_[i];
        }
        // A word of 32 bits can be far larger than the tally, so it is capped before it is used as
        // an index.
        ++pcoccur_[std::min<std::uint32_t>(v, kOutside)];
        carried_ = 0;
    }
    const std::size_t n = static_cast<std::size_t>(end - p) / size;
    switch (format_) {
        case TraceFormat::U16le: {
            // Four words from one load: nothing but the loads and the
            // increments in the loop.
            std::size_t i = 0;
            // On a little-endian machine the low 16 bits of the load are the first word of the
            // trace, so the increments keep the trace's order. On others the shifts would pick the
            // wrong words, and the plain loop below does all the work.
            if constexpr (std::endian::native == std::endian::little) {
                for (; i + 4 <= n; i += 4) {
                    std::uint64_t w;
                    // A copy, because p may stand at any address, for instance after the rest of a
                    // cut word was taken.
                    std::memcpy(&w, p + 2 * i, sizeof w);
                    ++pcoccur_[w & 0xFFFF];
                    ++pcoccur_[w >> 16 & 0xFFFF];
                    ++pcoccur_[w >> 32 & 0xFFFF];
                    ++pcoccur_[w >> 48];
                }
            }
            for (; i < n; ++i) ++pcoccur_[bytes(2 * i) | bytes(2 * i + 1) << 8];
            break;
        }
        case TraceFormat::U16be:
            for (std::size_t i = 0; i < n; ++i) ++pcoccur_[bytes(2 * i) << 8 | bytes(2 * i + 1)];
            break;
        case TraceFormat::U32le:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t v = bytes(4 * i) | bytes(4 * i + 1) << 8 |
                                        bytes(4 * i + 2) << 16 | bytes(4 * i + 3) << 24;
                ++pcoccur_[std::min<std::uint32_t>(v, kOutside)];
            }
            break;
        default: break;
    }
    // At most size - 1 bytes are left, and they start at carry_[0], since carried_ is 0 here. If
    // the block ended before a cut word was complete, p is already at end and nothing is added.
    for (p += n * size; p < end; ++p) carry_[carried_++] = static_cast<unsigned char>(*p);
    return true;
}

template <class Counts>
bool BasicWordScanner<Counts>::finish() {
    // Bytes still carried mean that the trace ends inside a word. With 16-bit words and 7 bytes in
    // all, the fault is at 7 - 1 = 6, where that word begins.
    if (carried_ == 0) return true;
    stop_.stopped = true;
    stop_.offset = offset_ - carried_;
    stop_.excerpt.assign(reinterpret_cast<const char*>(carry_), carried_);
    stop_.open = false;
    return false;
}

// The member functions are defined in this source file, so a further tally type needs its own line
// here to be usable from other sources.
template class BasicHexScanner<Tally>;
template class BasicHexScanner<RecordingTally>;
template class BasicWordScanner<Tally>;
template class BasicWordScanner<RecordingTally>;

namespace {

// A scanner S<Counts> behind AnyScanner.
template <class S>
class Erased final : public AnyScanner {
public:
    template <class... Args>
    explicit Erased(Args&&... args) : s_(std::forward<Args>(args)...) {}
    bool scan(const char* p, const char* end) override { return s_.scan(p, end); }
    bool finish() override { return s_.finish(); }
    const TraceStop& stopInfo() const override { return s_.stopInfo(); }
    std::uint64_t unknown() const override { return s_.unknown(); }

private:
    S s_;
};

// Makes S<Counts>; a scanner that reads more than one format is told which.
template <template <class> class S, class Counts>
std::unique_ptr<AnyScanner> Make(Counts& pcoccur, TraceFormat format, std::uint64_t offset) {
    // Decided when compiling: a scanner with a constructor that takes the format gets it, and for
    // the others the format is dropped, as their type already fixes it.
    if constexpr (std::is_constructible_v<S<Counts>, Counts&, TraceFormat, std::uint64_t>)
        return std::make_unique<Erased<S<Counts>>>(pcoccur, format, offset);
    else
        return std::make_unique<Erased<S<Counts>>>(pcoccur, offset);
}

// The formats in the order of TraceFormat, which is the order the help
// lists them in.
constexpr TraceFormatRow kFormats[] = {
    {"decimal", TraceFormat::Decimal, "(the default)", "a decimal integer", 0, true, false,
     Make<BasicTraceScanner, Tally>, Make<BasicTraceScanner, RecordingTally>},
    {"hex", TraceFormat::Hex, "", "a hexadecimal number", 0, true, true,
     Make<BasicHexScanner, Tally>, Make<BasicHexScanner, RecordingTally>},
    {"u16le", TraceFormat::U16le, "", "a whole word", 2, false, false,
     Make<BasicWordScanner, Tally>, Make<BasicWordScanner, RecordingTally>},
    {"u16be", TraceFormat::U16be, "", "a whole word", 2, false, false,
     Make<BasicWordScanner, Tally>, Make<BasicWordScanner, RecordingTally>},
    {"u32le", TraceFormat::U32le, "(binary words)", "a whole word", 4, false, false,
     Make<BasicWordScanner, Tally>, Make<BasicWordScanner, RecordingTally>},
    {"vcd", TraceFormat::Vcd, "(a value change dump, with --signal and --clock)", "a value change",
     0, false, true, nullptr, nullptr},
};

// RowOf uses the enum's value as an index, so a row out of place would describe another format.
// The size is compared as well, which finds a missing last row.
constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < std::size(kFormats); ++i)
        if (kFormats[i].format != static_cast<TraceFormat>(i)) return false;
    return std::size(kFormats) == static_cast<std::size_t>(TraceFormat::End);
}
static_assert(InEnumOrder(), "every TraceFormat has its row, in the enum's order");

}  // namespace

// Must not be called with End, which has no row. The row of Vcd has null in place of its two
// makers, so they cannot be called for that format.
const TraceFormatRow& RowOf(TraceFormat format) {
    return kFormats[static_cast<std::size_t>(format)];
}

// The name must match exactly, capitals included; format is left as it was when no row fits.
bool ParseTraceFormat(std::string_view name, TraceFormat& format) {
    for (const TraceFormatRow& row : kFormats) {
        if (row.name == name) {
            format = row.format;
            return true;
        }
    }
    return false;
}

std::string TraceFormatNames(bool notes) {
    std::vector<std::string> names;
    for (const TraceFormatRow& row : kFormats) {
        names.emplace_back(row.name);
        // With notes the first name reads "decimal (the default)". A row with an empty note keeps
        // its bare name, without a trailing blank.
        if (notes && !row.note.empty()) names.back().append(" ").append(row.note);
    }
    return vesk::util::Alternatives(names);
}
