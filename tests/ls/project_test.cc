// The server in a project: the options file the build uses, the warnings of
// the two passes' traps, a broken line that does not hide the rest of the
// file, hover on a name of the command line, the order of completions and
// the directives they offer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ls/lsp_client.h"
#include "scanner/directives.h"
#include "support/run.h"

using vesk::Directive;
using vesk::kDirectives;

namespace {

using Messages = std::vector<std::string>;

struct Session {
    ScratchDir dir;
    LspClient client{VESKLS_PATH, dir.path()};
    int version = 1;

    explicit Session(const std::map<std::string, std::string>& files = {},
                     const json& options = nullptr) {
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
                                                {{"uri", uri(name)},
                                                 {"languageId", "vesk"},
                                                 {"version", version++},
                                                 {"text", text}}}});
    }
    void change(const std::string& name, const std::string& text) {
        client.notify("textDocument/didChange",
                      {{"textDocument", {{"uri", uri(name)}, {"version", version++}}},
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
        return client.call(method,
                           {{"textDocument", {{"uri", uri(name)}}},
                            {"position", {{"line", line}, {"character", character}}}})["result"];
    }
};

// ---- the options file ---------------------------------------------------------

TEST(ProjectOptions, TheBuildsOptionsFileGivesTheIncludesAndDefines) {
    const std::string prog = "#INCLUDE defs\n\t.WORD K + N\n";
    const std::map<std::string, std::string> project = {{"include/defs.asm", "#DEFINE K = 5\n"},
                                                        {"prog.asm", prog}};
    {
        Session s(project);
        s.open("prog.asm", prog);
        EXPECT_EQ(s.messages("prog.asm").size(), 1u)
            << "without the options the include is missing";
    }
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        json options;
    };
    const Case cases[] = {
        {"veskasm.flags at the root", {{"veskasm.flags", "-I include\n-D N=$40\n"}}, nullptr},
        {"the file the options name",
         {{"cfg/asm.flags", "-I include\n-D N=$40\n"}},
         json{{"optionsFile", "cfg/asm.flags"}}},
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
    // The directories are the workspace's, wherever the server was started.
    {
        ScratchDir root;
        ASSERT_EQ(mkdir(root.file("include").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(root.file("elsewhere").c_str(), 0755), 0);
        for (const auto& [name, text] : project) root.write(name, text);
        root.write("veskasm.flags", "-I include\n-D N=$40\n");
        LspClient client(VESKLS_PATH, root.file("elsewhere"));
        client.initialize(FileUri(root.path()));
        const std::string uri = FileUri(root.file("prog.asm"));
        client.notify("textDocument/didOpen",
                      {{"textDocument", {{"uri", uri}, {"languageId", "vesk"}, {"version", 1}, {"text", prog}}}});
        client.call("workspace/symbol", {{"query", "-"}});
        EXPECT_EQ(client.diagnostics(uri), json::array());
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
    EXPECT_EQ(d[0]["message"],
              "B records 1 (names read 0 in the first pass); its expression gives 6");
    EXPECT_EQ(d[0]["severity"], 2);
    EXPECT_EQ(d[0]["range"]["start"]["line"], 1);
}

// ---- completion ----------------------------------------------------------------------

TEST(Completion, WhatThePlaceAsksForComesFirst) {
    Session s;
    const std::string text =
        "start:\tNOP\n#DEFINE K = 3\n"
        "\tJUMP st\n"         // 2: a jump's target
        "\tLCALL \n"          // 3
        "\t.WORD 1 + \n"      // 4: an expression
        "#DEFINE M = K * \n"  // 5
        "\t\n"                // 6: a statement's start
        "\tG0 = MEM(\n"       // 7: a memory operand's base
        "\tG0 = G1 + \n"      // 8: after a register and an operator
        "start2:\t\n";        // 9: a statement after a label
    s.open("prog.asm", text);
    s.diagnostics("prog.asm");
    // The kinds of the first items, in order: 3 a label, 21 a define, 6 a
    // register; 0 a label or a define.
    struct Case {
        int line, character;
        std::vector<int> firstKinds;
    };
    const Case cases[] = {
        {2, 8, {3, 21}},   {3, 7, {3, 21}},    {4, 11, {0, 0}},    {5, 16, {0, 0}},
        {6, 1, {6, 6, 6}}, {7, 10, {6, 6, 6}}, {8, 11, {6, 6, 6}}, {9, 8, {6, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        json items = s.at("textDocument/completion", "prog.asm", c.line, c.character)["items"];
        ASSERT_TRUE(items.is_array());
        std::vector<std::pair<std::string, int>> order;
        for (const json& i : items)
            order.emplace_back(i.value("sortText", i["label"].get<std::string>()),
                               i["kind"].get<int>());
        std::sort(order.begin(), order.end());
        ASSERT_GE(order.size(), c.firstKinds.size());
        for (std::size_t k = 0; k < c.firstKinds.size(); ++k) {
            const int kind = order[k].second;
            if (c.firstKinds[k] == 0)
                EXPECT_TRUE(kind == 3 || kind == 21) << order[k].first;
            else
                EXPECT_EQ(kind, c.firstKinds[k]) << order[k].first;
        }
    }
}

// Every directive the assembler knows is offered, with its line, which a
// hover on the word (in any letter case) shows too.
TEST(Completion, EveryDirectiveIsOffered) {
    Session s;
    const std::string text = "#ifdef X\n#endif\n\t\n";
    s.open("prog.asm", text);
    s.diagnostics("prog.asm");
    const json items = s.at("textDocument/completion", "prog.asm", 2, 1)["items"];
    ASSERT_TRUE(items.is_array());
    std::map<std::string, std::string> offered;
    for (const json& i : items)
        if (i["label"].get<std::string>().starts_with("#"))
            offered[i["label"]] = i.value("detail", "");
    for (const Directive& d : kDirectives) {
        ASSERT_TRUE(offered.count(std::string(d.word))) << d.word;
        EXPECT_EQ(offered[std::string(d.word)], d.summary);
    }
    const std::string hover = s.at("textDocument/hover", "prog.asm", 0, 3).dump();
    EXPECT_NE(hover.find("#IFDEF NAME: like #IF"), std::string::npos) << hover;
}

// The scope of the local labels at a place is the one the assembler met: a
// label in a branch not taken, or in a macro's body, opens none in the file.
TEST(Completion, LocalLabelsOfTheScopeTheAssemblerMet) {
    Session s;
    const std::string text =
        "first:\tNOP\n.loop:\tNOP\n"
        "#IF 0\nother:\tNOP\n#ENDIF\n"
        "#MACRO M\ninner:\tNOP\n#ENDMACRO\n"
        "\t\n"  // 8
        "second:\tNOP\n.again:\tNOP\n"
        "\t\n";  // 11
    s.open("prog.asm", text);
    EXPECT_EQ(s.messages("prog.asm"), Messages{});
    auto locals = [&](int line) {
        std::vector<std::string> out;
        const json items = s.at("textDocument/completion", "prog.asm", line, 1)["items"];
        for (const json& i : items)
            if (i["kind"] == 3 && i["label"].get<std::string>()[0] == '.')
                out.push_back(i["label"]);
        return out;
    };
    EXPECT_EQ(locals(8), std::vector<std::string>{".loop"});
    EXPECT_EQ(locals(11), std::vector<std::string>{".again"});
}

// ---- a broken line ---------------------------------------------------------------

TEST(BrokenLines, TwoErrorsAtOnceAndTheRestOfTheFileStillKnown) {
    Session s;
    const std::string text =
        "\tG0 = 300\n"         // line 1: an error of the first pass
        "\tG0 = G1 +\n\t64\n"  // lines 2-3: one statement over two lines
        "loop:\tNOP\n"         // line 4
        "\tJUMP loop\n";       // line 5
    s.open("prog.asm", text);
    const json d = s.diagnostics("prog.asm");
    ASSERT_EQ(d.size(), 2u) << d.dump(1);
    EXPECT_EQ(d[0]["range"]["start"]["line"], 0);
    EXPECT_EQ(
        d[0]["message"],
        "Immediate value out of range [0;255]\nImmediate value (300) illegal in set operation");
    EXPECT_EQ(d[1]["range"]["start"]["line"], 2);
    EXPECT_EQ(
        d[1]["message"],
        "Immediate value out of range [-63;63]\nImmediate value (64) illegal in add operation");

    // After both: the label's hover and definition, and the symbols.
    const json hover = s.at("textDocument/hover", "prog.asm", 4, 7);
    ASSERT_TRUE(hover.is_object());
    EXPECT_EQ(hover["contents"]["value"].get<std::string>().rfind("**loop**: label", 0), 0u)
        << hover;
    const json def = s.at("textDocument/definition", "prog.asm", 4, 7);
    ASSERT_TRUE(def.is_object()) << def;
    EXPECT_EQ(def["range"]["start"], json({{"line", 3}, {"character", 0}}));
    const json symbols = s.client.call("textDocument/documentSymbol",
                                       {{"textDocument", {{"uri", s.uri("prog.asm")}}}});
    EXPECT_NE(symbols["result"].dump().find("\"loop\""), std::string::npos) << symbols;

    // Words of a run without the broken lines are never shown as exact; the
    // broken lines themselves have none.
    const std::string jump = s.at("textDocument/hover", "prog.asm", 4, 2)["contents"]["value"];
    EXPECT_NE(
        jump.find(
            "*not exact: assembled without line 1 of prog.asm and other lines, which have errors*"),
        std::string::npos)
        << jump;
    for (int line : {0, 2}) {
        const json broken = s.at("textDocument/hover", "prog.asm", line, 9);
        EXPECT_EQ(broken.dump().find("address"), std::string::npos) << broken;
    }

    // Mended, the file is exact again.
    s.change("prog.asm", "\tG0 = 3\n\tG0 = G1 +\n\t6\nloop:\tNOP\n\tJUMP loop\n");
    EXPECT_EQ(s.messages("prog.asm"), Messages{});
    const std::string exact = s.at("textDocument/hover", "prog.asm", 4, 2)["contents"]["value"];
    EXPECT_EQ(exact.find("not exact"), std::string::npos) << exact;
    EXPECT_NE(exact.find("**address 3**"), std::string::npos) << exact;
}

TEST(BrokenLines, TheRunsWithoutALineAreBounded) {
    Session s;
    std::string text;
    for (int i = 0; i < 30; ++i) text += "\tG0 = 300\n";
    text += "end:\tJUMP end\n";
    s.open("prog.asm", text);
    // The first error and the errors of eight runs after it.
    EXPECT_EQ(s.diagnostics("prog.asm").size(), 9u);
}

// ---- the blocks of the directives ----------------------------------------------

using Folds = std::vector<std::pair<int, int>>;

Folds FoldsOf(Session& s, const std::string& name) {
    s.diagnostics(name);
    const json r = s.client.call("textDocument/foldingRange",
                                 {{"textDocument", {{"uri", s.uri(name)}}}})["result"];
    Folds out;
    for (const json& f : r) out.emplace_back(f["startLine"], f["endLine"]);
    return out;
}

// Folding takes the blocks the assembly read, also where the text alone
// nests otherwise, and reads as text only the lines the assembly did not
// read: a branch not taken, a body never expanded, the lines after the
// error its last run stopped at.
TEST(Folding, TheAssemblysBlocksAndTheTextWhereItReadNone) {
    std::string stopped = "#IF 1\n#REPEAT 2\n\tNOP\n#ENDREPEAT\n";  // 0-3
    for (int i = 0; i < 10; ++i) stopped += "\tG0 = 300\n";         // 4-13
    stopped += "#ENDIF\n#REPEAT 3\n\tNOP\n#ENDREPEAT\n";            // 14-17
    const struct {
        const char* what;
        std::string text;
        Folds folds;  // in the order of the lines that end them
    } cases[] = {
        {"an unclosed #IF in a body: the body still folds",
         "#MACRO M\n#IF 1\n\tNOP\n#ENDMACRO\n\tM\n",
         {{0, 2}}},
        {"a repetition that the text would close outside the body",
         "#MACRO M\n#REPEAT 2\n\tNOP\n#ENDMACRO\n#ENDREPEAT\n",
         {{0, 2}}},
        {"a body expanded twice, its blocks once",
         "#MACRO M\n#IF 1\n\tNOP\n#ELSE\n\tNOP\n#ENDIF\n#ENDMACRO\n\tM\n\tM\n",
         {{1, 2}, {3, 4}, {0, 5}}},
        {"a branch not taken and a body never expanded, as text",
         "#IF 0\n#REPEAT 2\n\tNOP\n#ENDREPEAT\n#ELSE\n\tNOP\n#ENDIF\n"
         "#MACRO M\n#IFDEF X\n\tNOP\n#ENDIF\n#ENDMACRO\n",
         {{1, 2}, {0, 3}, {4, 5}, {8, 9}, {7, 10}}},
        {"a branch one expansion skips and another takes",
         "#MACRO M v\n#IF v\n#REPEAT 2\n\tNOP\n#ENDREPEAT\n#ENDIF\n#ENDMACRO\n\tM 0\n\tM 1\n",
         {{2, 3}, {1, 4}, {0, 5}}},
        {"the lines after the error the last run stopped at", stopped, {{1, 2}, {0, 13}, {15, 16}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Session s;
        s.open("prog.asm", k.text);
        EXPECT_EQ(FoldsOf(s, "prog.asm"), k.folds);
    }
}

TEST(Folding, AnIncludedFilesBlocksStandInIt) {
    const std::string inc =
        "#IFNDEF GUARD\n#DEFINE GUARD = 1\n#REPEAT 2\n\tNOP\n#ENDREPEAT\n#ENDIF\n";
    Session s({{"inc.asm", inc}});
    s.open("prog.asm", "#INCLUDE inc\n#INCLUDE inc\n#IF 1\n\tNOP\n\tNOP\n#ENDIF\n");
    s.open("inc.asm", inc);
    EXPECT_EQ(FoldsOf(s, "prog.asm"), (Folds{{2, 4}}));
    EXPECT_EQ(FoldsOf(s, "inc.asm"), (Folds{{2, 3}, {0, 4}}));
}

// The quick fix of a missing end directive puts it where the assembly met
// the end of the file or body the block stands in; the fixed program
// assembles without a report.
TEST(CodeActions, AMissingEndGoesWhereTheAssemblyMetTheEnd) {
    const struct {
        const char* what;
        const char* text;
        int line;  // of the report
        const char* title;
        const char* fixed;
    } cases[] = {
        {"at the file's end, past a closing word the body keeps", "#MACRO M\n\tNOP\n#ENDREPEAT\n",
         0, "Add #ENDMACRO", "#MACRO M\n\tNOP\n#ENDREPEAT\n#ENDMACRO\n"},
        {"at the end of the body it stands in", "#MACRO M\n#REPEAT 2\n\tNOP\n#ENDMACRO\n\tM\n", 1,
         "Add #ENDREPEAT", "#MACRO M\n#REPEAT 2\n\tNOP\n#ENDREPEAT\n#ENDMACRO\n\tM\n"},
        {"a last line without its line feed", "#IF 1\n\tNOP", 0, "Add #ENDIF",
         "#IF 1\n\tNOP\n#ENDIF\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Session s;
        s.open("prog.asm", k.text);
        ASSERT_FALSE(s.diagnostics("prog.asm").empty());
        const json range = {{"start", {{"line", k.line}, {"character", 0}}},
                            {"end", {{"line", k.line}, {"character", 0}}}};
        const json actions = s.client.call(
            "textDocument/codeAction", {{"textDocument", {{"uri", s.uri("prog.asm")}}},
                                        {"range", range},
                                        {"context", {{"diagnostics", json::array()}}}})["result"];
        const json* edit = nullptr;
        for (const json& a : actions)
            if (a["title"] == k.title) edit = &a["edit"]["changes"][s.uri("prog.asm")][0];
        ASSERT_NE(edit, nullptr) << actions.dump();
        // One insertion: at a line's start, or at the end of the last line.
        std::string fixed = k.text;
        const int line = (*edit)["range"]["start"]["line"];
        const std::size_t character = (*edit)["range"]["start"]["character"];
        std::size_t at = 0;
        for (int l = 0; l < line; ++l) at = fixed.find('\n', at) + 1;
        fixed.insert(std::min(at + character, fixed.size()), (*edit)["newText"].get<std::string>());
        EXPECT_EQ(fixed, k.fixed);
        s.change("prog.asm", fixed);
        EXPECT_EQ(s.messages("prog.asm"), Messages{});
    }
    // The report's copy at the call of the macro offers no end directive there.
    Session s;
    s.open("prog.asm", "#MACRO M\n#IF 1\n#ENDMACRO\n\tM\n");
    EXPECT_EQ(s.messages("prog.asm").size(), 2u);
    const json range = {{"start", {{"line", 3}, {"character", 0}}},
                        {"end", {{"line", 3}, {"character", 0}}}};
    EXPECT_EQ(
        s.client.call("textDocument/codeAction",
                      {{"textDocument", {{"uri", s.uri("prog.asm")}}}, {"range", range}})["result"],
        json::array());
}

}  // namespace
