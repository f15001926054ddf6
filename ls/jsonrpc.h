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

// Reads framed messages. A frame whose header or body is broken is reported
// as such and the reader goes on with the next frame.
class FrameReader {
public:
    // A body larger than this is skipped unread (and reported).
    static constexpr std::size_t kMaxBody = std::size_t{64} << 20;

    explicit FrameReader(int fd) : fd_(fd) {}

    enum class Result { Message, BadFrame, End };
    // Result::Message: *body holds the body. Result::BadFrame: *body holds
    // what was wrong. Result::End: the input ended (or failed).
    Result next(std::string* body);

private:
    bool fill();  // reads more; false at the end
    int fd_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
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
