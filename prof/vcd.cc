#include "vcd.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "report.h"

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
    Item token(std::size_t& pos, std::size_t& start, std::size_t& end);
    std::string_view text(std::size_t start, std::size_t end) const { return {buf_.data() + start, end - start}; }
    std::uint64_t offsetOf(std::size_t at) const { return base_ + at; }

    Item declaration(std::size_t& pos);
    bool resolve();
    bool find(const std::string& given, const char* option, bool oneBit, std::string& id);
    Item change(std::size_t& pos);
    void set(std::string_view id, std::string_view bits);
    void step();
    void stopAt(std::size_t at);

    int fd_;
    Tally& pcoccur_;
    const VcdSignals& signals_;
    std::vector<char> buf_;
    std::size_t len_ = 0;      // bytes in hand
    std::uint64_t base_ = 0;   // the input offset of buf_[0]
    bool eof_ = false;
    TraceResult result_;
    SampleSink* sink_;        // also takes the samples in order, with their times
    std::uint64_t time_ = 0;  // of the time step in hand

    std::vector<std::string> scopes_;
    std::vector<Var> vars_;
    bool declared_ = false;  // $enddefinitions read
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

Item Reader::token(std::size_t& pos, std::size_t& start, std::size_t& end) {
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
    for (;;) {
        std::size_t fs, fe;
        if (Item k = token(pos, fs, fe); k != Item::Done) return k;
        if (text(fs, fe) == "$end") break;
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
        if (width.empty() || width.size() > 9 || width.find_first_not_of("0123456789") != std::string_view::npos)
            return Item::Bad;
        v.width = std::stoul(std::string(width));
        v.id = fields[2];
        v.leaf = fields[3].substr(0, fields[3].find('['));  // "pc[15:0]" is pc
        for (const std::string& scope : scopes_) v.name += scope + ".";
        v.name += v.leaf;
        vars_.push_back(std::move(v));
    } else if (keyword == "$enddefinitions") {
        declared_ = true;
    }
    return Item::Done;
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
    for (const std::string* id : {&pcId_, &clockId_, &enableId_})
        if (!id->empty()) watchedFirst_[static_cast<unsigned char>((*id)[0])] = true;
    return true;
}

// The value of bits (0, 1, x, z in either case; a scalar is one of them).
// A vector narrower than its signal is extended by its first bit's kind:
// only x and z make it unknown, so the value is that of the bits given.
void SetValue(Value& w, std::string_view bits) {
    std::uint32_t v = 0;
    for (const char c : bits) {
        if (c == '0' || c == '1') {
            v = std::min<std::uint32_t>(v * 2 + static_cast<std::uint32_t>(c - '0'), kOutside);
        } else {
            w.known = false;
            return;
        }
    }
    w.known = true;
    w.value = v;
}

void Reader::set(std::string_view id, std::string_view bits) {
    if (id == pcId_) SetValue(pc_, bits);
    if (id == clockId_) SetValue(clock_, bits);
    if (gated_ && id == enableId_) SetValue(enable_, bits);
}

// The end of a time step: a rising edge samples what was held before it.
void Reader::step() {
    const bool rising = clockHeld_.known && clockHeld_.value == 0 && clock_.known && clock_.value == 1;
    if (rising && (!gated_ || (enableHeld_.known && enableHeld_.value == 1))) {
        if (pcHeld_.known) {
            ++pcoccur_[pcHeld_.value];
            if (sink_ && pcHeld_.value < kAddresses) sink_->takeAt(pcHeld_.value, time_);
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
            for (std::size_t i = s + 1; i < e; ++i)
                if (buf_[i] < '0' || buf_[i] > '9') return Item::Bad;
            step();
            time_ = 0;
            for (std::size_t i = s + 1; i < e; ++i)
                time_ = time_ > (UINT64_MAX - 9) / 10 ? UINT64_MAX : time_ * 10 + static_cast<std::uint64_t>(buf_[i] - '0');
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
                    if (b != '0' && b != '1' && b != 'x' && b != 'X' && b != 'z' && b != 'Z')
                        return Item::Bad;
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

void Reader::stopAt(std::size_t at) {
    while (at < len_ && IsSpace(buf_[at])) ++at;
    result_.stop.stopped = true;
    result_.stop.offset = offsetOf(at);
    std::size_t n = 0;
    while (at + n < len_ && n < TraceStop::kExcerpt && !IsSpace(buf_[at + n])) ++n;
    result_.stop.excerpt.assign(buf_.data() + at, n);
}

TraceResult Reader::run() {
    std::size_t pos = 0;
    bool inHand = more(pos);
    // The declarations.
    while (!declared_) {
        std::size_t start = pos;
        const Item k = inHand ? declaration(pos) : Item::More;
        if (k == Item::Done) continue;
        if (k == Item::More && (inHand = more(start))) {
            pos = start;
            continue;
        }
        if (result_.readError) return result_;
        std::size_t at = start;
        while (at < len_ && IsSpace(buf_[at])) ++at;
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
                            Quoted(std::string(buf_.data() + at, n)) + " at byte " +
                            std::to_string(offsetOf(at)) + " is no declaration";
        }
        return result_;
    }
    if (!resolve()) return result_;
    // The value changes.
    for (;;) {
        std::size_t start = pos;
        const Item k = change(pos);
        if (k == Item::Done) continue;
        if (k == Item::More) {
            if (more(start)) {
                pos = start;
                continue;
            }
            if (result_.readError) return result_;
            break;  // the end, between items
        }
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
