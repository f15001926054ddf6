// Fuzz target: the language server's messages, framing and handling, with
// the assembler behind them, on one thread (Server::serveInline).
//
// Input: a first byte that chooses the form of the rest.
//   - Even: the bytes as the client sends them, framing and all.
//   - Odd: message bodies separated by NUL bytes; each is framed as a client
//     frames it, and the conversation ends with "shutdown" and "exit". A
//     body that starts with byte 2, 3 or 4 goes out (without that byte)
//     after its length and one broken header line: a line without a colon,
//     a second Content-Length that differs, a line longer than the server
//     keeps. That frame is refused and never answered under its id; the
//     frames after it are.
// Both start with an "initialize" request (id 0) whose root is an empty
// scratch directory. The conversation goes to the server through an
// in-memory file; its answers come back through another. Checked after each
// conversation:
//   - the server ends with status 0 or 1, and 0 when the odd form's closing
//     "shutdown" and "exit" were the first to reach it;
//   - everything it wrote is a sequence of frames, each "Content-Length: N"
//     and a blank line before a body of exactly N bytes, and each body a JSON
//     object with "jsonrpc": "2.0";
//   - a response has a result or an error, not both; in the odd form each
//     request (before an "exit") is answered exactly once under its id, and
//     nothing else is answered but with a null id;
//   - published diagnostics name a document and give ranges that start
//     before they end.

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "jsonrpc.h"
#include "server.h"

namespace {

using veskls::json;

std::string Frame(std::string_view body) {
    std::string f = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    f += body;
    return f;
}

const std::string& InitializeFrame() {
    static const std::string f = Frame(
        json{{"jsonrpc", "2.0"},
             {"id", 0},
             {"method", "initialize"},
             {"params",
              {{"rootUri", veskls::PathToUri(fuzz::ScratchDir())},
               {"capabilities",
                {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}}},
               {"initializationOptions", {{"debounceMs", 0}}}}}}
            .dump());
    return f;
}

// The responses a conversation of framed bodies must get: the number of
// requests under each id (as JSON text), up to the first "exit".
struct Expected {
    std::map<std::string, int> requests;
    bool exitsAtEnd = true;  // no "exit" or "shutdown" before the closing ones
};

bool IsValidId(const json& id) { return id.is_string() || id.is_number_integer(); }

bool HoldsLengthField(std::string_view text) {
    constexpr std::string_view kField = "content-length";
    for (std::size_t i = 0; i + kField.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < kField.size() &&
               std::tolower(static_cast<unsigned char>(text[i + k])) == kField[k])
            ++k;
        if (k == kField.size()) return true;
    }
    return false;
}

// What the checks need of one message, read without building it: whether it
// is an object, and the members at its top level that the protocol looks at
// ("jsonrpc", "id", "method", "result", "error", and the code and message of
// an error). Where a name repeats, the last member counts, as when the
// message is parsed whole. A member's value is kept when it is a scalar; a
// structure is kept as an empty one of its kind.
class Shape : public nlohmann::json_sax<json> {
  public:
    enum Member { kJsonrpc, kId, kMethod, kResult, kError, kCode, kMessage, kMembers, kNone = kMembers };

    // False when the text is no JSON.
    bool read(std::string_view text) { return json::sax_parse(text, this); }

    bool object() const { return object_; }
    bool has(Member m) const { return has_[m]; }
    const json& operator[](Member m) const { return value_[m]; }

    bool null() override { return scalar(json(nullptr)); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
    bool string(string_t& v) override { return pending_ == kNone ? next() : scalar(json(std::move(v))); }
    bool binary(binary_t&) override { return scalar(json(nullptr)); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        pending_ = kNone;
        if (depth_ == 1) {
            static const char* const kTop[] = {"jsonrpc", "id", "method", "result", "error"};
            for (int m = kJsonrpc; m <= kError; ++m)
                if (k == kTop[m]) pending_ = static_cast<Member>(m);
        } else if (depth_ == 2 && inError_) {
            if (k == "code") pending_ = kCode;
            if (k == "message") pending_ = kMessage;
        }
        if (pending_ != kNone) {
            has_[pending_] = true;
            value_[pending_] = json();
        }
        if (pending_ == kError) has_[kCode] = has_[kMessage] = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    bool next() {
        pending_ = kNone;
        return true;
    }
    bool scalar(json v) {
        if (pending_ != kNone) value_[pending_] = std::move(v);
        return next();
    }
    bool open(json empty) {
        if (depth_ == 0) object_ = empty.is_object();
        if (pending_ == kError) inError_ = empty.is_object();
        scalar(std::move(empty));
        ++depth_;
        return true;
    }
    bool close() {
        if (--depth_ == 1) inError_ = false;
        return true;
    }

    int depth_ = 0;
    bool object_ = false, inError_ = false;
    Member pending_ = kNone;
    bool has_[kMembers] = {};
    json value_[kMembers];
};

void Expect(std::string_view body, Expected& e, bool& exited) {
    if (exited) return;
    Shape m;
    if (!m.read(body) || !m.object()) return;  // answered with a null id
    const bool named = m.has(Shape::kMethod) && m[Shape::kMethod].is_string();
    const std::string method = named ? m[Shape::kMethod].get<std::string>() : "";
    if (!m.has(Shape::kId)) {
        if (method == "exit") {
            exited = true;
            e.exitsAtEnd = false;
        }
        return;
    }
    // A cancellation is never answered, whatever it carries; an id of
    // another type is answered with a null id; a message without a method
    // is a response of the client's (not answered) unless it is nothing.
    if (method == "$/cancelRequest" || !IsValidId(m[Shape::kId])) return;
    if (!m.has(Shape::kMethod) && (m.has(Shape::kResult) || m.has(Shape::kError))) return;
    if (method == "shutdown") e.exitsAtEnd = false;
    ++e.requests[m[Shape::kId].dump()];
}

// One message of the server's output: its text and its shape.
struct Sent {
    std::string_view body;
    Shape shape;
};

// The server's output: frames of JSON objects.
std::vector<Sent> ReadFrames(std::string_view out) {
    std::vector<Sent> messages;
    std::size_t pos = 0;
    constexpr std::string_view kHead = "Content-Length: ";
    while (pos < out.size()) {
        if (out.substr(pos, kHead.size()) != kHead) fuzz::Fail("output frame without its header", out.substr(pos));
        pos += kHead.size();
        std::size_t end = out.find("\r\n\r\n", pos);
        if (end == std::string_view::npos) fuzz::Fail("output header without its end", out.substr(pos));
        std::size_t n = 0;
        for (std::size_t i = pos; i < end; ++i) {
            if (out[i] < '0' || out[i] > '9') fuzz::Fail("output length that is no number", out.substr(pos));
            n = n * 10 + static_cast<std::size_t>(out[i] - '0');
        }
        pos = end + 4;
        if (n > out.size() - pos) fuzz::Fail("output body shorter than its length", out.substr(pos));
        Sent& m = messages.emplace_back();
        m.body = out.substr(pos, n);
        if (!m.shape.read(m.body) || !m.shape.object()) fuzz::Fail("output body that is no JSON object", m.body);
        if (m.shape[Shape::kJsonrpc] != "2.0") fuzz::Fail("output without \"jsonrpc\": \"2.0\"", m.body);
        pos += n;
    }
    return messages;
}

void CheckRange(const json& r, std::string_view shown) {
    auto at = [&](const char* key, const json& p) {
        if (!p.is_object() || !p.contains("line") || !p.contains("character") ||
            !p["line"].is_number_integer() || !p["character"].is_number_integer() ||
            p["line"].get<long long>() < 0 || p["character"].get<long long>() < 0)
            fuzz::Fail(key, shown);
        return std::pair{p["line"].get<long long>(), p["character"].get<long long>()};
    };
    if (!r.is_object() || !r.contains("start") || !r.contains("end")) fuzz::Fail("a diagnostic without a range", shown);
    if (at("a range's start", r["start"]) > at("a range's end", r["end"])) fuzz::Fail("a range that ends before it starts", shown);
}

void CheckMessages(const std::vector<Sent>& messages, const Expected* expected) {
    std::map<std::string, int> answered;
    for (const Sent& sent : messages) {
        const Shape& m = sent.shape;
        const std::string_view shown = sent.body;
        if (m.has(Shape::kMethod)) {
            if (!m[Shape::kMethod].is_string()) fuzz::Fail("a message of the server with a method that is no string", shown);
            if (m[Shape::kMethod] == "textDocument/publishDiagnostics") {
                const json whole = json::parse(sent.body);
                const json& p = whole.at("params");
                if (!p.contains("uri") || !p["uri"].is_string() || !p.contains("diagnostics") ||
                    !p["diagnostics"].is_array())
                    fuzz::Fail("diagnostics without a document or a list", shown);
                for (const json& d : p["diagnostics"]) CheckRange(d.at("range"), shown);
            }
            continue;
        }
        if (!m.has(Shape::kId)) fuzz::Fail("a response without an id", shown);
        if (m.has(Shape::kResult) == m.has(Shape::kError)) fuzz::Fail("a response needs a result or an error, not both", shown);
        if (m.has(Shape::kError) &&
            (!m[Shape::kError].is_object() || !m.has(Shape::kCode) || !m[Shape::kCode].is_number_integer() ||
             !m.has(Shape::kMessage) || !m[Shape::kMessage].is_string()))
            fuzz::Fail("an error without a code and a message", shown);
        if (!m[Shape::kId].is_null()) ++answered[m[Shape::kId].dump()];
    }
    if (!expected) return;
    for (const auto& [id, n] : answered) {
        auto it = expected->requests.find(id);
        if (it == expected->requests.end() || it->second < n) fuzz::Fail("an answer to no request", id);
    }
    for (const auto& [id, n] : expected->requests) {
        auto it = answered.find(id);
        if (it == answered.end() || it->second != n) fuzz::Fail("a request not answered once", id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::Initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool bodies = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string conversation = InitializeFrame();
    Expected expected;
    expected.requests["0"] = 1;
    if (bodies) {
        bool exited = false;
        std::size_t pos = 0;
        for (;;) {
            std::size_t end = rest.find('\0', pos);
            std::string_view body = rest.substr(pos, end == std::string_view::npos ? end : end - pos);
            if (!body.empty() && body[0] >= 2 && body[0] <= 4) {
                int shape = body[0];
                body.remove_prefix(1);
                // Where the lengths differ, reading goes on at the next
                // "Content-Length": the body must hold none.
                if (shape == 3 && HoldsLengthField(body)) shape = 2;
                const std::size_t n = body.size();
                constexpr std::size_t kLong = veskls::FrameReader::kMaxHeaderLine;
                conversation += "Content-Length: " + std::to_string(n) + "\r\n";
                if (shape == 2) conversation += "no colon\r\n";
                if (shape == 3) conversation += "Content-Length: " + std::to_string(n + 1) + "\r\n";
                if (shape == 4) conversation += "X-Padding: " + std::string(kLong, 'x') + "\r\n";
                conversation += "\r\n";
                conversation += body;
            } else {
                conversation += Frame(body);
                Expect(body, expected, exited);
            }
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
        const std::string closing[] = {R"({"jsonrpc":"2.0","id":"fuzz-shutdown","method":"shutdown"})",
                                       R"({"jsonrpc":"2.0","method":"exit"})"};
        for (const std::string& c : closing) {
            conversation += Frame(c);
            Expect(c, expected, exited);
        }
    } else {
        conversation += rest;
    }

    static fuzz::MemFile in("ls-in"), out("ls-out");
    in.set(conversation);
    out.rewind();
    int status;
    {
        fuzz::StderrCapture capture;  // what the server tells its log
        veskls::Server server(in.fd(), out.fd());
        status = server.serveInline();
    }
    if (status != 0 && status != 1) fuzz::Fail("status other than 0 or 1", std::to_string(status));
    if (bodies && expected.exitsAtEnd && status != 0) fuzz::Fail("shutdown and exit did not end with status 0");
    const std::string answer = out.content();
    CheckMessages(ReadFrames(answer), bodies ? &expected : nullptr);
    return 0;
}
