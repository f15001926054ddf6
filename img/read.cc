// The readers of --from. Each takes its file a block at a time, a byte at a
// time, and keeps nothing but the words: no line is held whole, so a file
// with an endless line costs no memory and fails at its first wrong byte.
#include "read.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "codecs.h"

namespace img {
namespace {

constexpr size_t kBlock = 1 << 16;
// Highest address a readmemh or MIF number may name. Parsing multiplies by at most 16 before it
// compares, so 64 bits are ample.
constexpr uint64_t kMaxAddress = 0xFFFFFFFF;

std::string Show(int c) {
    char buf[16];
    if (c < 0)
        return "the end of the file";
    else if (c > 32 && c < 127)
        std::snprintf(buf, sizeof buf, "'%c'", c);
    else if (c == ' ')
        return "blank";
    else if (c == '\n')
        return "line feed";
    else
        std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
    return buf;
}

std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(v));
    return buf;
}

int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// The file, a byte at a time, with the line and column of the next byte.
class Input {
public:
    explicit Input(int fd) : fd_(fd), buffer_(new char[kBlock]) {}
    explicit Input(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}

    int peek() {
        if (pos_ == end_ && !Fill()) return -1;
        // Without the cast a byte FF would come out as -1 where char is signed and be taken for
        // the end of the file.
        return static_cast<unsigned char>(*pos_);
    }
    int get() {
        int c = peek();
        // Position and column stay put at the end, so one get() too many there does no harm; Ihex
        // relies on this when its last record has no line feed.
        if (c < 0) return c;
        ++pos_;
        // The line changes only once the feed is consumed, so an error raised while the feed is
        // still the next byte names the line it ends.
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        return c;
    }
    uint64_t line() const { return line_; }
    uint64_t column() const { return column_; }
    [[noreturn]] void Bad(const std::string& what) const { throw BadInput{line_, what}; }
    [[noreturn]] void Stray() {
        Bad(peek() < 0 ? "the file ends too early"
                       : "stray " + Show(peek()) + " in column " + std::to_string(column_));
    }

private:
    bool Fill() {
        if (fd_ < 0) return false;
        for (;;) {
            ssize_t n = read(fd_, buffer_.get(), kBlock);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw ReadFailed{errno};
            pos_ = buffer_.get();
            end_ = pos_ + n;
            // read() gives 0 at the end of the file. pos_ and end_ are then equal, so a later
            // peek() comes back here instead of reading stale bytes.
            return n > 0;
        }
    }

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    uint64_t line_ = 1, column_ = 1;
};

namespace {

// The words as they come, at any address below the limit.
class Words {
public:
    explicit Words(uint64_t limit) : limit_(limit) {}
    // line: where the word stands, for the message (0: nowhere in particular).
    void Set(uint64_t address, uint16_t w, uint64_t line) {
        // Tested before the resize, so a wild address costs an error and not memory, and address +
        // 1 below cannot wrap.
        if (address >= limit_)
            throw BadInput{line, "word address " + Hex(address) + " lies past the depth, " +
                                     std::to_string(limit_) + " words"};
        // Grows to the highest address set: address 5 after words 0 and 1 makes the size 6 and
        // puts the fill word at 2, 3 and 4. A lower address overwrites in place.
        if (address >= words_.size()) words_.resize(address + 1, image::kFillWord);
        words_[address] = w;
    }
    std::vector<uint16_t> Take() { return std::move(words_); }

private:
    uint64_t limit_;
    std::vector<uint16_t> words_;
};

// ---- readmemh: hexadecimal words between white space and comments; "@"
// and a hexadecimal number set the address of the next word.

void SkipComment(Input& in) {
    in.get();  // the '/'
    if (in.peek() == '/') {
        while (in.peek() >= 0 && in.peek() != '\n') in.get();
    } else if (in.peek() == '*') {
        // Kept because the scan may run to the end of the file, far from the opening that the
        // message has to name.
        uint64_t start = in.line();
        in.get();
        for (int last = 0;;) {
            int c = in.get();
            if (c < 0) throw BadInput{start, "the comment that starts here is not closed"};
            if (last == '*' && c == '/') break;
            last = c;
        }
    } else {
        in.Bad("stray '/' in column " + std::to_string(in.column() - 1));
    }
}

// A hexadecimal number ('_' between digits), at most max.
uint64_t HexNumber(Input& in, uint64_t max, const char* too_wide) {
    uint64_t value = 0;
    bool wide = false;
    // The first byte must be a digit. This refuses a leading '_', an "@" with no number behind it,
    // and any byte that Readmemh has no other use for.
    if (HexDigit(in.peek()) < 0) in.Stray();
    for (;;) {
        int c = in.peek();
        if (c == '_') {
            in.get();
            continue;
        }
        if (c == 'x' || c == 'X' || c == 'z' || c == 'Z' || c == '?')
            in.Bad("'" + std::string(1, static_cast<char>(c)) +
                   "' digits have no value in an image (column " + std::to_string(in.column()) +
                   ")");
        int d = HexDigit(c);
        if (d < 0) break;
        in.get();
        value = value * 16 + static_cast<uint64_t>(d);
        // Clamping keeps the product inside 64 bits however many digits follow: with max FFFF,
        // 12345 becomes FFFF and the next digit is added to that. The error waits until the number
        // has been read.
        if (value > max) {
            wide = true;
            value = max;  // the rest of the digits are read, not counted
        }
    }
    // A number ends at white space, a comment or the end of the file, so 12G4 is refused and 12//x
    // is not. A stray byte is reported ahead of the width.
    if (in.peek() >= 0 && !Space(in.peek()) && in.peek() != '/') in.Stray();
    if (wide) in.Bad(too_wide);
    return value;
}

// The limit is tested by Words::Set alone, so an "@" beyond it is an error only once a word
// follows.
std::vector<uint16_t> Readmemh(Input& in, uint64_t limit) {
    Words words(limit);
    uint64_t address = 0;
    for (int c; (c = in.peek()) >= 0;) {
        if (Space(c)) {
            in.get();
        } else if (c == '/') {
            SkipComment(in);
        } else if (c == '@') {
            in.get();
            address = HexNumber(in, kMaxAddress, "an address beyond FFFFFFFF");
        } else {
            uint64_t w = HexNumber(in, 0xFFFF, "a word wider than 16 bits");
            // The address moves on after each word until an "@" sets it anew: "@10 A B" puts A at
            // 10 and B at 11, in hexadecimal.
            words.Set(address++, static_cast<uint16_t>(w), in.line());
        }
    }
    return words.Take();
}

// ---- Intel HEX: one record a line. Byte addresses, or word addresses for
// ihex-word; the data of a word are its two bytes, high byte first unless
// little_endian.

std::vector<uint16_t> Ihex(Input& in, uint64_t limit, bool word_addresses, bool little_endian) {
    Words words(limit);
    uint64_t base = 0;  // of extended address records, in address units
    for (;;) {
        int c = in.peek();
        // Only the end-of-file record leaves this loop with a result, so a file cut off between
        // two records is caught here.
        if (c < 0) in.Bad("no end-of-file record");
        if (c == '\n' || c == '\r') {  // empty lines are allowed
            in.get();
            continue;
        }
        if (c != ':') in.Bad("a record starts with ':', not with " + Show(c));
        in.get();
        // The count, two address bytes, the type and the checksum make five. The largest count a
        // byte can state, 255, fills the array exactly.
        uint8_t bytes[5 + 255];
        size_t n = 0, want = 5;
        uint8_t sum = 0;
        while (n < want) {
            int hi = HexDigit(in.peek());
            if (hi < 0) {
                if (in.peek() == '\n' || in.peek() == '\r' || in.peek() < 0)
                    in.Bad("the record ends early: " + std::to_string(n) + " of its " +
                           std::to_string(want) + " bytes");
                in.Stray();
            }
            in.get();
            int lo = HexDigit(in.peek());
            if (lo < 0 && (in.peek() == '\n' || in.peek() == '\r' || in.peek() < 0))
                in.Bad("the record ends early: " + std::to_string(n) + " of its " +
                       std::to_string(want) + " bytes");
            if (lo < 0) in.Stray();
            in.get();
            bytes[n] = static_cast<uint8_t>(hi << 4 | lo);
            sum = static_cast<uint8_t>(sum + bytes[n]);
            // The first byte is the data count, so the record's full length is known only now: a
            // count of 10 hexadecimal gives 5 + 16 = 21 bytes.
            if (n++ == 0) want = 5 + bytes[0];
        }
        if (in.peek() == '\r') in.get();
        if (in.peek() >= 0 && in.peek() != '\n') in.Bad("the record goes on past its checksum");
        // The checksum makes the bytes of the whole record add up to 0 modulo 256. For 00 00 00 01
        // FE the sum is FF, so the byte needed is FE - FF, which is FF in eight bits.
        if (sum != 0)
            in.Bad("bad checksum " + Hex(bytes[n - 1]).substr(2) + "; the record needs " +
                   Hex(static_cast<uint8_t>(bytes[n - 1] - sum)).substr(2));
        size_t count = bytes[0];
        uint64_t offset = static_cast<uint64_t>(bytes[1]) << 8 | bytes[2];
        const uint8_t* data = bytes + 4;
        // Called before a case reads data, since in a shorter record those places hold the
        // checksum or nothing.
        auto need = [&](size_t k, const char* what) {
            if (count != k)
                in.Bad(std::string(what) + " record with " + std::to_string(count) +
                       " data bytes; it has " + std::to_string(k));
        };
        switch (bytes[3]) {
            case 0: {
                uint64_t at = base + offset;
                if (count % 2 != 0)
                    in.Bad("a data record of " + std::to_string(count) + " bytes: a word has two");
                if (!word_addresses && at % 2 != 0)
                    in.Bad("a data record at the odd byte address " + Hex(at) +
                           ": a word starts at an even one");
                // With base 10000 and offset 0004, in hexadecimal, byte addressing starts at word
                // 8002 and word addressing at word 10004.
                uint64_t first = word_addresses ? at : at / 2;
                for (size_t i = 0; i < count; i += 2) {
                    uint16_t w = little_endian ? static_cast<uint16_t>(data[i + 1] << 8 | data[i])
                                               : static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
                    words.Set(first + i / 2, w, in.line());
                }
                break;
            }
            case 1:
                need(0, "an end-of-file");
                // Past the line feed only white space may follow, so records appended after this
                // one are refused and not silently dropped.
                in.get();
                for (int d; (d = in.peek()) >= 0; in.get())
                    if (!Space(d)) in.Bad("text after the end-of-file record");
                return words.Take();
            case 2:
                need(2, "an extended segment address");
                // A segment counts sixteen address units: data 12 34 gives base 12340. The new
                // base replaces the former one, whichever record type set it.
                base = (static_cast<uint64_t>(data[0]) << 8 | data[1]) << 4;
                break;
            // Start addresses say where a program begins, not what the memory holds, so the length
            // is checked and the value dropped. Type 5 is treated alike.
            case 3: need(4, "a start segment address"); break;
            case 4:
                need(2, "an extended linear address");
                base = (static_cast<uint64_t>(data[0]) << 8 | data[1]) << 16;
                break;
            case 5: need(4, "a start linear address"); break;
            default: in.Bad("unknown record type " + Hex(bytes[3]).substr(2));
        }
        in.get();  // the line feed
    }
}

// ---- MIF: settings, then CONTENT BEGIN, entries "address : words;" or
// "[from..to] : words;", END;. Comments: "--" to the end of the line, or
// between two "%".

class MifTokens {
public:
    explicit MifTokens(Input& in) : in_(in) {}

    // The next token: a word of letters, digits and '_', or one of = ; : [ ]
    // "..", upper-cased; "" at the end of the file.
    const std::string& Next() {
        Skip();
        // Taken after blanks and comments are skipped, so that Bad() names the line the token
        // stands on even when reading has moved past it.
        line_ = in_.line();
        token_.clear();
        int c = in_.peek();
        if (c < 0) return token_;
        if (Word(c)) {
            while (Word(in_.peek())) {
                // Tested before a character is added: 64 pass, the 65th is an error, and an
                // endless word cannot fill the memory.
                if (token_.size() == kMaxToken)
                    in_.Bad("a word of more than " + std::to_string(kMaxToken) + " characters");
                int d = in_.get();
                token_ += static_cast<char>(d >= 'a' && d <= 'z' ? d - 'a' + 'A' : d);
            }
        } else if (c == '.') {
            // A dot is no part of a word, so "0..F" splits into 0, ".." and F without blanks
            // between them.
            in_.get();
            if (in_.peek() != '.')
                in_.Bad("stray '.' in column " + std::to_string(in_.column() - 1));
            in_.get();
            token_ = "..";
        } else if (c == '=' || c == ';' || c == ':' || c == '[' || c == ']') {
            token_ = static_cast<char>(in_.get());
        } else {
            in_.Stray();
        }
        // The reference is to token_, which the next call overwrites. A caller that needs the
        // token for longer has to copy it.
        return token_;
    }
    [[noreturn]] void Bad(const std::string& what) const { throw BadInput{line_, what}; }
    void Expect(const char* want) {
        if (Next() != want) Bad("expected '" + std::string(want) + "', not " + Shown());
    }
    std::string Shown() const {
        return token_.empty() ? "the end of the file" : "'" + token_ + "'";
    }

private:
    static constexpr size_t kMaxToken = 64;
    static bool Word(int c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_';
    }
    void Skip() {
        for (;;) {
            int c = in_.peek();
            if (Space(c)) {
                in_.get();
            } else if (c == '%') {
                uint64_t start = in_.line();
                in_.get();
                for (int d; (d = in_.get()) != '%';)
                    if (d < 0) throw BadInput{start, "the comment that starts here is not closed"};
            } else if (c == '-') {
                in_.get();
                if (in_.peek() != '-')
                    in_.Bad("stray '-' in column " + std::to_string(in_.column() - 1));
                while (in_.peek() >= 0 && in_.peek() != '\n') in_.get();
            } else {
                return;
            }
        }
    }

    Input& in_;
    std::string token_;
    uint64_t line_ = 1;
};

// A number in the given radix (2, 8, 10 or 16), at most max.
uint64_t MifNumber(const MifTokens& t, const std::string& s, unsigned radix, uint64_t max,
                   const std::string& what) {
    // Here a number is absent, not misspelt. The empty token is the end of the file, so the loop
    // over an entry's words also ends here when its ';' never comes.
    if (s.empty() || s == ";" || s == ":" || s == "=" || s == "[" || s == "]" || s == "..")
        t.Bad("expected " + what + ", not " + t.Shown());
    uint64_t v = 0;
    for (char c : s) {
        // Tokens may hold any letter or '_', so each character is tested against the radix: 8 is
        // refused in base 8, and '_' in every base.
        int d = HexDigit(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix)
            t.Bad("'" + s + "' is not " + what + " in base " + std::to_string(radix));
        v = v * radix + static_cast<unsigned>(d);
        if (v > max)
            t.Bad("'" + s + "' is " + (max == 0xFFFF ? "wider than 16 bits" : "too large"));
    }
    return v;
}

unsigned Radix(const MifTokens& t, const std::string& s) {
    if (s == "HEX") return 16;
    if (s == "BIN") return 2;
    if (s == "OCT") return 8;
    if (s == "DEC" || s == "UNS") return 10;
    t.Bad("unknown radix '" + s + "'; HEX, BIN, OCT, DEC or UNS");
}

Loaded Mif(Input& in, uint64_t limit) {
    MifTokens t(in);
    uint64_t width = 0, depth = 0;
    bool has_depth = false;
    unsigned address_radix = 16, data_radix = 16;
    for (;;) {
        std::string key = t.Next();
        if (key == "CONTENT") break;
        if (key.empty()) t.Bad("no CONTENT BEGIN");
        t.Expect("=");
        std::string value = t.Next();
        if (key == "WIDTH") {
            width = MifNumber(t, value, 10, kMaxAddress, "a number");
        } else if (key == "DEPTH") {
            // A depth is a count, so it may be one more than the highest address.
            depth = MifNumber(t, value, 10, kMaxAddress + 1, "a number");
            // A file may state a depth of 0, so the value itself cannot tell whether the setting
            // was there.
            has_depth = true;
        } else if (key == "ADDRESS_RADIX") {
            address_radix = Radix(t, value);
        } else if (key == "DATA_RADIX") {
            data_radix = Radix(t, value);
        } else {
            t.Bad("unknown setting '" + key + "'");
        }
        t.Expect(";");
    }
    if (width != 16)
        t.Bad(width == 0 ? "no WIDTH before CONTENT"
                         : "WIDTH=" + std::to_string(width) + ": the memory is 16 bits wide");
    if (!has_depth) t.Bad("no DEPTH before CONTENT");
    t.Expect("BEGIN");
    // Words go neither past the file's own DEPTH nor past the caller's limit. A DEPTH above the
    // limit is no error by itself here.
    Words words(std::min(depth, limit));
    for (;;) {
        std::string s = t.Next();
        if (s == "END") break;
        if (s.empty()) t.Bad("no END");
        uint64_t from, to;
        const bool ranged = s == "[";
        if (ranged) {
            from = MifNumber(t, t.Next(), address_radix, kMaxAddress, "an address");
            t.Expect("..");
            to = MifNumber(t, t.Next(), address_radix, kMaxAddress, "an address");
            t.Expect("]");
            // This also keeps the unsigned to - from in the loops below from wrapping.
            if (to < from) t.Bad("the range ends before it begins");
        } else {
            from = to = MifNumber(t, s, address_radix, kMaxAddress, "an address");
        }
        // The last address stands for the whole range, which is thus refused before any of its
        // words is read. For words listed after a single address, Words::Set does the test.
        if (to >= depth)
            t.Bad("word address " + Hex(to) + " lies past the depth, " + std::to_string(depth) +
                  " words");
        t.Expect(":");
        // Without a range the words go to consecutive addresses; a range,
        // even of one address, is filled with its words over and over.
        std::vector<uint16_t> pattern;
        uint64_t n = 0;
        for (std::string v; (v = t.Next()) != ";"; ++n) {
            uint16_t w = static_cast<uint16_t>(MifNumber(t, v, data_radix, 0xFFFF, "a word"));
            if (!ranged) {
                words.Set(from + n, w, in.line());
            } else {
                // n words are already taken and the range holds to - from + 1. For [4..6] the
                // fourth word arrives with n = 3, which is more than 2.
                if (n > to - from) t.Bad("more words than the range holds");
                pattern.push_back(w);
            }
        }
        if (n == 0) t.Bad("an address without a word");
        // "[4..8] : A B" becomes A B A B A. After a single address the pattern is empty and the
        // loop is skipped, which also keeps the modulo from dividing by zero.
        for (uint64_t a = 0; !pattern.empty() && a <= to - from; ++a)
            words.Set(from + a, pattern[a % pattern.size()], in.line());
    }
    t.Expect(";");
    if (!t.Next().empty()) t.Bad("text after END;");
    // depth may exceed the number of words, since addresses after the last one given are not
    // filled in.
    return {words.Take(), depth};
}

// ---- raw: two bytes a word.

std::vector<uint16_t> Raw(Input& in, uint64_t limit, bool little_endian) {
    Words words(limit);
    uint64_t address = 0;
    for (int a; (a = in.get()) >= 0; ++address) {
        int b = in.get();
        // After address whole words one more byte was read: a file of 3 bytes gives 2 * 1 + 1. The
        // line is 0 because a line feed in raw data is just a byte.
        if (b < 0)
            throw BadInput{0, std::to_string(2 * address + 1) +
                                  " bytes, an odd number: the last word has one byte"};
        uint16_t w =
            little_endian ? static_cast<uint16_t>(b << 8 | a) : static_cast<uint16_t>(a << 8 | b);
        words.Set(address, w, 0);
    }
    return words.Take();
}

// A file that describes as many words as it gives.
Loaded Whole(std::vector<uint16_t> words) {
    Loaded l;
    // Taken before the move, after which words can no longer be asked for its size.
    l.length = words.size();
    l.words = std::move(words);
    return l;
}

Loaded ReadInput(Format f, Input& in, uint64_t limit, bool little_endian) {
    const auto read = RowOf(f).read;
    // A format whose row has no reader gives no words and length 0, not an error.
    return read ? read(in, limit, little_endian) : Loaded{};
}

}  // namespace

Loaded ReadReadmemh(Input& in, uint64_t limit, bool) { return Whole(Readmemh(in, limit)); }

// Its DEPTH is checked by the caller.
Loaded ReadMif(Input& in, uint64_t limit, bool) { return Mif(in, limit); }

Loaded ReadIhex(Input& in, uint64_t limit, bool little_endian) {
    return Whole(Ihex(in, limit, false, little_endian));
}

Loaded ReadIhexWord(Input& in, uint64_t limit, bool little_endian) {
    return Whole(Ihex(in, limit, true, little_endian));
}

Loaded ReadRaw(Input& in, uint64_t limit, bool little_endian) {
    return Whole(Raw(in, limit, little_endian));
}

Loaded Read(Format f, int fd, uint64_t limit, bool little_endian) {
    Input in(fd);
    return ReadInput(f, in, limit, little_endian);
}

Loaded Read(Format f, std::string_view text, uint64_t limit, bool little_endian) {
    Input in(text);
    return ReadInput(f, in, limit, little_endian);
}

}  // namespace img
