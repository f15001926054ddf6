#include "vcd.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report.h"
#include "util/quote.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// White space between the dump's tokens.
constexpr std::array<bool, 256> kSpace = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = true;
    return t;
}();

inline bool IsSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

// The first white-space byte in [p, end), or end. Vector values are runs of
// many bits: they are passed sixteen bytes at a time, looking for any byte
// up to the blank (white space is among them).
inline const char* TokenEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i top = _mm_set1_epi8(' ');
    while (end - p >= 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned b <= ' ': min(b, ' ') == b.
        const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, top), b));
        if (low == 0) {
            p += 16;
            continue;
        }
        p += std::countr_zero(static_cast<unsigned>(low));
        if (IsSpace(*p)) return p;
        ++p;  // a control character inside the token
    }
#endif
    while (p < end && !IsSpace(*p)) ++p;
    return p;
}

// A declared variable: its identifier code, width and full name.
struct Var {
    std::string id;
    std::string name;  // the scopes and the reference, joined by "."
    std::string leaf;  // the reference alone
    std::string type;
    unsigned long width = 0;
};

// The value of one of the three signals the sampling watches: unknown with
// an x or z bit.
struct Value {
    bool known = false;
    std::uint32_t value = 0;  // capped at kOutside
};

enum class Item { Done, More, Bad };

// The most bytes one item of the dump is held in memory with: a longer one
// (a comment, a vector's bits) is read through without being kept, so the
// memory stays bounded however long an item is.
constexpr std::size_t kMaxItem = std::size_t{1} << 20;
// The widest signal a dump may declare.
constexpr unsigned long long kMaxWidth = 4294967295ull;
// The most digits of a time read as a number (more are compared as text).
constexpr std::size_t kTimeDigits = 19;
// The first digits of a time that a message shows.
constexpr std::size_t kTimeShown = 24;

class Reader {
public:
    Reader(int fd, Tally& pcoccur, const VcdSignals& signals, std::size_t block, SampleSink* sink)
        : fd_(fd), pcoccur_(pcoccur), signals_(signals), buf_(std::max<std::size_t>(block, 1)), sink_(sink) {}

    TraceResult run();

private:
    // Makes more input available after the item that starts at from; false
    // at the end of the input (or a read error, then result_.readError).
    bool more(std::size_t& from);
    // The next token at or after pos, in [start, end); More when the input
    // in hand ends before the token does.
    [[gnu::always_inline]] Item token(std::size_t& pos, std::size_t& start, std::size_t& end);
    std::string_view text(std::size_t start, std::size_t end) const { return {buf_.data() + start, end - start}; }
    std::uint64_t offsetOf(std::size_t at) const { return base_ + at; }

    Item declaration(std::size_t& pos);
    bool declare(Var v, std::size_t at);
    bool longDeclaration(std::size_t start);
    bool skipSpaces(std::size_t& pos);
    bool resolve();
    bool find(const std::string& given, const char* option, bool oneBit, std::string& id);
    Item change(std::size_t& pos);
    bool time(std::size_t s, std::size_t e);
    Item longChange(std::size_t start);
    bool avail();
    bool skipTo(bool space);
    bool skipToEnd();
    void set(std::string_view id, std::string_view bits);
    void set(std::string_view id, const Value& value);
    void step();
    void stopAt(std::size_t at);
    void keepStop(std::size_t at);

    int fd_;
    Tally& pcoccur_;
    const VcdSignals& signals_;
    std::vector<char> buf_;
    std::size_t len_ = 0;      // bytes in hand
    std::size_t pos_ = 0;      // where an item read through has got to
    std::uint64_t base_ = 0;   // the input offset of buf_[0]
    bool eof_ = false;
    TraceResult result_;
    SampleSink* sink_;        // also takes the samples in order, with their times
    std::uint64_t stepTime_ = 0;  // the time step in hand's, for the sink (saturated)

    std::vector<std::string> scopes_;
    std::vector<Var> vars_;
    std::unordered_map<std::string, std::size_t> byId_;  // identifier code -> its first var
    bool declared_ = false;  // $enddefinitions read
    // The last time step's: its value, or its digits without leading zeros
    // where they are more than kTimeDigits.
    std::uint64_t timeValue_ = 0;
    std::string time_;
    bool timeLong_ = false;
    bool timed_ = false;         // a time step read
    std::size_t longestId_ = 0;  // of the watched identifier codes
    // Where an item read through without being kept started, for the stop.
    TraceStop kept_;
    // The values now and those held before this time step's changes.
    std::string pcId_, clockId_, enableId_;
    Value pc_, clock_, enable_;
    Value pcHeld_, clockHeld_, enableHeld_;
    bool gated_ = false;  // an enable was given
    // The first bytes of the watched identifier codes: most changes are of
    // other signals, and this turns them away at a glance.
    std::array<bool, 256> watchedFirst_{};
};

bool Reader::more(std::size_t& from) {
    if (eof_) return false;
    // Keep the item in hand; make room behind it.
    std::memmove(buf_.data(), buf_.data() + from, len_ - from);
    len_ -= from;
    base_ += from;
    from = 0;
    if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
    for (;;) {
        const ssize_t got = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result_.readError = true;
            eof_ = true;
            return false;
        }
        if (got == 0) {
            eof_ = true;
            return len_ > 0;
        }
        len_ += static_cast<std::size_t>(got);
        return true;
    }
}

inline Item Reader::token(std::size_t& pos, std::size_t& start, std::size_t& end) {
    while (pos < len_ && IsSpace(buf_[pos])) ++pos;
    if (pos == len_) return Item::More;
    start = pos;
    pos = static_cast<std::size_t>(TokenEnd(buf_.data() + pos, buf_.data() + len_) - buf_.data());
    end = pos;
    if (pos == len_ && !eof_) return Item::More;
    return Item::Done;
}

// The declarations: $scope, $upscope, $var, $enddefinitions, and the others
// ($date, $version, $timescale, $comment) skipped to their $end.
Item Reader::declaration(std::size_t& pos) {
    // A file of another kind is known by its first byte, not read whole.
    while (pos < len_ && IsSpace(buf_[pos])) ++pos;
    if (pos < len_ && buf_[pos] != '$') return Item::Bad;
    std::size_t s, e;
    if (Item k = token(pos, s, e); k != Item::Done) return k;
    const std::string_view keyword = text(s, e);
    if (keyword[0] != '$') return Item::Bad;
    std::vector<std::string_view> fields;
    std::size_t widthAt = 0;
    for (;;) {
        std::size_t fs, fe;
        if (Item k = token(pos, fs, fe); k != Item::Done) return k;
        if (text(fs, fe) == "$end") break;
        if (fields.size() == 1) widthAt = fs;
        fields.push_back(text(fs, fe));
    }
    if (keyword == "$scope") {
        scopes_.emplace_back(fields.size() >= 2 ? fields[1] : "");
    } else if (keyword == "$upscope") {
        if (!scopes_.empty()) scopes_.pop_back();
    } else if (keyword == "$var") {
        if (fields.size() < 4) return Item::Bad;
        Var v;
        v.type = fields[0];
        const std::string_view width = fields[1];
        if (width.empty() || width.find_first_not_of("0123456789") != std::string_view::npos)
            return Item::Bad;
        v.id = fields[2];
        v.leaf = fields[3].substr(0, fields[3].find('['));  // "pc[15:0]" is pc
        for (const std::string& scope : scopes_) v.name += scope + ".";
        v.name += v.leaf;
        const std::size_t digits = width.find_first_not_of('0');
        if (digits != std::string_view::npos &&
            (width.size() - digits > 10 ||
             std::stoull(std::string(width.substr(digits))) > kMaxWidth)) {
            result_.error = "the dump declares " + v.name + " " +
                            std::string(width.substr(digits)) + " bits wide at byte " +
                            std::to_string(offsetOf(widthAt)) + ", wider than a signal can be (" +
                            std::to_string(kMaxWidth) + " bits)";
            return Item::Bad;
        }
        v.width =
            digits == std::string_view::npos ? 0 : std::stoul(std::string(width.substr(digits)));
        if (!declare(std::move(v), s)) return Item::Bad;
    } else if (keyword == "$enddefinitions") {
        declared_ = true;
    }
    return Item::Done;
}

// Adds a declared variable. Aliases share an identifier code; one code of
// two widths is no signal (its values could not be read as either).
bool Reader::declare(Var v, std::size_t at) {
    const auto [it, fresh] = byId_.emplace(v.id, vars_.size());
    if (!fresh && vars_[it->second].width != v.width) {
        const Var& first = vars_[it->second];
        auto bits = [](unsigned long w) { return std::to_string(w) + (w == 1 ? " bit" : " bits"); };
        result_.error = "the dump gives the identifier code " + vesk::util::CString(v.id) +
                        " two widths: " + first.name + " of " + bits(first.width) + ", and " +
                        v.name + " of " + bits(v.width) + " at byte " +
                        std::to_string(offsetOf(at));
        return false;
    }
    vars_.push_back(std::move(v));
    return true;
}

// A declaration longer than an item is held: a $comment, $date or the like
// is read through to its $end; another is refused. False with
// result_.error (or result_.readError).
bool Reader::longDeclaration(std::size_t start) {
    std::size_t e = start;
    while (e < len_ && !IsSpace(buf_[e])) ++e;
    const std::string_view keyword = text(start, e);
    if (e < len_ && (keyword == "$var" || keyword == "$scope" || keyword == "$upscope" ||
                     keyword == "$enddefinitions")) {
        result_.error = "the dump has a declaration of more than " + std::to_string(kMaxItem) +
                        " bytes at byte " + std::to_string(offsetOf(start));
        return false;
    }
    pos_ = start;
    if (skipToEnd()) return true;
    if (!result_.readError)
        result_.error = "the dump ends in its declarations (no $enddefinitions)";
    return false;
}

// The identifier code of the signal given for option: its full name, or
// the end of names (the name alone, or its last scopes and the name) where
// all the signals of those names are one (aliases share a code). Prints
// nothing; sets result_.error.
bool Reader::find(const std::string& given, const char* option, bool oneBit, std::string& id) {
    std::vector<const Var*> hits;
    for (const Var& v : vars_)
        if (v.name == given) hits.push_back(&v);
    // Else the names that end in it: the name alone, or the path from any
    // scope down (tb.cpu.pc is TOP.tb.cpu.pc where the simulator adds a top).
    if (hits.empty()) {
        const std::string tail = "." + given;
        for (const Var& v : vars_)
            if (v.name.size() > tail.size() && v.name.compare(v.name.size() - tail.size(), tail.size(), tail) == 0)
                hits.push_back(&v);
    }
    auto names = [](const std::vector<const Var*>& vs) {
        std::string list;
        for (const Var* v : vs) list += (list.empty() ? "" : ", ") + v->name;
        return list;
    };
    if (hits.empty()) {
        const std::string leaf = given.substr(given.rfind('.') + 1);
        std::vector<const Var*> alike;
        for (const Var& v : vars_)
            if (v.leaf == leaf) alike.push_back(&v);
        result_.error = std::string(option) + " " + given + ": the dump has no such signal";
        if (!alike.empty()) result_.error += " (its signals named " + leaf + ": " + names(alike) + ")";
        return false;
    }
    for (const Var* v : hits) {
        if (v->id != hits[0]->id) {
            result_.error = std::string(option) + " " + given + ": the dump has " + std::to_string(hits.size()) +
                            " signals of that name: " + names(hits) + " (give the one meant by its full name)";
            return false;
        }
    }
    const Var& v = *hits[0];
    if (v.type == "real" || v.type == "realtime" || v.type == "event" || v.type == "string") {
        result_.error = std::string(option) + " " + v.name + ": a signal of type " + v.type + ", not of bits";
        return false;
    }
    if (oneBit && v.width != 1) {
        result_.error = std::string(option) + " " + v.name + ": " + std::to_string(v.width) +
                        " bits wide; it must be a signal of 1 bit";
        return false;
    }
    id = v.id;
    return true;
}

bool Reader::resolve() {
    if (!find(signals_.pc, "--signal", false, pcId_)) return false;
    if (!find(signals_.clock, "--clock", true, clockId_)) return false;
    gated_ = !signals_.enable.empty();
    if (gated_ && !find(signals_.enable, "--enable", true, enableId_)) return false;
    for (const std::string* id : {&pcId_, &clockId_, &enableId_}) {
        if (id->empty()) continue;
        watchedFirst_[static_cast<unsigned char>((*id)[0])] = true;
        longestId_ = std::max(longestId_, id->size());
    }
    return true;
}

// The value of bits (0, 1, x, z in either case; a scalar is one of them).
// A vector narrower than its signal is extended by its first bit's kind:
// only x and z make it unknown, so the value is that of the bits given.
// Fed in pieces: a vector longer than an item is held is read through.
struct Bits {
    Value value{true, 0};
    void add(char c) {
        if (c == '0' || c == '1') {
            value.value = std::min<std::uint32_t>(
                value.value * 2 + static_cast<std::uint32_t>(c - '0'), kOutside);
        } else {
            value.known = false;
        }
    }
};

inline bool IsBit(char b) {
    return b == '0' || b == '1' || b == 'x' || b == 'X' || b == 'z' || b == 'Z';
}

void Reader::set(std::string_view id, const Value& value) {
    if (id == pcId_) pc_ = value;
    if (id == clockId_) clock_ = value;
    if (gated_ && id == enableId_) enable_ = value;
}

void Reader::set(std::string_view id, std::string_view bits) {
    Bits b;
    for (const char c : bits) {
        b.add(c);
        if (!b.value.known) break;
    }
    set(id, b.value);
}

// The end of a time step: a rising edge samples what was held before it.
void Reader::step() {
    const bool rising = clockHeld_.known && clockHeld_.value == 0 && clock_.known && clock_.value == 1;
    if (rising && (!gated_ || (enableHeld_.known && enableHeld_.value == 1))) {
        if (pcHeld_.known) {
            ++pcoccur_[pcHeld_.value];
            if (sink_ && pcHeld_.value < kAddresses) sink_->takeAt(pcHeld_.value, stepTime_);
        } else {
            ++result_.unknown;
        }
    }
    pcHeld_ = pc_;
    clockHeld_ = clock_;
    enableHeld_ = enable_;
}

// One value change, time or keyword of the dump's body.
Item Reader::change(std::size_t& pos) {
    std::size_t s, e;
    if (Item k = token(pos, s, e); k != Item::Done) return k;
    const char c = buf_[s];
    switch (c) {
        case '#':
            if (e - s < 2) return Item::Bad;
            {
                std::uint64_t t = 0;
                for (std::size_t i = s + 1; i < e; ++i) {
                    const unsigned digit = static_cast<unsigned char>(buf_[i]) - unsigned{'0'};
                    if (digit > 9) return Item::Bad;
                    t = t * 10 + digit;  // wraps past 19 digits: not used then
                }
                if (e - s - 1 <= kTimeDigits && timed_ && !timeLong_ && t >= timeValue_) {
                    timeValue_ = t;
                } else if (!time(s, e)) {
                    return Item::Bad;
                }
            }
            step();
            stepTime_ = 0;
            for (std::size_t i = s + 1; i < e; ++i)
                stepTime_ = stepTime_ > (UINT64_MAX - 9) / 10 ? UINT64_MAX
                                                               : stepTime_ * 10 + static_cast<std::uint64_t>(buf_[i] - '0');
            return Item::Done;
        case '0': case '1': case 'x': case 'X': case 'z': case 'Z':
            if (e - s < 2) return Item::Bad;
            if (watchedFirst_[static_cast<unsigned char>(buf_[s + 1])])
                set(text(s + 1, e), text(s, s + 1));
            return Item::Done;
        case 'b': case 'B': case 'r': case 'R': case 's': case 'S': {
            std::size_t is, ie;
            if (Item k = token(pos, is, ie); k != Item::Done) return k == Item::More && eof_ ? Item::Bad : k;
            // The bits of the other signals are not looked at.
            if ((c == 'b' || c == 'B') && watchedFirst_[static_cast<unsigned char>(buf_[is])]) {
                const std::string_view bits = text(s + 1, e);
                if (bits.empty()) return Item::Bad;
                for (const char b : bits)
                    if (!IsBit(b)) return Item::Bad;
                set(text(is, ie), bits);
            }
            // Reals and strings are no one's PC (the declarations checked).
            return Item::Done;
        }
        case '$': {
            const std::string_view keyword = text(s, e);
            if (keyword == "$comment") {
                for (;;) {
                    std::size_t fs, fe;
                    if (Item k = token(pos, fs, fe); k != Item::Done) return k == Item::More && eof_ ? Item::Bad : k;
                    if (text(fs, fe) == "$end") return Item::Done;
                }
            }
            if (keyword == "$dumpvars" || keyword == "$dumpall" || keyword == "$dumpon" || keyword == "$dumpoff" ||
                keyword == "$end")
                return Item::Done;
            return Item::Bad;
        }
        default: return Item::Bad;
    }
}

// A time step at #digits in [s, e) (the rare kind: one of more than 19
// digits, or one that goes back): times never go back (one that does is
// refused). False with result_.error.
bool Reader::time(std::size_t s, std::size_t e) {
    std::size_t d = s + 1;
    while (d + 1 < e && buf_[d] == '0') ++d;  // the digits without leading zeros
    const std::string_view t = text(d, e);
    const std::string before = timeLong_ ? time_ : std::to_string(timeValue_);
    if (timed_ && (t.size() < before.size() || (t.size() == before.size() && t < before))) {
        auto shown = [](std::string_view x) {
            return x.size() > kTimeShown ? std::string(x.substr(0, kTimeShown)) + "..."
                                         : std::string(x);
        };
        result_.error = "the dump's time goes backwards at byte " + std::to_string(offsetOf(s)) +
                        ": #" + shown(t) + " after #" + shown(before);
        return false;
    }
    timed_ = true;
    timeLong_ = t.size() > kTimeDigits;
    if (timeLong_) {
        time_.assign(t);
    } else {
        timeValue_ = 0;
        for (const char c : t) timeValue_ = timeValue_ * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Makes buf_[pos_] available, dropping the bytes before it; false at the
// end of the input (or a read error).
bool Reader::avail() {
    if (pos_ < len_) return true;
    std::size_t from = pos_;
    if (!more(from)) return false;
    pos_ = from;
    return pos_ < len_;
}

// Passes bytes up to the next that is (space) or is not (!space) white
// space; false at the end of the input.
bool Reader::skipTo(bool space) {
    while (avail()) {
        if (space) {
            pos_ = static_cast<std::size_t>(TokenEnd(buf_.data() + pos_, buf_.data() + len_) -
                                            buf_.data());
            if (pos_ < len_) return true;
        } else {
            while (pos_ < len_ && IsSpace(buf_[pos_])) ++pos_;
            if (pos_ < len_) return true;
        }
    }
    return false;
}

// Reads through a keyword's words to its $end, keeping none of them: from
// the keyword at pos_ to after the $end. False when the input ends first.
bool Reader::skipToEnd() {
    if (!skipTo(true)) return false;  // the keyword
    constexpr std::string_view kEnd = "$end";
    for (;;) {
        if (!skipTo(false)) return false;
        std::size_t n = 0;
        while (n <= kEnd.size() && avail() && !IsSpace(buf_[pos_])) {
            if (n == kEnd.size() || buf_[pos_] != kEnd[n]) break;
            ++n;
            ++pos_;
        }
        if (n == kEnd.size() && (!avail() || IsSpace(buf_[pos_]))) return true;
        if (!skipTo(true)) return false;
    }
}

// A value change, time or keyword longer than an item is held (its first
// kMaxItem bytes in hand from start): the bits of a vector and the words of a
// comment are read through; a time, a keyword or an identifier code of that
// length is none of the dump's (every watched code is shorter, being part of
// a declaration that was held).
Item Reader::longChange(std::size_t start) {
    keepStop(start);
    pos_ = start;
    const char c = buf_[start];
    switch (c) {
        case '$': {
            std::size_t e = start;
            while (e < len_ && !IsSpace(buf_[e])) ++e;
            if (e < len_ && text(start, e) == "$comment")
                return skipToEnd() ? Item::Done : Item::Bad;
            return Item::Bad;
        }
        case '0':
        case '1':
        case 'x':
        case 'X':
        case 'z':
        case 'Z':
            skipTo(true);  // no watched signal's
            return Item::Done;
        case 'b':
        case 'B':
        case 'r':
        case 'R':
        case 's':
        case 'S': {
            Bits bits;
            bool valid = true;
            std::uint64_t count = 0;
            ++pos_;
            while (avail() && !IsSpace(buf_[pos_])) {
                const char b = buf_[pos_++];
                valid = valid && IsBit(b);
                bits.add(b);
                ++count;
            }
            if (!skipTo(false)) return Item::Bad;  // no identifier code
            std::string id;
            while (avail() && !IsSpace(buf_[pos_])) {
                if (id.size() <= longestId_) id += buf_[pos_];
                ++pos_;
            }
            if ((c == 'b' || c == 'B') && watchedFirst_[static_cast<unsigned char>(id[0])]) {
                if (count == 0 || !valid) return Item::Bad;
                if (id.size() <= longestId_) set(id, bits.value);
            }
            return Item::Done;
        }
        default: return Item::Bad;
    }
}

// The stop at the item at at, kept aside (an item read through is no longer
// in hand when it turns out to be none).
void Reader::keepStop(std::size_t at) {
    while (at < len_ && IsSpace(buf_[at])) ++at;
    kept_.stopped = true;
    kept_.offset = offsetOf(at);
    std::size_t n = 0;
    while (at + n < len_ && n < TraceStop::kExcerpt && !IsSpace(buf_[at + n])) ++n;
    kept_.excerpt.assign(buf_.data() + at, n);
}

void Reader::stopAt(std::size_t at) {
    keepStop(at);
    result_.stop = kept_;
}

// Passes white space; false at the end of the input.
bool Reader::skipSpaces(std::size_t& pos) {
    for (;;) {
        while (pos < len_ && IsSpace(buf_[pos])) ++pos;
        if (pos < len_) return true;
        if (!more(pos)) return false;
    }
}

TraceResult Reader::run() {
    std::size_t pos = 0;
    // The declarations.
    while (!declared_) {
        if (!skipSpaces(pos)) {
            if (!result_.readError)
                result_.error = "the dump ends in its declarations (no $enddefinitions)";
            return result_;
        }
        std::size_t start = pos;
        const Item k = declaration(pos);
        if (k == Item::Done) continue;
        if (!result_.error.empty()) return result_;
        if (k == Item::More && len_ - start > kMaxItem) {
            if (!longDeclaration(start)) return result_;
            pos = pos_;
            continue;
        }
        if (k == Item::More && more(start)) {
            pos = start;
            continue;
        }
        if (result_.readError) return result_;
        std::size_t at = start;
        if (k == Item::More) {
            result_.error = "the dump ends in its declarations (no $enddefinitions)";
        } else {
            // The item's first bytes, also those not yet read.
            std::size_t n = 0;
            for (;;) {
                while (at + n < len_ && n < 40 && !IsSpace(buf_[at + n])) ++n;
                if (n == 40 || at + n < len_ || !more(at)) break;
            }
            result_.error = "the trace is not a value change dump: " +
                            vesk::util::CString(std::string_view(buf_.data() + at, n)) +
                            " at byte " + std::to_string(offsetOf(at)) + " is no declaration";
        }
        return result_;
    }
    if (!resolve()) return result_;
    // The value changes.
    for (;;) {
        while (pos < len_ && IsSpace(buf_[pos])) ++pos;
        if (pos == len_ && !skipSpaces(pos)) {
            if (result_.readError) return result_;
            break;  // the end, between items
        }
        std::size_t start = pos;
        Item k = change(pos);
        if (k == Item::Done) continue;
        if (k == Item::More && len_ - start > kMaxItem) {
            k = longChange(start);
            if (result_.readError) return result_;
            pos = pos_;
            if (k == Item::Done) continue;
            result_.stop = kept_;
            break;
        }
        if (k == Item::More) {
            if (more(start)) {
                pos = start;
                continue;
            }
            if (result_.readError) return result_;
            break;
        }
        if (!result_.error.empty()) return result_;
        stopAt(start);
        break;
    }
    step();  // the last time step ends with the dump (or where it stopped)
    return result_;
}

}  // namespace

TraceResult CountVcd(int fd, Tally& pcoccur, const VcdSignals& signals, std::size_t block, SampleSink* sink) {
    Reader reader(fd, pcoccur, signals, block, sink);
    return reader.run();
}
