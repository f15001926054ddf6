// The protocol's framing: messages with a "Content-Length" header over a
// pair of file descriptors.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace veskls {

using json = nlohmann::json;

// JSON-RPC error codes.
enum ErrorCode {
    kParseError = -32700,
    kInvalidRequest = -32600,
    kMethodNotFound = -32601,
    kInvalidParams = -32602,
    kInternalError = -32603,
    kServerNotInitialized = -32002,
    kRequestFailed = -32803,
    kRequestCancelled = -32800,
};

// A message's JSON, or a discarded value where the body is not JSON, as
// json::parse gives them. A long string value (a document's text) is read
// in one pass here rather than by the library's lexer a byte at a time,
// which took most of the time a large change waited.
json ParseMessage(const std::string& body);

// Reads framed messages. A frame whose header or body is broken is reported
// as such and the reader goes on with the next frame: where the header gives
// one length, past the body it gives; where it gives none (or two that
// differ), at the next "Content-Length" field, wherever it stands.
class FrameReader {
public:
    // A body larger than this is skipped unread (and reported).
    static constexpr std::size_t kMaxBody = std::size_t{64} << 20;
    // A longer header line is not kept in memory (and the frame is refused).
    static constexpr std::size_t kMaxHeaderLine = 8192;

    explicit FrameReader(int fd) : fd_(fd) {}
    // From now on, the input counts as ended as soon as `fd` is readable (a
    // byte written, or its other end closed): the server's own end, while
    // another thread waits for input.
    void stopOn(int fd) { stopFd_ = fd; }

    enum class Result { Message, BadFrame, End };
    // Result::Message: *body holds the body. Result::BadFrame: *body holds
    // what was wrong. Result::End: the input ended (or failed).
    Result next(std::string* body);

private:
    bool fill();  // reads more; false at the end
    bool skip(std::size_t n);  // passes n bytes; false at the end
    bool resync();             // to the next "Content-Length"; false at the end
    int fd_;
    int stopFd_ = -1;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool lost_ = false;  // the last frame's end is unknown
};

// Writes framed messages; safe to call from several threads.
class FrameWriter {
public:
    explicit FrameWriter(int fd) : fd_(fd) {}
    void send(const json& message);
    bool failed() const { return failed_; }
    // From hold() on, the frames wait in memory until flush() writes them
    // at once (a caller that hands over a whole conversation).
    void hold();
    void flush();

private:
    void deliver(const std::string& bytes);  // under mutex_
    int fd_;
    std::mutex mutex_;
    bool failed_ = false;
    bool held_ = false;
    std::string pending_;
};

json Response(const json& id, json result);
json Notification(const char* method, json params);
json ErrorResponse(const json& id, int code, const std::string& message);

}  // namespace veskls
