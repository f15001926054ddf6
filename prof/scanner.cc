#include "scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum CharClass : std::uint8_t { kOther, kSpace, kDigit, kSign };

// The kinds of byte in a trace; white space is what the "%d" conversion
// skips in the C locale.
constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = kSpace;
    for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
    t['+'] = kSign;
    t['-'] = kSign;
    return t;
}();

inline std::uint8_t ClassOf(char c) { return kClass[static_cast<unsigned char>(c)]; }

// Adds the digits from p on to value; a value beyond 65535 stays at kOutside
// however many digits follow (a number too large for any integer type is
// still a number). Returns the first position that is not a digit.
inline const char* ScanDigits(const char* p, const char* end, std::uint32_t& value) {
    std::uint32_t v = value;
    for (; p < end; ++p) {
        std::uint32_t d = static_cast<unsigned char>(*p) - static_cast<unsigned char>('0');
        if (d > 9) break;
        v = std::min<std::uint32_t>(v * 10 + d, kOutside);
    }
    value = v;
    return p;
}

// "-0" is address 0; any other negative value lies outside.
inline std::size_t Slot(std::uint32_t value, bool negative) {
    return negative && value != 0 ? kOutside : value;
}

// The fast path reads the block in windows of 64 bytes, each described by
// two masks: bit i set if byte i is a digit, or white space.
constexpr std::ptrdiff_t kWindow = 64;
// Room after a window's end for the 8-byte load of a number starting in it.
constexpr std::ptrdiff_t kWindowRoom = kWindow + 8;

struct WindowMasks {
    std::uint64_t digit = 0;
    std::uint64_t space = 0;
};

inline WindowMasks Classify(const char* p) {
    WindowMasks m;
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4);
    const __m128i blank = _mm_set1_epi8(' ');
    for (int i = 0; i < kWindow; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Unsigned b - '0' <= 9 is a digit; b - '\t' <= 4 is \t \n \v \f \r.
        const __m128i d = _mm_sub_epi8(b, zero);
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        const __m128i c = _mm_sub_epi8(b, tab);
        const __m128i isSpace =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(c, four), c), _mm_cmpeq_epi8(b, blank));
        m.digit |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(isDigit))} << i;
        m.space |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(isSpace))} << i;
    }
#else
    for (int i = 0; i < kWindow; ++i) {
        const std::uint8_t c = ClassOf(p[i]);
        m.digit |= std::uint64_t{c == kDigit} << i;
        m.space |= std::uint64_t{c == kSpace} << i;
    }
#endif
    return m;
}

// The value of the length (1 to 7) digits at p, capped at kOutside. Reads
// eight bytes; the digits move to the top of the word, zeros in front of
// them, and are combined pairwise: 8 -> 4 -> 2 -> 1.
inline std::uint32_t ShortNumber(const char* p, int length) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::uint64_t v = (word ^ 0x3030303030303030ull) << (64 - 8 * length);
    v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    v = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kOutside));
}

}  // namespace

// The usual trace holds nothing but digits and white space; this counts its
// numbers a window at a time without looking at each byte on its own. It
// stops at the first byte of any other kind (a sign, or the bad item), at a
// run of 64 digits or more, and near the block's end, all of which the byte
// loop in scan() takes on. p is not inside a number, and neither is the
// position returned.
template <class Counts>
const char* BasicTraceScanner<Counts>::countPlain(const char* p, const char* end) {
    constexpr bool kRecording = std::is_same_v<Counts, RecordingTally>;
    while (end - p >= kWindowRoom) {
        // A window holds at most kWindow / 2 numbers.
        [[maybe_unused]] std::uint32_t* at = nullptr;
        if constexpr (kRecording) at = pcoccur_.reserve(kWindow / 2);
        const WindowMasks m = Classify(p);
        const std::uint64_t other = ~(m.digit | m.space);
        // Numbers are runs of digits; a run ends at the first byte after it.
        std::uint64_t starts = m.digit & ~(m.digit << 1);
        std::uint64_t ends = ~m.digit & (m.digit << 1);
        std::ptrdiff_t next = kWindow;
        if (other != 0) {
            // The window ends at that byte; it ends the run before it, if any.
            next = std::countr_zero(other);
            starts &= (std::uint64_t{1} << next) - 1;
        } else if (m.digit >> 63) {
            // The last run goes on past the window: the next window starts with it.
            next = 63 - std::countl_zero(starts);
            if (next == 0) return p;
            starts &= ~(std::uint64_t{1} << next);
        }
        while (starts != 0) {
            const int start = std::countr_zero(starts);
            const int length = std::countr_zero(ends) - start;
            starts &= starts - 1;
            ends &= ends - 1;
            std::uint32_t v = 0;
            if (length < 8) {
                v = ShortNumber(p + start, length);
            } else {
                ScanDigits(p + start, p + start + length, v);  // leading zeros, or outside
            }
            if constexpr (kRecording) {
                // Numbers outside the address space are counted, not recorded.
                if (v < kAddresses) [[likely]]
                    *at++ = v;
                ++pcoccur_.tally()[v];
            } else {
                ++pcoccur_[v];
            }
        }
        if constexpr (kRecording) pcoccur_.release(at);
        p += next;
        if (other != 0) return p;
    }
    return p;
}

template <class Counts>
bool BasicTraceScanner<Counts>::suspend(State state, std::uint32_t value, bool negative) {
    state_ = state;
    value_ = value;
    negative_ = negative;
    return true;
}

bool TraceStop::extend(const char* p, const char* end) {
    for (; open && p < end; ++p) {
        if (ClassOf(*p) == kSpace || excerpt.size() == kExcerpt) {
            open = false;
            break;
        }
        excerpt += *p;
    }
    if (excerpt.size() == kExcerpt) open = false;
    return open;
}

// The item that is no number starts at item (a sign before the block's
// start when item is one byte before it).
template <class Counts>
bool BasicTraceScanner<Counts>::stop(const char* item, const char* end) {
    state_ = State::Stopped;
    stop_.stopped = true;
    stop_.offset = offset_ + static_cast<std::uint64_t>(item - blockStart_);
    stop_.open = true;
    if (item < blockStart_) {  // the sign, cut off by the block end
        stop_.excerpt = negative_ ? "-" : "+";
        item = blockStart_;
    }
    stop_.extend(item, end);
    return false;
}

template <class Counts>
bool BasicTraceScanner<Counts>::scan(const char* p, const char* end) {
    if (state_ == State::Stopped) return false;
    if (blockStart_) offset_ += static_cast<std::uint64_t>(blockEnd_ - blockStart_);
    blockStart_ = p;
    blockEnd_ = end;
    // First finish an item that the previous block cut.
    switch (state_) {
        case State::Stopped: return false;
        case State::Sign:
            if (p == end) return true;
            if (ClassOf(*p) != kDigit) return stop(p - 1, end);
            [[fallthrough]];
        case State::Digits: {
            std::uint32_t v = value_;
            p = ScanDigits(p, end, v);
            if (p == end) return suspend(State::Digits, v, negative_);
            ++pcoccur_[Slot(v, negative_)];
            state_ = State::Between;
            break;
        }
        case State::Between: break;
    }

    // The byte loop: one item, or one white-space byte, per round.
    while ((p = countPlain(p, end)) < end) {
        bool negative = false;
        switch (ClassOf(*p)) {
            case kSpace: ++p; continue;
            case kSign:
                negative = *p == '-';
                if (++p == end) return suspend(State::Sign, 0, negative);
                // A sign must be followed directly by a digit ("+-5", "- 5" and a
                // lone "+" are no numbers).
                if (ClassOf(*p) != kDigit) return stop(p - 1, end);
                break;
            case kDigit: break;
            default: return stop(p, end);
        }
        std::uint32_t v = 0;
        p = ScanDigits(p, end, v);
        if (p == end) return suspend(State::Digits, v, negative);
        ++pcoccur_[Slot(v, negative)];
    }
    return true;
}

template <class Counts>
bool BasicTraceScanner<Counts>::finish() {
    switch (state_) {
        case State::Between: return true;
        case State::Digits:
            ++pcoccur_[Slot(value_, negative_)];
            state_ = State::Between;
            return true;
        case State::Sign: {
            // The lone sign is the input's last byte.
            if (blockStart_) offset_ += static_cast<std::uint64_t>(blockEnd_ - blockStart_);
            blockStart_ = blockEnd_ = nullptr;
            const bool negative = negative_;
            state_ = State::Stopped;
            stop_.stopped = true;
            stop_.offset = offset_ - 1;
            stop_.excerpt = negative ? "-" : "+";
            stop_.open = false;
            return false;
        }
        case State::Stopped: break;
    }
    return false;
}

template class BasicTraceScanner<Tally>;
template class BasicTraceScanner<RecordingTally>;
