#include "jsonrpc.h"

#include <errno.h>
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
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buf_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

FrameReader::Result FrameReader::next(std::string* body) {
    // The header: lines up to an empty one. A line ends in CR LF; a bare LF
    // is taken too.
    long long length = -1;
    bool lengthBad = false;
    bool sawHeader = false;
    for (;;) {
        std::size_t nl;
        while ((nl = buf_.find('\n', pos_)) == std::string::npos) {
            // A header line of unbounded length is not read into memory.
            if (buf_.size() - pos_ > 8192) {
                pos_ = buf_.size();
                lengthBad = true;
                sawHeader = true;
            }
            if (!fill()) return Result::End;
        }
        std::string_view line(buf_.data() + pos_, nl - pos_);
        pos_ = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            if (!sawHeader) continue;  // blank lines between frames
            break;
        }
        sawHeader = true;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            lengthBad = true;
            continue;
        }
        if (Lower(Trim(line.substr(0, colon))) == "content-length") {
            std::string_view v = Trim(line.substr(colon + 1));
            long long n = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || p != v.data() + v.size() || n < 0)
                lengthBad = true;
            else
                length = n;
        }
    }
    if (lengthBad || length < 0) {
        *body = length < 0 && !lengthBad ? "a header without Content-Length"
                                         : "a header that cannot be read";
        return Result::BadFrame;
    }
    std::size_t n = static_cast<std::size_t>(length);
    if (n > kMaxBody) {
        // Skipped as it arrives: memory stays bounded.
        std::size_t left = n;
        for (;;) {
            std::size_t have = std::min(left, buf_.size() - pos_);
            pos_ += have;
            left -= have;
            if (left == 0) break;
            if (!fill()) return Result::End;
        }
        *body = "a message larger than " + std::to_string(kMaxBody) + " bytes";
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
