// The server as a program: what it answers to messages that are broken,
// early, late or unknown, and that it goes on serving after each.

#include <gtest/gtest.h>

#include <string>

#include "ls/lsp_client.h"
#include "support/run.h"

namespace {

// A request that every initialized server answers with a result.
bool StillServes(LspClient& c) {
    json r = c.call("workspace/symbol", {{"query", ""}});
    return r.is_object() && r.contains("result");
}

int ErrorCode(const json& m) { return m.is_object() && m.contains("error") ? m["error"]["code"].get<int>() : 0; }

TEST(Protocol, BrokenMessagesGetAnErrorAndTheServerGoesOn) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    ASSERT_TRUE(c.initialize(FileUri(dir.path())).contains("result"));
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    auto frame = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const Case cases[] = {
        {"no JSON", frame("{\"jsonrpc\": \"2.0\", \"id\": 1,"), -32700},
        {"no header length", "Content-Type: text\r\n\r\n", -32700},
        {"a length that is no number", "Content-Length: twelve\r\n\r\n", -32700},
        {"not an object", frame("[1, 2]"), -32600},
        {"no method", frame("{\"jsonrpc\":\"2.0\",\"id\":7}"), -32600},
        {"a method that is no string", frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":3}"), -32600},
        {"an id that is an object", frame("{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"shutdown\"}"), -32600},
        {"unknown method", frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/unknown\"}"), -32601},
        {"parameters of the wrong type",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/hover\",\"params\":{\"textDocument\":5}}"),
         -32602},
        {"parameters missing",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/definition\"}"), -32602},
        {"initialize twice",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\",\"params\":{}}"), -32600},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        c.sendRaw(k.bytes);
        json m = c.next();
        EXPECT_EQ(ErrorCode(m), k.code) << m.dump();
        EXPECT_TRUE(StillServes(c));
    }
    // Broken notifications are dropped without an answer.
    c.notify("textDocument/didOpen", {{"textDocument", {{"uri", 3}}}});
    c.notify("textDocument/didChange", json::object());
    c.notify("$/unknownNotification", json::object());
    EXPECT_TRUE(StillServes(c));
    EXPECT_TRUE(c.alive());
}

TEST(Protocol, BeforeInitializeAndAfterShutdown) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    EXPECT_EQ(ErrorCode(c.call("textDocument/hover", json::object())), -32002);
    c.initialize(FileUri(dir.path()));
    json r = c.call("shutdown", nullptr);
    EXPECT_TRUE(r.contains("result") && r["result"].is_null());
    EXPECT_EQ(ErrorCode(c.call("workspace/symbol", {{"query", ""}})), -32600);
    c.notify("exit", nullptr);
    EXPECT_EQ(c.finish(), 0);
}

TEST(Protocol, ExitWithoutShutdownAndEndOfInput) {
    ScratchDir dir;
    {
        LspClient c(VESKLS_PATH, dir.path());
        c.initialize(FileUri(dir.path()));
        c.notify("exit", nullptr);
        EXPECT_EQ(c.finish(), 1);
    }
    {
        // The input ends in the middle of a frame.
        LspClient c(VESKLS_PATH, dir.path());
        c.initialize(FileUri(dir.path()));
        c.sendRaw("Content-Length: 100\r\n\r\n{\"jsonrpc\"");
        EXPECT_EQ(c.finish(), 1);
    }
}

TEST(Protocol, CancelledRequests) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    c.initialize(FileUri(dir.path()));
    // The cancel comes before the request is handled: the server is busy
    // with a line of requests in front of it.
    std::string bytes;
    for (int i = 0; i < 50; ++i) {
        std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(1000 + i) +
                           ",\"method\":\"workspace/symbol\",\"params\":{\"query\":\"\"}}";
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string cancel = "{\"jsonrpc\":\"2.0\",\"method\":\"$/cancelRequest\",\"params\":{\"id\":1049}}";
    bytes += "Content-Length: " + std::to_string(cancel.size()) + "\r\n\r\n" + cancel;
    c.sendRaw(bytes);
    json last = c.response(1049);
    // Either it was cancelled in time or it had been answered already.
    EXPECT_TRUE(ErrorCode(last) == -32800 || last.contains("result")) << last.dump();
    EXPECT_TRUE(StillServes(c));
}

}  // namespace
