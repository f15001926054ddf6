// Fuzz target: the language server's messages, framing and handling, with
// the assembler behind them, on one thread (Server::serveInline).
//
// Input: a first byte that chooses the form of the rest.
//   - Even: the bytes as the client sends them, framing and all.
//   - Odd: message bodies separated by NUL bytes; each is framed as a client
//     frames it, and the conversation ends with "shutdown" and "exit".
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

void Expect(std::string_view body, Expected& e, bool& exited) {
    if (exited) return;
    json m = json::parse(body, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return;  // answered with a null id
    const bool named = m.contains("method") && m["method"].is_string();
    const std::string method = named ? m["method"].get<std::string>() : "";
    if (!m.contains("id")) {
        if (method == "exit") {
            exited = true;
            e.exitsAtEnd = false;
        }
        return;
    }
    // A cancellation is never answered, whatever it carries; an id of
    // another type is answered with a null id; a message without a method
    // is a response of the client's (not answered) unless it is nothing.
    if (method == "$/cancelRequest" || !IsValidId(m["id"])) return;
    if (!m.contains("method") && (m.contains("result") || m.contains("error"))) return;
    if (method == "shutdown") e.exitsAtEnd = false;
    ++e.requests[m["id"].dump()];
}

// The server's output: frames of JSON objects. Returns the messages.
std::vector<json> ReadFrames(std::string_view out) {
    std::vector<json> messages;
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
        json m = json::parse(out.substr(pos, n), nullptr, false);
        if (m.is_discarded() || !m.is_object()) fuzz::Fail("output body that is no JSON object", out.substr(pos, n));
        if (!m.contains("jsonrpc") || m["jsonrpc"] != "2.0") fuzz::Fail("output without \"jsonrpc\": \"2.0\"", out.substr(pos, n));
        messages.push_back(std::move(m));
        pos += n;
    }
    return messages;
}

void CheckRange(const json& r, const std::string& shown) {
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

void CheckMessages(const std::vector<json>& messages, const Expected* expected) {
    std::map<std::string, int> answered;
    for (const json& m : messages) {
        const std::string shown = m.dump();
        if (m.contains("method")) {
            if (!m["method"].is_string()) fuzz::Fail("a message of the server with a method that is no string", shown);
            if (m["method"] == "textDocument/publishDiagnostics") {
                const json& p = m.at("params");
                if (!p.contains("uri") || !p["uri"].is_string() || !p.contains("diagnostics") ||
                    !p["diagnostics"].is_array())
                    fuzz::Fail("diagnostics without a document or a list", shown);
                for (const json& d : p["diagnostics"]) CheckRange(d.at("range"), shown);
            }
            continue;
        }
        if (!m.contains("id")) fuzz::Fail("a response without an id", shown);
        if (m.contains("result") == m.contains("error")) fuzz::Fail("a response needs a result or an error, not both", shown);
        if (m.contains("error")) {
            const json& e = m["error"];
            if (!e.is_object() || !e.contains("code") || !e["code"].is_number_integer() ||
                !e.contains("message") || !e["message"].is_string())
                fuzz::Fail("an error without a code and a message", shown);
        }
        if (!m["id"].is_null()) ++answered[m["id"].dump()];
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
            conversation += Frame(body);
            Expect(body, expected, exited);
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
