// The server as a program: what it answers to messages that are broken,
// early, late or unknown, and that it goes on serving after each.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "ls/lsp_client.h"
#include "support/run.h"

namespace {

// A request that every initialized server answers with a result.
bool StillServes(LspClient& c) {
    // response() may have to read past other messages to reach this reply. An error reply, or the
    // null of a timeout, has no result and counts as not serving.
    json r = c.call("workspace/symbol", {{"query", ""}});
    return r.is_object() && r.contains("result");
}

// Gives 0 for a result and for the null that next() returns after its timeout. The expected codes
// are all negative, so a missing answer cannot pass for an error.
int ErrorCode(const json& m) { return m.is_object() && m.contains("error") ? m["error"]["code"].get<int>() : 0; }

TEST(Protocol, BrokenMessagesGetAnErrorAndTheServerGoesOn) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    // The cases below run against an initialized server. Without this the request cases would meet
    // -32002, the answer to a request that comes too early, instead of their own codes.
    ASSERT_TRUE(c.initialize(FileUri(dir.path())).contains("result"));
    const std::string uri = FileUri(dir.path() + "/open.asm");
    // The two position cases name this open document, so what is left to refuse in them is the
    // number in the position and not an unknown file.
    c.notify("textDocument/didOpen",
             {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", "start:\tJUMP start\n"}}}});
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    // Content-Length counts the bytes of the body alone, and the empty line ends the header. With
    // a frame that is right, a case built here can fail on its body only.
    auto frame = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // A request whose frame is refused: it is not answered, and it does not
    // stick to the frame after it.
    const std::string asked =
        "{\"jsonrpc\":\"2.0\",\"id\":77,\"method\":\"workspace/symbol\",\"params\":{}}";
    // One header line without the empty line that ends a header, so that a case can put a further,
    // broken line after it. The length is right for the body that follows.
    const std::string length = "Content-Length: " + std::to_string(asked.size()) + "\r\n";
    // The codes are those of JSON-RPC: -32700 for a frame or body that cannot be parsed, -32600
    // for JSON that is no valid request at this point, -32601 for an unknown method and -32602 for
    // bad parameters. All cases go to one server, so a frame that leaves it out of step also
    // spoils the cases after it.
    const Case cases[] = {
        {"a header line without a colon", length + "no colon\r\n\r\n" + asked, -32700},
        {"a second Content-Length", length + "Content-Length: 1\r\n\r\n" + asked, -32700},
        {"a header line longer than a read",
         length + "X-Padding: " + std::string(100000, 'x') + "\r\n\r\n" + asked, -32700},
        {"no header length, a body", "Content-Type: text\r\n\r\n" + asked, -32700},
        {"no JSON", frame("{\"jsonrpc\": \"2.0\", \"id\": 1,"), -32700},
        {"no header length", "Content-Type: text\r\n\r\n", -32700},
        {"a length that is no number", "Content-Length: twelve\r\n\r\n", -32700},
        {"not an object", frame("[1, 2]"), -32600},
        {"no method", frame("{\"jsonrpc\":\"2.0\",\"id\":7}"), -32600},
        {"a method that is no string", frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":3}"),
         -32600},
        {"an id that is an object",
         frame("{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"shutdown\"}"), -32600},
        {"unknown method",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/unknown\"}"), -32601},
        {"parameters of the wrong type",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/"
               "hover\",\"params\":{\"textDocument\":5}}"),
         -32602},
        {"parameters missing",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/definition\"}"), -32602},
        // A number that no int holds (converting it was undefined).
        {"a position's line that is no whole number",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/hover\",\"params\":"
               "{\"textDocument\":{\"uri\":\"" +
               uri + "\"},\"position\":{\"line\":1e40,\"character\":0}}}"),
         -32602},
        {"a position's character that is a fraction",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/hover\",\"params\":"
               "{\"textDocument\":{\"uri\":\"" +
               uri + "\"},\"position\":{\"line\":0,\"character\":0.5}}}"),
         -32602},
        {"initialize twice",
         frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\",\"params\":{}}"), -32600},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The bytes go out as they stand, since many cases break the very header that a
        // well-formed send needs.
        c.sendRaw(k.bytes);
        // The open file's diagnostics may come first, whenever its pause ends.
        json m = c.next();
        while (m.is_object() && m.contains("method") && !m.contains("id")) m = c.next();
        // The error is taken off the pipe before StillServes asks anything. The client's own ids
        // start at 1 and may come to 7 as well, so the order keeps a case's reply from being taken
        // for the reply to a later request.
        EXPECT_EQ(ErrorCode(m), k.code) << m.dump();
        // This request directly follows the broken bytes, so it is answered only if the server
        // found the start of the next frame again.
        EXPECT_TRUE(StillServes(c));
    }
    // Broken notifications are dropped without an answer.
    c.notify("textDocument/didOpen", {{"textDocument", {{"uri", 3}}}});
    // An empty object has neither a document nor changes. A notification carries no id, so there
    // is nothing an error could be sent back to.
    c.notify("textDocument/didChange", json::object());
    c.notify("$/unknownNotification", json::object());
    EXPECT_TRUE(StillServes(c));
    EXPECT_TRUE(c.alive());
}

// Messages of every method with parameters of random shapes, and bodies of
// random bytes: each is answered or dropped, and the server serves on.
TEST(Protocol, RandomMessagesNeverEndTheServer) {
    ScratchDir dir;
    // The program includes a second file on disk, so handling the random messages can take the
    // server through an include as well as through the text it was sent.
    dir.write("prog.asm", "start:\tJUMP start\n#INCLUDE lib\n");
    dir.write("lib.asm", "#DEFINE K = 3\n\tR0 = K\n");
    LspClient c(VESKLS_PATH, dir.path());
    c.initialize(FileUri(dir.path()));
    // A fixed seed makes each run send the same messages, so a failure can be repeated. Adding or
    // removing a call of rnd changes all that is drawn after it.
    std::uint32_t seed = 12345;
    auto rnd = [&](std::uint32_t n) {
        // Unsigned arithmetic wraps, which is defined. The low bits of such a generator repeat
        // quickly, the lowest simply alternating, so the shift drops eight of them before the
        // remainder is taken; n must not be 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const std::string uri = FileUri(dir.file("prog.asm"));
    // The function calls itself for nested values, which a lambda held in auto cannot do by its
    // own name; hence std::function, captured by reference.
    std::function<json(int)> value = [&](int depth) -> json {
        // From depth 3 on only the six plain values can be drawn, which ends the recursion. Above
        // that, 6 gives an array and both 7 and 8 an object, so objects come up twice as often as
        // arrays.
        switch (rnd(depth > 2 ? 6 : 9)) {
            case 0: return nullptr;
            // The range is -5 to 34, so that a line or character may be negative, inside the text
            // or past its end.
            case 1: return static_cast<int>(rnd(40)) - 5;
            // The smallest int, written as a difference because 2147483648 does not fit an int and
            // its negation would have a wider type.
            case 2: return -2147483647 - 1;
            // The real URI lets some of the random parameters get past the lookup of the document.
            case 3: return uri;
            // The first character takes two bytes in UTF-8 but one unit in UTF-16, so byte offsets
            // and the protocol's character offsets differ on this line.
            case 4: return "\xc3\xa9\tR0 = 300\n";
            case 5: return rnd(2) == 0;
            case 6: return json::array({value(depth + 1), value(depth + 1)});
            default: {
                static const char* const keys[] = {"textDocument", "uri", "position", "line", "character",
                                                   "text", "version", "contentChanges", "range", "start",
                                                   "end", "newName", "context", "query"};
                json o = json::object();
                // The count is drawn once, before the loop, and is 0 to 4; a key drawn twice
                // overwrites its first value. The 14 must match the number of keys. The right side
                // of the assignment is evaluated first, so the value is drawn before the key and
                // the sequence stays fixed.
                for (int i = 0, n = static_cast<int>(rnd(5)); i < n; ++i) o[keys[rnd(14)]] = value(depth + 1);
                return o;
            }
        }
    };
    const char* const methods[] = {"textDocument/didOpen", "textDocument/didChange", "textDocument/didSave",
                                   "textDocument/didClose", "textDocument/hover", "textDocument/definition",
                                   "textDocument/references", "textDocument/rename", "textDocument/prepareRename",
                                   "textDocument/documentSymbol", "textDocument/completion", "workspace/symbol"};
    for (int i = 0; i < 400; ++i) {
        json params = value(0);
        // Purely random parameters seldom get past the first checks, so about half the messages
        // take the well-formed shape, with lines from -1 to 4 and characters from -2 to 27.
        if (rnd(2)) {
            // Well formed up to the position, which may be anywhere.
            params = {{"textDocument", {{"uri", uri}, {"text", value(2)}, {"version", i}}},
                      {"position", {{"line", static_cast<int>(rnd(6)) - 1}, {"character", static_cast<int>(rnd(30)) - 2}}},
                      {"newName", value(2)}, {"contentChanges", json::array({{{"text", "\tNOP\n"}}})}};
        }
        // The 12 must match the number of methods above. Notifications and requests are drawn from
        // the same list, so either kind may come with or without an id.
        json m = {{"jsonrpc", "2.0"}, {"method", methods[rnd(12)]}, {"params", params}};
        // Ids from 100000 up stay clear of the client's own, which start at 1; otherwise
        // StillServes could take one of these answers for its own.
        if (rnd(2)) m["id"] = 100000 + i;
        // About one message in eight is replaced by 0 to 59 random bytes. Its length is still
        // right, so the server can drop the body and find the next frame.
        if (rnd(8) == 0) {
            std::string junk;
            for (int k = 0, n = static_cast<int>(rnd(60)); k < n; ++k) junk += static_cast<char>(rnd(256));
            c.sendRaw("Content-Length: " + std::to_string(junk.size()) + "\r\n\r\n" + junk);
        } else {
            c.send(m);
        }
    }
    // The answers to the random requests may still be waiting in the pipe; response() reads past
    // them, by id, to the one asked for here.
    EXPECT_TRUE(StillServes(c));
    EXPECT_TRUE(c.alive());
}

TEST(Protocol, BeforeInitializeAndAfterShutdown) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    // The parameters are wrong for a hover too, so -32002 shows that the state of the server is
    // checked before the parameters are read.
    EXPECT_EQ(ErrorCode(c.call("textDocument/hover", json::object())), -32002);
    c.initialize(FileUri(dir.path()));
    json r = c.call("shutdown", nullptr);
    // The key is tested first because a null result is a proper answer here and must be told apart
    // from a missing one.
    EXPECT_TRUE(r.contains("result") && r["result"].is_null());
    // After shutdown even a well-formed request is refused, yet it still gets an answer: the
    // process stays until exit.
    EXPECT_EQ(ErrorCode(c.call("workspace/symbol", {{"query", ""}})), -32600);
    c.notify("exit", nullptr);
    // The protocol asks for status 0 when exit follows a shutdown and 1 when it does not, which
    // the next test covers.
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
        // The header promises 100 bytes and ten arrive. finish() then closes the input, and the
        // server has to end with status 1 instead of waiting for the other 90.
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
    // The ids run from 1000 to 1049. The last one is cancelled below, so 49 requests stand in
    // front of it.
    for (int i = 0; i < 50; ++i) {
        std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(1000 + i) +
                           ",\"method\":\"workspace/symbol\",\"params\":{\"query\":\"\"}}";
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string cancel = "{\"jsonrpc\":\"2.0\",\"method\":\"$/cancelRequest\",\"params\":{\"id\":1049}}";
    bytes += "Content-Length: " + std::to_string(cancel.size()) + "\r\n\r\n" + cancel;
    // Everything goes out in one piece, so that the cancel can already be waiting while the server
    // works on the first requests.
    c.sendRaw(bytes);
    // A cancelled request must still be answered, with -32800; the cancel itself is a notification
    // and gets no reply. The other 49 answers land in seen().
    json last = c.response(1049);
    // Either it was cancelled in time or it had been answered already.
    EXPECT_TRUE(ErrorCode(last) == -32800 || last.contains("result")) << last.dump();
    EXPECT_TRUE(StillServes(c));
}

// A cancellation of a request the server never saw (or answered already)
// is dropped: a later request with that id is answered, and the server keeps
// nothing for it.
TEST(Protocol, CancellationsOfRequestsNeverSeen) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    c.initialize(FileUri(dir.path()));
    // Waiting for this answer makes sure that the request is finished when its cancellation
    // arrives.
    const int answered = c.request("workspace/symbol", {{"query", ""}});
    EXPECT_TRUE(c.response(answered).contains("result"));
    std::string bytes;
    auto cancel = [&](const json& id) {
        std::string body =
            json{{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", id}}}}
                .dump();
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    cancel(answered);
    for (int id = 900000; id < 910000; ++id) cancel(id);
    // An id may be a string as well as a number, so a cancellation with a string id must be
    // dropped in the same way.
    cancel("not yet");
    c.sendRaw(bytes);
    // The id already answered, the two ends of the range of 10000 and the string. A cancellation
    // that was remembered would turn one of these answers into an error.
    for (const json& id : {json(answered), json(900000), json(909999), json("not yet")}) {
        SCOPED_TRACE(id.dump());
        // request() picks its own id, so the message is built by hand to reuse a cancelled one.
        c.send({{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "workspace/symbol"},
                {"params", {{"query", ""}}}});
        // response() takes an int and one id is a string, so the very next message has to be the
        // answer. After a timeout r is null; indexing it then yields a null id, which fails the
        // comparison below.
        json r = c.next();
        EXPECT_EQ(r["id"], id);
        EXPECT_TRUE(r.contains("result")) << r.dump();
    }
}

// Rename takes only a name the assembler reads as one label, on one line
// for both the server and the client.
TEST(Protocol, RenameToANameThatIsNoLabel) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    c.initialize(FileUri(dir.path()));
    const std::string uri = FileUri(dir.path() + "/prog.asm");
    c.notify("textDocument/didOpen",
             {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", "start:\tJUMP start\n"}}}});
    struct Case {
        const char* name;
        bool taken;
    };
    // The protocol counts a lone carriage return as a line end, as it does a line feed, so a name
    // with either would split the line for the client.
    const Case cases[] = {
        {"again", true}, {"a\rb", false}, {"a\r", false}, {"a\nb", false}, {"a b", false}};
    for (const Case& k : cases) {
        // dump() escapes the control characters, so that the trace shows a name with a line end on
        // one line.
        SCOPED_TRACE(json(k.name).dump());
        json r = c.call("textDocument/rename", {{"textDocument", {{"uri", uri}}},
                                                {"position", {{"line", 0}, {"character", 1}}},
                                                {"newName", k.name}});
        if (k.taken) {
            // The two edits are the label and the jump to it. The server only proposes them and no
            // change is sent back, so the next case meets the same text.
            EXPECT_EQ(r["result"]["changes"][uri].size(), 2u) << r.dump();
        } else {
            // The request itself is well formed, so the code is -32803, a request that failed, and
            // not the -32602 of bad parameters.
            EXPECT_EQ(ErrorCode(r), -32803) << r.dump();
            EXPECT_EQ(r["error"]["message"],
                      "\"" + std::string(k.name) + "\" is not a valid label or define name");
        }
    }
}

}  // namespace

namespace {

TEST(Protocol, CommandLine) {
    ScratchDir dir;
    RunResult r = RunProgram(VESKLS_PATH, {"--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "veskls " VESK_VERSION "\n");
    r = RunProgram(VESKLS_PATH, {"--help"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 looks at the start only, so this tests for a prefix and leaves the
    // rest of the help text free.
    EXPECT_EQ(r.out.rfind("Usage: veskls [--stdio]\n", 0), 0u);
    // Writes to /dev/full fail for lack of space. The text is short enough to stay in a buffer, so
    // the error may show only when the output is flushed; the program has to report it even then.
    // The shell is there for the redirection.
    RunResult full = RunProgram("/bin/sh", {"-c", std::string(VESKLS_PATH) + " --version > /dev/full"}, dir.path());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "veskls: cannot write standard output\n");
    r = RunProgram(VESKLS_PATH, {"-x"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskls: unknown option: -x\n");
    EXPECT_EQ(r.out, "");
    // --stdio is the protocol on the standard streams; input at its end at once.
    r = RunProgram(VESKLS_PATH, {"--stdio"}, dir.path());
    // The input ends without a shutdown and an exit, so the status is 1. Standard output belongs
    // to the protocol, and nothing may be printed there unasked.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

}  // namespace

namespace {

// Local labels (hover, definition, rename of one scope's), a branch not
// taken shown greyed (as a hint too, where the options ask), and a fault
// inside a two-level expansion shown at the body's line and at the
// outermost call.
TEST(Protocol, DirectivesOfTheLanguage) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    // The option asks for the hint on skipped lines that is looked for further down.
    c.initialize(FileUri(dir.path()), {{"skippedDiagnostics", true}});
    const std::string uri = FileUri(dir.path() + "/prog.asm");
    const std::string text =
        "first:\tR0 = 3\n"          // 0
        ".loop:\tR0--\n"            // 1
        "\tJUMPNZ .loop\n"          // 2
        "second:\n"                 // 3
        ".loop:\tJUMP .loop\n"      // 4
        "\tJUMP first.loop\n"       // 5
        "#IF 0\n"                   // 6
        "\tNOP\n"                   // 7
        "\tNOP\n"                   // 8
        "#ENDIF\n";                 // 9
    c.notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}});
    auto at = [&](int line, int character) {
        return json{{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
    };
    json def = c.call("textDocument/definition", at(2, 9));
    EXPECT_EQ(def["result"]["range"]["start"]["line"], 1) << def.dump();
    def = c.call("textDocument/definition", at(5, 13));
    EXPECT_EQ(def["result"]["range"]["start"]["line"], 1) << def.dump();
    def = c.call("textDocument/definition", at(4, 13));
    EXPECT_EQ(def["result"]["range"]["start"]["line"], 4) << def.dump();
    const json localItems = c.call("textDocument/completion", at(5, 6))["result"]["items"];
    bool offered = false;
    for (const json& item : localItems)
        offered = offered || (item["label"] == ".loop" &&
                              item["detail"].get<std::string>().find("second.loop") != std::string::npos);
    EXPECT_TRUE(offered) << "the scope's local label";
    const json hover = c.call("textDocument/hover", at(2, 9));
    EXPECT_NE(hover["result"].dump().find("first.loop"), std::string::npos) << hover.dump();

    json params = at(2, 9);
    params["newName"] = ".again";
    const json r = c.call("textDocument/rename", params);
    std::vector<std::pair<int, std::string>> edits;
    for (const json& e : r["result"]["changes"][uri]) edits.emplace_back(e["range"]["start"]["line"], e["newText"]);
    std::sort(edits.begin(), edits.end());
    const std::vector<std::pair<int, std::string>> want = {{1, ".again"}, {2, ".again"}, {5, "first.again"}};
    EXPECT_EQ(edits, want) << r.dump();

    const json diags = c.diagnostics(uri);
    bool greyed = false;
    for (const json& d : diags)
        greyed = greyed || (d["range"]["start"]["line"] == 7 && d["range"]["end"]["line"] == 8 && d["severity"] == 4 &&
                            d["tags"] == json::array({1}));
    EXPECT_TRUE(greyed) << diags.dump();

    c.notify("textDocument/didChange",
             {{"textDocument", {{"uri", uri}, {"version", 2}}},
              {"contentChanges", json::array({{{"text",
                                                "#MACRO INNER v\n"
                                                "\tR0 = v\n"
                                                "#ENDMACRO\n"
                                                "#MACRO OUTER v\n"
                                                "\tINNER v\n"
                                                "#ENDMACRO\n"
                                                "\tOUTER 300\n"}}})}});
    // Reading up to this reply also takes in the diagnostics published before it; without the
    // call, diagnostics() could still give those of the old text.
    json changed = c.call("workspace/symbol", {{"query", ""}});  // the change is analysed by now
    (void)changed;
    std::vector<int> lines;
    for (const json& d : c.diagnostics(uri))
        if (d["severity"] == 1) {
            lines.push_back(d["range"]["start"]["line"]);
            EXPECT_NE(d["message"].get<std::string>().find("In expansion of OUTER at prog.asm line 7\nIn expansion of INNER at prog.asm line 5"),
                      std::string::npos)
                << d.dump();
        }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<int>{1, 6}));

    // A macro: definition from a call, its calls as references, rename,
    // hover with its parameters, completion where a statement begins.
    c.notify("textDocument/didChange",
             {{"textDocument", {{"uri", uri}, {"version", 3}}},
              {"contentChanges", json::array({{{"text",
                                                "#MACRO TWICE v\n"   // 0
                                                "\t.WORD v\n"        // 1
                                                "\t.WORD v\n"        // 2
                                                "#ENDMACRO\n"         // 3
                                                "\tTWICE 1\n"        // 4
                                                "\tTWICE 2\n"}}})}});  // 5
    def = c.call("textDocument/definition", at(5, 3));
    // The name starts at character 7, after the seven characters of "#MACRO ".
    EXPECT_EQ(def["result"]["range"]["start"], (json{{"line", 0}, {"character", 7}})) << def.dump();
    json refs = at(0, 8);
    refs["context"] = {{"includeDeclaration", false}};
    EXPECT_EQ(c.call("textDocument/references", refs)["result"].size(), 2u);
    params = at(4, 2);
    params["newName"] = "DOUBLE";
    // Three edits: the definition and the two calls. The text the server holds does not change, so
    // the checks below still look for TWICE.
    EXPECT_EQ(c.call("textDocument/rename", params)["result"]["changes"][uri].size(), 3u);
    const std::string callHover = c.call("textDocument/hover", at(5, 2)).dump();
    // A call expands to two words, so the first takes addresses 0 and 1 and the second 2 and 3. A
    // hover on the second must not show address 1.
    EXPECT_NE(callHover.find("macro (v)"), std::string::npos) << callHover;
    EXPECT_NE(callHover.find("**address 2**"), std::string::npos) << callHover;
    EXPECT_NE(callHover.find("**address 3**"), std::string::npos) << callHover;
    EXPECT_EQ(callHover.find("**address 1**"), std::string::npos) << callHover;
    const json items = c.call("textDocument/completion", at(5, 1))["result"]["items"];
    offered = false;
    for (const json& item : items) offered = offered || (item["label"] == "TWICE" && item["detail"] == "macro v");
    EXPECT_TRUE(offered);

    // Signature help on a call's arguments: the active one by the commas
    // before the cursor, those inside parentheses not counted.
    c.notify("textDocument/didChange",
             {{"textDocument", {{"uri", uri}, {"version", 5}}},
              {"contentChanges", json::array({{{"text",
                                                "#MACRO PUT a, b\n"         // 0
                                                "\t.WORD a\n"               // 1
                                                "\t.WORD b\n"               // 2
                                                "#ENDMACRO\n"               // 3
                                                "\tPUT (1, 2), 3 ; x, y\n"  // 4
                                                "\tNOP 1, 2\n"}}})}});      // 5
    struct SignatureCase {
        int line, character;
        int active;  // -1: no signature
    } signatureCases[] = {
        {4, 1, -1},   // before the name
        {4, 4, -1},   // right after it
        {4, 5, 0},    // the first argument
        {4, 9, 0},    // after a comma inside parentheses
        {4, 13, 1},   // the second argument
        {4, 17, -1},  // in the comment
        {5, 6, -1},   // no macro
        {1, 8, -1},   // the body
    };
    for (const SignatureCase& k : signatureCases) {
        const json help = c.call("textDocument/signatureHelp", at(k.line, k.character))["result"];
        if (k.active < 0) {
            EXPECT_TRUE(help.is_null()) << k.line << ":" << k.character << " " << help.dump();
            continue;
        }
        EXPECT_EQ(help["activeParameter"], k.active) << k.character;
        // The offsets count in the label "PUT a, b" with the end left out: a is at 4 and b at 7.
        EXPECT_EQ(
            help["signatures"],
            json::parse(
                R"([{"label": "PUT a, b", "parameters": [{"label": [4, 5]}, {"label": [7, 8]}]}])"))
            << help.dump();
    }

    // Folding: each branch of a conditional, a macro body, a repeat body.
    c.notify("textDocument/didChange",
             {{"textDocument", {{"uri", uri}, {"version", 4}}},
              {"contentChanges", json::array({{{"text",
                                                "#IF 1\n"          // 0
                                                "\tNOP\n"          // 1
                                                "#ELSE\n"           // 2
                                                "\tNOP\n"          // 3
                                                "#ENDIF\n"          // 4
                                                "#REPEAT 2\n"       // 5
                                                "\tNOP\n"          // 6
                                                "#ENDREPEAT\n"}}})}});  // 7
    const json folds = c.call("textDocument/foldingRange", {{"textDocument", {{"uri", uri}}}})["result"];
    std::vector<std::pair<int, int>> got;
    for (const json& f : folds) got.emplace_back(f["startLine"], f["endLine"]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 1}, {2, 3}, {5, 6}})) << folds.dump();
}

}  // namespace

namespace {

// The requests of the editor features with parameters they cannot read:
// each gets "invalid parameters" and the server goes on.
TEST(Protocol, FeaturesRefuseParametersTheyCannotRead) {
    ScratchDir dir;
    LspClient c(VESKLS_PATH, dir.path());
    c.initialize(FileUri(dir.path()));
    const std::string uri = FileUri(dir.path() + "/prog.asm");
    c.notify("textDocument/didOpen",
             {{"textDocument",
               {{"uri", uri}, {"version", 1}, {"text", "start:\tCALL start\n\tJUMP stat\n"}}}});
    // The bad number sits in the start of this range and in the end of the next one, so a feature
    // that read just one of the two would let a case through.
    const json huge = {{"start", {{"line", 1e40}, {"character", 0}}},
                       {"end", {{"line", 0}, {"character", 0}}}};
    const json fraction = {{"start", {{"line", 0}, {"character", 0}}},
                           {"end", {{"line", 0.5}, {"character", 0}}}};
    const json doc = {{"uri", uri}};
    // Besides bad numbers there are a missing range, a position with a word for its line and no
    // character, a call hierarchy item with nothing but a name, no item at all, and a URI that is
    // a number.
    const std::pair<const char*, json> cases[] = {
        {"textDocument/semanticTokens/range", {{"textDocument", doc}, {"range", huge}}},
        {"textDocument/rangeFormatting", {{"textDocument", doc}, {"range", fraction}}},
        {"textDocument/inlayHint", {{"textDocument", doc}, {"range", huge}}},
        {"textDocument/inlayHint", {{"textDocument", doc}}},
        {"textDocument/codeAction", {{"textDocument", doc}, {"range", fraction}}},
        {"textDocument/prepareCallHierarchy",
         {{"textDocument", doc}, {"position", {{"line", "one"}}}}},
        {"callHierarchy/incomingCalls", {{"item", {{"name", "start"}}}}},
        {"callHierarchy/outgoingCalls", json::object()},
        {"textDocument/formatting", {{"textDocument", {{"uri", 3}}}}},
    };
    for (const auto& [method, params] : cases) {
        const json r = c.call(method, params);
        EXPECT_EQ(r["error"]["code"], -32602) << method << " " << params.dump() << ": " << r.dump();
    }
    // Diagnostics the client sends back of its own making are only matched.
    const json actions = c.call(
        "textDocument/codeAction",
        {{"textDocument", doc},
         {"range",
          {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 0}}}}},
         {"context",
          {{"diagnostics", json::array({1, {{"range", 2}}, {{"range", {{"start", nullptr}}}}})}}}});
    ASSERT_TRUE(actions["result"].is_array()) << actions.dump();
    // The fix for stat comes although none of the three diagnostics sent along can be matched, so
    // it rests on the server's own report. The empty range at character 0 is enough to reach a
    // name that starts at character 6 of that line.
    EXPECT_EQ(actions["result"][0]["title"], "Change to start") << actions.dump();
}

}  // namespace
