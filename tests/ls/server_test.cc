// What the server makes of the open documents: which of them are main
// sources, whose assembly an included file's findings come from, changes
// given as ranges, and a long assembly that a newer change stops.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "ls/lsp_client.h"
#include "support/run.h"

namespace {

struct Session {
    ScratchDir dir;
    LspClient client{VESKLS_PATH, dir.path()};
    int version = 1;
    json capabilities;  // the server's, from its answer to initialize

    explicit Session(const std::map<std::string, std::string>& files = {},
                     const json& options = nullptr) {
        for (const auto& [name, text] : files) dir.write(name, text);
        capabilities = client.initialize(FileUri(dir.path()), options)["result"]["capabilities"];
    }
    std::string uri(const std::string& name) const { return FileUri(dir.file(name)); }
    void open(const std::string& name, const std::string& text) {
        client.notify("textDocument/didOpen", {{"textDocument",
                                                {{"uri", uri(name)},
                                                 {"languageId", "vesk"},
                                                 {"version", version++},
                                                 {"text", text}}}});
    }
    void change(const std::string& name, const json& changes) {
        client.notify("textDocument/didChange",
                      {{"textDocument", {{"uri", uri(name)}, {"version", version++}}},
                       {"contentChanges", changes}});
    }
    void close(const std::string& name) {
        client.notify("textDocument/didClose", {{"textDocument", {{"uri", uri(name)}}}});
    }
    // The diagnostics' messages of a file, once everything sent is handled.
    std::vector<std::string> messages(const std::string& name) {
        client.call("workspace/symbol", {{"query", "-"}});
        std::vector<std::string> out;
        json d = client.diagnostics(uri(name));
        if (d.is_array())
            for (const json& x : d) out.push_back(x["message"]);
        return out;
    }
};

using Messages = std::vector<std::string>;

TEST(Server, AnIncludedFileTakesItsFindingsFromTheFileThatIncludesIt) {
    Session s;
    s.dir.write("lib.asm", "\tJUMP start\n");
    s.dir.write("prog.asm", "start:\tNOP\n#INCLUDE lib\n");
    // Alone, lib.asm is a main source: "start" is nowhere.
    s.open("lib.asm", "\tJUMP start\n");
    EXPECT_EQ(s.messages("lib.asm"), Messages{"Could not find label 'start'"});
    // Opened, prog.asm includes it and defines the label.
    s.open("prog.asm", "start:\tNOP\n#INCLUDE lib\n");
    EXPECT_EQ(s.messages("lib.asm"), Messages{});
    json def =
        s.client.call("textDocument/definition", {{"textDocument", {{"uri", s.uri("lib.asm")}}},
                                                  {"position", {{"line", 0}, {"character", 8}}}});
    EXPECT_EQ(def["result"]["uri"], s.uri("prog.asm"));
    // An error in the buffer of lib.asm, reported by prog.asm's assembly.
    s.change("lib.asm", {{{"text", "\tJUMP start\n\tR0 = 300\n"}}});
    EXPECT_EQ(s.messages("lib.asm"), Messages{"Immediate value out of range [0;255]\nImmediate "
                                              "value (300) illegal in set operation"});
    EXPECT_EQ(s.messages("prog.asm"), Messages{});
    // prog.asm closed: lib.asm is on its own again (the error stops the
    // first pass, before the warning of the second).
    s.close("prog.asm");
    s.change("lib.asm", {{{"text", "\tJUMP start\n"}}});
    EXPECT_EQ(s.messages("lib.asm"), Messages{"Could not find label 'start'"});
}

TEST(Server, MainFilesFromTheOptions) {
    Session s({{"prog.asm", "start:\tNOP\n#INCLUDE lib\n"},
               {"lib.asm", "\tJUMP start\n\tJUMP nowhere\n"}},
              json{{"mainFiles", {"prog.asm"}}});
    // Nothing opened: the main source is assembled from the disk.
    EXPECT_EQ(s.messages("lib.asm"), Messages{"Could not find label 'nowhere'"});
    json symbols = s.client.call("workspace/symbol", {{"query", "start"}});
    ASSERT_EQ(symbols["result"].size(), 1u);
    EXPECT_EQ(symbols["result"][0]["location"]["uri"], s.uri("prog.asm"));
}

TEST(Server, FilesThatIncludeEachOtherAreStillAssembled) {
    Session s;
    s.dir.write("a.asm", "#INCLUDE b\n");
    s.dir.write("b.asm", "#INCLUDE a\n");
    s.open("a.asm", "#INCLUDE b\n");
    s.open("b.asm", "#INCLUDE a\n");
    Messages a = s.messages("a.asm"), b = s.messages("b.asm");
    a.insert(a.end(), b.begin(), b.end());
    ASSERT_FALSE(a.empty());
    for (const std::string& m : a) EXPECT_EQ(m, "Includes nested too deeply");
}

TEST(Server, RangedChangesInUtf16) {
    Session s;
    // A character outside the BMP counts two UTF-16 units.
    s.open("prog.asm", "\tNOP ; \xf0\x9f\x98\x80 x\n\tR0 = 1\n");
    EXPECT_EQ(s.messages("prog.asm"), Messages{});
    // "x" becomes "y" (after the pair), then "1" becomes "999".
    s.change(
        "prog.asm",
        {{{"range",
           {{"start", {{"line", 0}, {"character", 9}}}, {"end", {{"line", 0}, {"character", 10}}}}},
          {"text", "y"}},
         {{"range",
           {{"start", {{"line", 1}, {"character", 6}}}, {"end", {{"line", 1}, {"character", 7}}}}},
          {"text", "999"}}});
    EXPECT_EQ(s.messages("prog.asm"), Messages{"Immediate value out of range [0;255]\nImmediate "
                                               "value (999) illegal in set operation"});
    json d = s.client.diagnostics(s.uri("prog.asm"));
    EXPECT_EQ(d[0]["range"]["start"], json({{"line", 1}, {"character", 6}}));
    EXPECT_EQ(d[0]["range"]["end"], json({{"line", 1}, {"character", 9}}));
    json hover =
        s.client.call("textDocument/hover", {{"textDocument", {{"uri", s.uri("prog.asm")}}},
                                             {"position", {{"line", 0}, {"character", 2}}}});
    // The line in error is left out for the words of the rest, which are
    // not exact.
    const std::string nop = hover["result"]["contents"]["value"];
    EXPECT_EQ(
        nop.rfind("NOP: no operation.\n\n---\n\n*not exact: assembled without line 2 of prog.asm",
                  0),
        0u)
        << nop;
}

// After an error the file is assembled again without the statement in
// error, the lines before it that it goes on from included: an operandless
// directive line before it ends at its line and stays, so that its block
// still closes; a line that ends in an operator goes with the statement.
TEST(Server, TheStatementInErrorIsLeftOutAndNothingBeforeIt) {
    struct RecoveryCase {
        const char* text;
        std::vector<std::pair<int, std::string>> want;  // line (from 0), headline
    } cases[] = {
        {"#MACRO M a\n\tNOP\n#ENDMACRO\n\tM\n\tR0 = 999\n",
         {{3, "Wrong number of arguments: M takes 1 (a), 0 given"},
          {4, "Immediate value out of range [0;255]"}}},
        {"#IF 1\n\tNOP\n#ELSE\n\tNOP\n#ENDIF\n\tM\n\tR0 = 999\n",
         {{5, "unknown instruction or macro 'M'"}, {6, "Immediate value out of range [0;255]"}}},
        {"#REPEAT 2\n\tNOP\n#ENDREPEAT\n\tM\n\tR0 = 999\n",
         {{3, "unknown instruction or macro 'M'"}, {4, "Immediate value out of range [0;255]"}}},
        {"\tR0 = 1 +\n\t2 )\n\tR0 = 999\n",
         {{1, "parse error"}, {2, "Immediate value out of range [0;255]"}}},
    };
    for (const RecoveryCase& k : cases) {
        Session s;
        s.open("prog.asm", k.text);
        (void)s.messages("prog.asm");
        std::vector<std::pair<int, std::string>> got;
        for (const json& d : s.client.diagnostics(s.uri("prog.asm"))) {
            const std::string m = d["message"];
            got.emplace_back(d["range"]["start"]["line"], m.substr(0, m.find('\n')));
        }
        EXPECT_EQ(got, k.want) << k.text;
    }
}

// Two thousand ranged changes to a document of 14 MB: all are made, in
// order, and the next request is answered on the text they make.
TEST(Server, ManyRangedChangesToALargeDocument) {
    Session s;
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "; " + std::string(68, 'x') + "\n";
    text += "\tR0 = 1\n";
    s.open("prog.asm", text);
    // Reading the text's JSON takes long in a build without optimisation:
    // the changes start once it is open.
    s.client.response(s.client.request("workspace/symbol", {{"query", ""}}), 120000);
    std::string bytes;
    auto change = [&](int fromLine, int fromChar, int toLine, int toChar, const std::string& t) {
        json range = {{"start", {{"line", fromLine}, {"character", fromChar}}},
                      {"end", {{"line", toLine}, {"character", toChar}}}};
        std::string body =
            json{{"jsonrpc", "2.0"},
                 {"method", "textDocument/didChange"},
                 {"params",
                  {{"textDocument", {{"uri", s.uri("prog.asm")}, {"version", s.version++}}},
                   {"contentChanges", {{{"range", range}, {"text", t}}}}}}}
                .dump();
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Edits all over the text, then a label typed in the middle, ten lines
    // removed after it, and a statement typed on the last line.
    for (int i = 0; i < 1980; ++i) change(i * 101 % 200000, 1, i * 101 % 200000, 2, "y");
    for (int k = 0; k < 4; ++k) change(100001, k, 100001, k, std::string(1, "mid:"[k]));
    change(150000, 0, 150010, 0, "");
    const std::string typed = "\tR1 = 300\n";
    for (std::size_t k = 0; k < typed.size(); ++k)
        change(199991, static_cast<int>(k), 199991, static_cast<int>(k), typed.substr(k, 1));
    s.client.sendRaw(bytes);
    json symbols = s.client.call("workspace/symbol", {{"query", ""}});
    ASSERT_EQ(symbols["result"].size(), 1u) << symbols.dump();
    EXPECT_EQ(symbols["result"][0]["name"], "mid");
    EXPECT_EQ(symbols["result"][0]["location"]["range"]["start"],
              json({{"line", 100001}, {"character", 0}}));
    json d = s.client.diagnostics(s.uri("prog.asm"));
    ASSERT_EQ(d.size(), 1u) << d.dump();
    EXPECT_EQ(
        d[0]["message"],
        "Immediate value out of range [0;255]\nImmediate value (300) illegal in set operation");
    EXPECT_EQ(d[0]["range"]["start"], json({{"line", 199991}, {"character", 6}}));
}

TEST(Server, AnIncludeChangedOnTheDiskIsReadAgain) {
    ScratchDir dir;
    dir.write("prog.asm", "#INCLUDE lib\n");
    dir.write("lib.asm", "\tNOP\n");
    LspClient c(VESKLS_PATH, dir.path());
    c.call("initialize",
           {{"rootUri", FileUri(dir.path())},
            {"capabilities",
             {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}}}});
    c.notify("initialized", json::object());
    // The server asks the client to watch the sources.
    json ask = c.next();
    ASSERT_EQ(ask.value("method", ""), "client/registerCapability") << ask.dump();
    EXPECT_EQ(ask["params"]["registrations"][0]["method"], "workspace/didChangeWatchedFiles");
    c.send({{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", nullptr}});
    c.notify("textDocument/didOpen", {{"textDocument",
                                       {{"uri", FileUri(dir.file("prog.asm"))},
                                        {"languageId", "vesk"},
                                        {"version", 1},
                                        {"text", "#INCLUDE lib\n"}}}});
    c.call("workspace/symbol", {{"query", "-"}});
    EXPECT_EQ(c.diagnostics(FileUri(dir.file("lib.asm"))), json::array());
    dir.write("lib.asm", "\tNOP\n\tJUMP away\n");
    c.notify("workspace/didChangeWatchedFiles",
             {{"changes", {{{"uri", FileUri(dir.file("lib.asm"))}, {"type", 2}}}}});
    c.call("workspace/symbol", {{"query", "-"}});
    json d = c.diagnostics(FileUri(dir.file("lib.asm")));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["message"], "Could not find label 'away'");
    EXPECT_EQ(d[0]["range"]["start"], json({{"line", 1}, {"character", 6}}));
}

// A missing include stands on the directive in the file that holds it, also
// where another file has the same line at the same place.
TEST(Server, AMissingIncludeStandsInTheFileThatNamesIt) {
    Session s;
    s.dir.write("z.asm", "\tNOP\n#INCLUDE gone\n");
    s.open("prog.asm", "#IF 0\n#INCLUDE gone\n#ENDIF\n#INCLUDE z\n");
    EXPECT_EQ(s.messages("prog.asm"), Messages{});
    EXPECT_EQ(s.messages("z.asm"), Messages{"Could not open include file\nIn file: gone.asm"});
}

TEST(Server, SourcesThatAreNoFilesDoNotHoldTheServer) {
    Session s;
    // A FIFO nobody writes to, a device without end.
    ASSERT_EQ(mkfifo(s.dir.file("pipe.asm").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", s.dir.file("zero.asm").c_str()), 0);
    s.open("prog.asm", "\tNOP\n#INCLUDE pipe\n");
    EXPECT_EQ(
        s.messages("prog.asm"),
        Messages{"Could not open include file\nNot a regular file: pipe.asm\nIn file: pipe.asm"});
    s.change("prog.asm", {{{"text", "\tNOP\n#INCLUDE zero\n"}}});
    EXPECT_EQ(
        s.messages("prog.asm"),
        Messages{"Could not open include file\nNot a regular file: zero.asm\nIn file: zero.asm"});
}

TEST(Server, HoverOnEveryLineOfAStatement) {
    Session s;
    s.open("prog.asm", "\tNOP\n\tG0 = G1 +\n\n\t3\n\t; a comment\nx:\n");
    auto hover = [&](int line) {
        json r =
            s.client.call("textDocument/hover", {{"textDocument", {{"uri", s.uri("prog.asm")}}},
                                                 {"position", {{"line", line}, {"character", 1}}}});
        return r["result"].is_null() ? std::string()
                                     : r["result"]["contents"]["value"].get<std::string>();
    };
    EXPECT_EQ(hover(3).rfind("**address 1** ($1)\n\n`1011 0001 0 0 000011` Gd = Rs + imm\n", 0), 0u)
        << hover(3);
    EXPECT_EQ(hover(2), "");  // an empty line
    EXPECT_EQ(hover(4), "");  // a comment
    // In a program that stops, a line in error has no words, and is no
    // continuation of the statement before it; the rest is assembled without it.
    s.change("prog.asm", {{{"text", "\tNOP\n\tR0 = 300\n\tNOP\n"}}});
    EXPECT_EQ(hover(1).find("address"), std::string::npos) << hover(1);
    EXPECT_NE(hover(2).find("*not exact: assembled without line 2"), std::string::npos) << hover(2);
}

// A word's layout is the one of its statement's form, whatever the line's
// comment or names spell.
TEST(Server, HoverShowsTheLayoutOfTheStatementsForm) {
    const struct {
        const char* line;
        int character;
        const char* layout;
    } cases[] = {
        {"\tR0 = 5 ; not a .WORD", 6, "` Rd = imm\n"},
        {"ENDNODEx:\tJUMP ENDNODEx", 10, "` JUMP imm (relative)\n"},
        {"\tJUMPNODE (1, ENDNODEx) ; .WORD", 1, "` JUMPNODE (k, imm)\n"},
        {"\t.WORD 5 ; R1 = R2", 7, "` .WORD imm\n"},
        {"\tR1 = R2 ; AND", 4, "` Rd = Rs (as Rs AND Rs)\n"},
        {"\tR1 = R2 AND R2", 4, "` Rd = Rs AND Rt\n"},
    };
    std::string text = "#HUFFTABLE\n";
    for (const auto& k : cases) text += std::string(k.line) + "\n";
    Session s;
    s.open("prog.asm", text);
    EXPECT_EQ(s.messages("prog.asm"), Messages{});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        json r =
            s.client.call("textDocument/hover",
                          {{"textDocument", {{"uri", s.uri("prog.asm")}}},
                           {"position", {{"line", i + 1}, {"character", cases[i].character}}}});
        std::string shown =
            r["result"].is_null() ? "" : r["result"]["contents"]["value"].get<std::string>();
        EXPECT_NE(shown.find(cases[i].layout), std::string::npos) << shown;
    }
}

TEST(Server, ALongAssemblyIsStoppedByANewerChange) {
    // A short text that takes long: a million statements, from one file
    // included ten thousand times.
    std::string lib;
    for (int i = 0; i < 100; ++i) lib += "\t.WORD 1 + 2 + 3 + 4 + 5\n";
    std::string big;
    for (int i = 0; i < 10000; ++i) big += "#INCLUDE lib\n";
    Session s({{"lib.asm", lib}});
    s.open("prog.asm", big);
    // The newer text comes while the long one is being assembled.
    usleep(50000);
    s.change("prog.asm", {{{"text", "\tR0 = 300\n"}}});
    EXPECT_EQ(s.messages("prog.asm"), Messages{"Immediate value out of range [0;255]\nImmediate "
                                               "value (300) illegal in set operation"});
    // The long text's results never reach the editor.
    for (const json& m : s.client.seen())
        if (m.value("method", "") == "textDocument/publishDiagnostics") {
            EXPECT_NE(m["params"]["version"], 1);
        }
    json symbols = s.client.call("textDocument/documentSymbol",
                                 {{"textDocument", {{"uri", s.uri("prog.asm")}}}});
    EXPECT_TRUE(symbols["result"].empty());
}

// A repetition of 9.2 million statements (under the cap of expanded lines):
// seconds for each pass, more under the sanitizers. The tests never wait
// for it to end.
const char kBomb[] =
    "start:\tNOP\n#REPEAT 65536\n#REPEAT 140\n\t.WORD 1+2+3+4+5+6+7+8\n#ENDREPEAT\n#ENDREPEAT\n";

// The publication of a document's version, read within the time (null if
// none came).
json PublishedWithin(LspClient& c, const std::string& uri, int version, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        json m = c.next(static_cast<int>(std::max<long long>(left.count(), 1)));
        if (m.is_null() || left.count() <= 0) return nullptr;
        if (m.value("method", "") == "textDocument/publishDiagnostics" &&
            m["params"]["uri"] == uri && m["params"].value("version", -1) == version)
            return m["params"]["diagnostics"];
        c.seen().push_back(std::move(m));
    }
}

// While a long assembly runs, requests are answered from the last finished
// analysis, a cancelled one at once; the change after it is applied and
// published; shutdown and exit are answered while it runs.
TEST(Server, AnswersWhileALongAssemblyRuns) {
    Session s;
    const std::string uri = s.uri("prog.asm");
    const json hoverOnStart = {{"textDocument", {{"uri", uri}}},
                               {"position", {{"line", 0}, {"character", 1}}}};
    s.open("prog.asm", "start:\tNOP\n");
    ASSERT_TRUE(PublishedWithin(s.client, uri, 1, 10000).is_array());

    s.change("prog.asm", {{{"text", kBomb}}});  // version 2
    json hover = s.client.response(s.client.request("textDocument/hover", hoverOnStart), 5000);
    ASSERT_TRUE(hover.contains("result")) << hover.dump();
    EXPECT_NE(hover["result"].dump().find("start"), std::string::npos) << hover.dump();
    // A request cancelled while it waits is answered at once as such.
    const int id = s.client.request("textDocument/hover", hoverOnStart);
    s.client.notify("$/cancelRequest", {{"id", id}});
    json cancelled = s.client.response(id, 5000);
    ASSERT_TRUE(cancelled.contains("error")) << cancelled.dump();
    EXPECT_EQ(cancelled["error"]["code"], -32800);

    s.change("prog.asm", {{{"text", "start:\tNOP\n\tR0 = 300\n"}}});  // version 3
    json fixed = PublishedWithin(s.client, uri, 3, 5000);
    ASSERT_TRUE(fixed.is_array());
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0]["range"]["start"]["line"], 1);
    for (const json& m : s.client.seen())
        if (m.value("method", "") == "textDocument/publishDiagnostics") {
            EXPECT_NE(m["params"]["version"], 2);
        }

    // A document opened with the long text: nothing is known of it yet.
    s.open("other.asm", kBomb);
    const json hoverOnOther = {{"textDocument", {{"uri", s.uri("other.asm")}}},
                               {"position", {{"line", 0}, {"character", 1}}}};
    hover = s.client.response(s.client.request("textDocument/hover", hoverOnOther), 5000);
    ASSERT_TRUE(hover.contains("result")) << hover.dump();
    EXPECT_TRUE(hover["result"].is_null());
    json down = s.client.response(s.client.request("shutdown", nullptr), 5000);
    ASSERT_TRUE(down.contains("result")) << down.dump();
    s.client.notify("exit", nullptr);
    EXPECT_EQ(s.client.finish(), 0);
}

// The hover of a word in column 1 is the scanner's reading of it: "#SET
// ADDRESS" is one word only with spaces in it, a word of the first set is
// itself whatever follows it, and a label's definition wins over them.
TEST(Server, HoverReadsColumnOneAsTheScannerDoes) {
    struct Row {
        const char* line;
        int character;
        const char* hover;  // how the hover begins; "" for none
        int first, last;    // its range
    };
    const Row rows[] = {
        {"#SET ADDRESS = 2", 2, "#SET ADDRESS = expression:", 0, 12},
        {"#set  address = 2", 8, "#SET ADDRESS = expression:", 0, 13},
        {"#SET ADDRESS = 2", 12, "#SET ADDRESS = expression:", 0, 12},
        {"#SET\tADDRESS = 2", 2, "", 0, 0},
        {"#SETADDRESS = 2", 2, "", 0, 0},
        {"#DEFINEX = 1", 3, "#DEFINE NAME = expression:", 0, 7},
        {"#DEFINEX = 1", 8, "", 0, 0},
        {"#includelib", 1, "#INCLUDE name:", 0, 8},
        {"#IF 1", 3, "#IF", 0, 3},
        {"#IFX 1", 2, "", 0, 0},
        {"#INCLUDE: NOP", 2, "**#INCLUDE**: label", 0, 8},
        {"NOP: NOP", 1, "**NOP**: label", 0, 3},
    };
    Session s;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.line);
        const std::string file = "h" + std::to_string(i) + ".asm";
        s.open(file, std::string(r.line) + "\n");
        const json got =
            s.client.call("textDocument/hover",
                          {{"textDocument", {{"uri", s.uri(file)}}},
                           {"position", {{"line", 0}, {"character", r.character}}}})["result"];
        if (*r.hover == '\0') {
            EXPECT_TRUE(got.is_null()) << got.dump();
            continue;
        }
        ASSERT_TRUE(got.is_object()) << got.dump();
        const std::string value = got["contents"]["value"];
        EXPECT_EQ(value.rfind(r.hover, 0), 0u) << value;
        EXPECT_EQ(got["range"]["start"], json({{"line", 0}, {"character", r.first}}));
        EXPECT_EQ(got["range"]["end"], json({{"line", 0}, {"character", r.last}}));
    }
}

// Column 1 is read as the scanner reads it: a label's definition wins over a
// directive's word, "#SET" and "ADDRESS" are one word only with spaces
// between them, a word of the first set is itself whatever follows it, and
// "." with a name that begins as the data word does is no local label.
TEST(Server, SemanticTokensReadColumnOneAsTheScannerDoes) {
    struct Row {
        const char* line;
        const char* tokens;  // text=type(+modifier), in order
    };
    const Row rows[] = {
        {"#SET ADDRESS $10", "#SET=directive ADDRESS=directive $10=number"},
        {"#set  address 4", "#set=directive address=directive 4=number"},
        {"#SET\tADDRESS $10", ""},
        {"#SET ADDRESSX", "#SET=directive ADDRESS=directive X=define"},
        {"#IFX 1", ""},
        {"#IF 1 ; c", "#IF=directive 1=number ;_c=comment"},
        {"#ENDIF", "#ENDIF=directive"},
        {"#INCLUDE: NOP", "#INCLUDE=label+declaration NOP=keyword"},
        {"#IF: NOP", "#IF=label+declaration NOP=keyword"},
        {"#DEFINEX = 1", "#DEFINE=directive X=define+declaration 1=number"},
        {"#HUFFTABLE;c", "#HUFFTABLE=directive ;c=comment"},
        {"#INCLUDE a;b", "#INCLUDE=directive"},
        {"#INCLUDE\ta;b ;c", "#INCLUDE=directive ;c=comment"},
        {"#includea;b\t;c;d", "#include=directive ;c;d=comment"},
        {"#INCLUDE ;c", "#INCLUDE=directive ;c=comment"},
        {"#INCLUDE a b;c", "#INCLUDE=directive ;c=comment"},
        {".WORDX: NOP", ""},
        {".: NOP", ""},
        {".wordy: NOP", ""},
        {".loop: NOP", ".loop=localLabel+declaration NOP=keyword"},
        {"\t.WORDX 1", ".WORD=keyword X=define 1=number"},
    };
    std::string text;
    for (const Row& r : rows) text += std::string(r.line) + "\n";
    Session s;
    s.open("prog.asm", text);
    const json result = s.client.call("textDocument/semanticTokens/full",
                                      {{"textDocument", {{"uri", s.uri("prog.asm")}}}});
    const json& legend = s.capabilities["semanticTokensProvider"]["legend"];
    const json& data = result["result"]["data"];
    std::vector<std::string> got(std::size(rows));
    int line = 0, start = 0;
    for (std::size_t i = 0; i + 4 < data.size(); i += 5) {
        line += data[i].get<int>();
        start = data[i] == 0 ? start + data[i + 1].get<int>() : data[i + 1].get<int>();
        ASSERT_LT(line, static_cast<int>(std::size(rows)));
        std::string word =
            std::string(rows[line].line).substr(start, data[i + 2].get<std::size_t>());
        std::replace(word.begin(), word.end(), ' ', '_');
        std::string& out = got[static_cast<std::size_t>(line)];
        out += (out.empty() ? "" : " ") + word + "=" +
               legend["tokenTypes"][data[i + 3].get<int>()].get<std::string>();
        for (std::size_t m = 0; m < legend["tokenModifiers"].size(); ++m)
            if (data[i + 4].get<int>() >> m & 1)
                out += "+" + legend["tokenModifiers"][m].get<std::string>();
    }
    for (std::size_t r = 0; r < std::size(rows); ++r)
        EXPECT_EQ(got[r], rows[r].tokens) << rows[r].line;
}

}  // namespace
