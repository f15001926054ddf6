#include "jsonrpc.h"

#include "text.h"
#include "util/utf8.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace veskls {

namespace {

// A string value from this long on is read by ReadString.
constexpr std::size_t kLongString = 4096;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool FourHex(std::string_view s, std::size_t at, unsigned* value) {
    if (at + 4 > s.size()) return false;
    *value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int d = HexDigit(s[at + k]);
        if (d < 0) return false;
        *value = *value * 16 + static_cast<unsigned>(d);
    }
    return true;
}

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The bytes a string holds as they stand: printable ASCII but the quote
// and the backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}();

// Where the string whose opening quote stands at s[at] ends (after its
// closing quote), read only for its quotes; npos where it has none.
std::size_t StringEnd(std::string_view s, std::size_t at) {
    for (std::size_t q = at + 1;; ++q) {
        q = s.find('"', q);
        if (q == std::string_view::npos) return q;
        std::size_t backslashes = 0;
        while (q - backslashes > at + 1 && s[q - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return q + 1;
    }
}

// The bytes of an eight-byte word that a string cannot hold as they
// stand (a control character, a byte of 0x80 or more, a quote, a
// backslash): the lowest one flagged is the first such byte.
std::uint64_t SpecialBytes(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    const std::uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
    return ((x - kOnes * 0x20) & ~x & kHighs) | (x & kHighs) | ((quote - kOnes) & ~quote & kHighs) |
           ((backslash - kOnes) & ~backslash & kHighs);
}

// The value of the string whose opening quote stands at s[at], which ends
// before `end`. False where the text is anything the library might read
// differently (then the library reads it).
bool ReadString(std::string_view s, std::size_t at, std::size_t end, std::string* out) {
    std::size_t i = at + 1;
    const std::size_t last = end - 1;  // the closing quote
    // The value is never longer than its text.
    const std::size_t start = out->size();
    out->resize(start + (last - i));
    char* w = out->data() + start;
    const char* text = s.data();
    while (i < last) {
        // Plain bytes, eight at a time while they last.
        while (i + 8 <= last) {
            std::uint64_t x;
            std::memcpy(&x, text + i, 8);
            const std::uint64_t special = SpecialBytes(x);
            if (special) {
                const std::size_t n = static_cast<std::size_t>(std::countr_zero(special)) / 8;
                std::memcpy(w, text + i, n);
                w += n;
                i += n;
                break;
            }
            std::memcpy(w, text + i, 8);
            w += 8;
            i += 8;
        }
        while (i < last && kPlain[static_cast<unsigned char>(text[i])]) *w++ = text[i++];
        if (i == last) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"') return false;
        if (c >= 0x80) {
            const std::size_t n = vesk::util::Utf8SequenceLength(s, i);
            if (n == 0 || i + n > last) return false;
            std::memcpy(w, text + i, n);
            w += n;
            i += n;
            continue;
        }
        // A backslash.
        if (i + 1 >= last) return false;
        char simple = 0;
        switch (text[i + 1]) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: return false;
        }
        if (simple) {
            *w++ = simple;
            i += 2;
            continue;
        }
        unsigned cp;
        if (!FourHex(s, i + 2, &cp)) return false;
        i += 6;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (i + 1 >= last || s[i] != '\\' || s[i + 1] != 'u' || !FourHex(s, i + 2, &low) ||
                low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
        if (i > last) return false;
        std::string utf8;
        AppendUtf8(utf8, cp);
        std::memcpy(w, utf8.data(), utf8.size());
        w += utf8.size();
    }
    out->resize(static_cast<std::size_t>(w - out->data()));
    return true;
}

// A long string value of the body and where it goes in the parsed value.
struct LongString {
    struct Step {
        bool key;
        std::string name;
        std::size_t index;
    };
    std::vector<Step> path;
    std::size_t from, to;  // its text in the body, quotes included
    std::string value;
};

// The long string values of the body, each with its path; false where the
// body holds anything that makes this unsafe (the library then reads all).
bool FindLongStrings(std::string_view s, std::vector<LongString>* found) {
    struct Frame {
        bool object;
        bool expectKey;
        std::string key;
        std::size_t index;
        std::vector<std::string> keys;  // an object's, to refuse a key given twice
    };
    std::vector<Frame> stack;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '{' || c == '[') {
            stack.push_back({c == '{', c == '{', {}, 0, {}});
            ++i;
        } else if (c == '}' || c == ']') {
            if (stack.empty()) return false;
            stack.pop_back();
            ++i;
        } else if (c == ',') {
            if (stack.empty()) return false;
            if (stack.back().object)
                stack.back().expectKey = true;
            else
                ++stack.back().index;
            ++i;
        } else if (c == ':') {
            if (stack.empty() || !stack.back().object) return false;
            stack.back().expectKey = false;
            ++i;
        } else if (c == '"') {
            const std::size_t end = StringEnd(s, i);
            if (end == std::string_view::npos) return false;
            const bool key = !stack.empty() && stack.back().object && stack.back().expectKey;
            if (key) {
                std::string name;
                if (!ReadString(s, i, end, &name)) return false;
                Frame& f = stack.back();
                for (const std::string& k : f.keys)
                    if (k == name) return false;
                f.keys.push_back(name);
                f.key = std::move(name);
            } else if (end - i >= kLongString) {
                // A short string is left to the library.
                LongString l;
                for (const Frame& f : stack) l.path.push_back({f.object, f.key, f.index});
                l.from = i;
                l.to = end;
                l.value.reserve(end - i);
                if (!ReadString(s, i, end, &l.value)) return false;
                found->push_back(std::move(l));
            }
            i = end;
        } else {
            ++i;  // blanks, numbers, true, false, null: the library checks them
        }
    }
    return true;
}

}  // namespace

json ParseMessage(const std::string& body) {
    std::vector<LongString> strings;
    if (body.size() < kLongString || !FindLongStrings(body, &strings) || strings.empty())
        return json::parse(body, nullptr, false);
    // The body with each long string empty, then each put in its place.
    std::string rest;
    rest.reserve(body.size() / 8);
    std::size_t at = 0;
    for (const LongString& l : strings) {
        rest.append(body, at, l.from - at);
        rest += "\"\"";
        at = l.to;
    }
    rest.append(body, at, std::string::npos);
    json message = json::parse(rest, nullptr, false);
    if (message.is_discarded()) return message;
    for (LongString& l : strings) {
        json* v = &message;
        for (const LongString::Step& step : l.path) {
            if (step.key ? !v->is_object() : !v->is_array())
                return json::parse(body, nullptr, false);
            if (step.key) {
                auto it = v->find(step.name);
                if (it == v->end()) return json::parse(body, nullptr, false);
                v = &*it;
            } else {
                if (step.index >= v->size()) return json::parse(body, nullptr, false);
                v = &(*v)[step.index];
            }
        }
        if (!v->is_string() || !v->get_ref<const std::string&>().empty())
            return json::parse(body, nullptr, false);
        *v = std::move(l.value);
    }
    return message;
}

bool FrameReader::fill() {
    if (eof_) return false;
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    } else if (pos_ > (std::size_t{1} << 20)) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    char chunk[65536];
    for (;;) {
        if (stopFd_ >= 0) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents != 0) break;
        }
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buf_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    eof_ = true;
    return false;
}

bool FrameReader::skip(std::size_t n) {
    // As it arrives: memory stays bounded.
    for (;;) {
        std::size_t have = std::min(n, buf_.size() - pos_);
        pos_ += have;
        n -= have;
        if (n == 0) return true;
        if (!fill()) return false;
    }
}

namespace {

char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerChar(c);
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

constexpr std::string_view kLengthField = "content-length";

}  // namespace

bool FrameReader::resync() {
    const std::size_t n = kLengthField.size();
    for (;;) {
        for (std::size_t i = pos_; i + n <= buf_.size(); ++i) {
            if (LowerChar(buf_[i]) != 'c') continue;
            std::size_t k = 1;
            while (k < n && LowerChar(buf_[i + k]) == kLengthField[k]) ++k;
            if (k == n) {
                pos_ = i;
                lost_ = false;
                return true;
            }
        }
        // The field's name may be cut by the end of what was read.
        if (buf_.size() - pos_ >= n) pos_ = buf_.size() - (n - 1);
        if (!fill()) return false;
    }
}

FrameReader::Result FrameReader::next(std::string* body) {
    if (lost_ && !resync()) return Result::End;
    // The header: lines up to an empty one. A line ends in CR LF; a bare LF
    // is taken too.
    long long length = -1;   // the first valid Content-Length
    int lengths = 0;         // Content-Length fields
    bool lengthBad = false;  // one that is no length, or two that differ
    bool lineBad = false;    // a line that is no field, or one too long
    bool sawHeader = false;
    bool cut = false;  // the rest of a line too long to keep is passed over
    for (;;) {
        std::size_t nl;
        while ((nl = buf_.find('\n', pos_)) == std::string::npos) {
            if (buf_.size() - pos_ > kMaxHeaderLine) {
                pos_ = buf_.size();
                lineBad = cut = sawHeader = true;
            }
            if (!fill()) return Result::End;
        }
        std::string_view line(buf_.data() + pos_, nl - pos_);
        pos_ = nl + 1;
        if (cut || line.size() > kMaxHeaderLine) {
            // A line too long is refused whole, however it arrived.
            lineBad = sawHeader = true;
            cut = false;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            if (!sawHeader) continue;  // blank lines between frames
            break;
        }
        sawHeader = true;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            lineBad = true;
            continue;
        }
        if (Lower(Trim(line.substr(0, colon))) != kLengthField) continue;
        ++lengths;
        std::string_view v = Trim(line.substr(colon + 1));
        long long n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || p != v.data() + v.size() || n < 0 || (length >= 0 && n != length))
            lengthBad = true;
        else
            length = n;
    }
    if (lengths == 0 || lengthBad) {
        // Where the frame ends is unknown.
        lost_ = true;
        *body = lengths == 0 && !lineBad ? "a header without Content-Length"
                                         : "a header that cannot be read";
        return Result::BadFrame;
    }
    std::size_t n = static_cast<std::size_t>(length);
    if (lineBad || lengths > 1 || n > kMaxBody) {
        // The length is known: the body is passed over unread.
        if (!skip(n)) return Result::End;
        *body = n > kMaxBody ? "a message larger than " + std::to_string(kMaxBody) + " bytes"
                             : "a header that cannot be read";
        return Result::BadFrame;
    }
    while (buf_.size() - pos_ < n)
        if (!fill()) return Result::End;
    body->assign(buf_, pos_, n);
    pos_ += n;
    return Result::Message;
}

void FrameWriter::send(const json& message) {
    std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_) {
        pending_ += head;
        pending_ += body;
        return;
    }
    deliver(head + body);
}

void FrameWriter::hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void FrameWriter::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    deliver(pending_);
    pending_.clear();
}

void FrameWriter::deliver(const std::string& bytes) {
    if (failed_) return;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t w = ::write(fd_, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            failed_ = true;
            return;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

// Messages are built member by member: an initializer list copies every
// value it holds, and these are built for every message the server sends.
namespace {

json Envelope() {
    json m = json::object();
    m["jsonrpc"] = "2.0";
    return m;
}

}  // namespace

json Response(const json& id, json result) {
    json m = Envelope();
    m["id"] = id;
    m["result"] = std::move(result);
    return m;
}

json Notification(const char* method, json params) {
    json m = Envelope();
    m["method"] = method;
    m["params"] = std::move(params);
    return m;
}

json ErrorResponse(const json& id, int code, const std::string& message) {
    json error = json::object();
    error["code"] = code;
    error["message"] = message;
    json m = Envelope();
    m["id"] = id;
    m["error"] = std::move(error);
    return m;
}

}  // namespace veskls
