#include "jsonrpc.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace veskls {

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
