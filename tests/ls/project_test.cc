// The server in a project: the options file the build uses, the warnings of
// the two passes' traps, a broken line that does not hide the rest of the
// file, hover on a name of the command line, and the order of completions.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "ls/lsp_client.h"
#include "support/run.h"

namespace {

using Messages = std::vector<std::string>;

struct Session {
    ScratchDir dir;
    LspClient client{VESKLS_PATH, dir.path()};
    int version = 1;

    explicit Session(const std::map<std::string, std::string>& files = {}, const json& options = nullptr) {
        for (const auto& [name, text] : files) {
            const std::size_t slash = name.rfind('/');
            if (slash != std::string::npos) mkdir(dir.file(name.substr(0, slash)).c_str(), 0755);
            dir.write(name, text);
        }
        client.initialize(FileUri(dir.path()), options);
    }
    std::string uri(const std::string& name) const { return FileUri(dir.file(name)); }
    void open(const std::string& name, const std::string& text) {
        client.notify("textDocument/didOpen", {{"textDocument",
                                                {{"uri", uri(name)}, {"languageId", "vesk"}, {"version", version++}, {"text", text}}}});
    }
    void change(const std::string& name, const std::string& text) {
        client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri(name)}, {"version", version++}}},
                                                 {"contentChanges", {{{"text", text}}}}});
    }
    // The diagnostics of a file, once everything sent is handled.
    json diagnostics(const std::string& name) {
        client.call("workspace/symbol", {{"query", "-"}});
        json d = client.diagnostics(uri(name));
        return d.is_array() ? d : json::array();
    }
    Messages messages(const std::string& name) {
        Messages out;
        for (const json& x : diagnostics(name)) out.push_back(x["message"]);
        return out;
    }
    json at(const std::string& method, const std::string& name, int line, int character) {
        return client.call(method, {{"textDocument", {{"uri", uri(name)}}},
                                    {"position", {{"line", line}, {"character", character}}}})["result"];
    }
};

// ---- the options file ---------------------------------------------------------

TEST(ProjectOptions, TheBuildsOptionsFileGivesTheIncludesAndDefines) {
    const std::string prog = "#INCLUDE defs\n\t.WORD K + N\n";
    const std::map<std::string, std::string> project = {{"include/defs.asm", "#DEFINE K = 5\n"}, {"prog.asm", prog}};
    {
        Session s(project);
        s.open("prog.asm", prog);
        EXPECT_EQ(s.messages("prog.asm").size(), 1u) << "without the options the include is missing";
    }
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        json options;
    };
    const Case cases[] = {
        {"veskasm.flags at the root", {{"veskasm.flags", "-I include\n-D N=$40\n"}}, nullptr},
        {"the file the options name", {{"cfg/asm.flags", "-I include\n-D N=$40\n"}}, json{{"optionsFile", "cfg/asm.flags"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> files = project;
        files.insert(c.files.begin(), c.files.end());
        Session s(files, c.options);
        s.open("prog.asm", prog);
        EXPECT_EQ(s.messages("prog.asm"), Messages{});
        // The defines of the file are names of the program.
        json hover = s.at("textDocument/hover", "prog.asm", 1, 12);
        ASSERT_TRUE(hover.is_object()) << hover;
        EXPECT_NE(hover.dump().find("command line"), std::string::npos) << hover;
    }
    // A bad line of the file is the run's error, naming the file and the line.
    std::map<std::string, std::string> files = project;
    files["veskasm.flags"] = "-I include\n-I nodir\n";
    Session s(files);
    s.open("prog.asm", prog);
    const Messages m = s.messages("prog.asm");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("veskasm.flags:2: -I nodir: not a directory"), std::string::npos) << m[0];
}

// ---- the traps of the two passes ------------------------------------------------

TEST(ProjectWarnings, TheTrapsAreWarningsWithoutAnyOption) {
    Session s;
    const std::string text = "#DEFINE A = 5\n#DEFINE B = A + 1\n\t.WORD B\n";
    s.open("prog.asm", text);
    const json d = s.diagnostics("prog.asm");
    ASSERT_EQ(d.size(), 1u) << d;
    EXPECT_EQ(d[0]["message"], "B records 1 (names read 0 in the first pass); its expression gives 6");
    EXPECT_EQ(d[0]["severity"], 2);
    EXPECT_EQ(d[0]["range"]["start"]["line"], 1);
}

}  // namespace
