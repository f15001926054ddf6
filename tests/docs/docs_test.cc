// The manual cannot drift from the programs: every example in docs/*.md is
// assembled here, and every message the programs can print is looked up in
// the message table.
//
// Examples are fenced blocks. The info string of a source block is "asm"
// followed by words that say what the example is:
//
//   ```asm                 assembles with status 0 and nothing on stderr
//   ```asm warning         status 0, a warning report on stderr
//   ```asm error           status 1
//   ```asm file=NAME       not assembled: written to NAME.asm in the scratch
//                          directory, for the later examples of the same page
//
// Each source is written to prog.asm and assembled as "veskasm prog". The
// blocks that directly follow it hold what the run produced, byte for byte:
//
//   ```listing   prog.sym          ```image    prog.bin
//   ```stderr    standard error
//   ```trace     a PC trace: veskprof runs on it and prog.sym, and the next
//                ```profile block holds the profile it wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

const std::string kSourceDir = SOURCE_DIR;
const std::string kVeskasm = VESKASM_PATH;
#ifdef VESKPROF_PATH
const std::string kVeskprof = VESKPROF_PATH;
#else
const std::string kVeskprof;
#endif

// ---- fenced blocks

struct Block {
    std::string lang;                // first word of the info string
    std::vector<std::string> words;  // the rest
    std::string text;                // the lines between the fences, each with its newline
    int line = 0;                    // line of the opening fence, from 1
};

std::vector<Block> FencedBlocks(const std::string& doc) {
    std::vector<Block> blocks;
    std::istringstream in(doc);
    std::string line;
    int lineNo = 0;
    Block* open = nullptr;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.rfind("```", 0) == 0) {
            if (open) {
                open = nullptr;
                continue;
            }
            Block b;
            b.line = lineNo;
            std::istringstream info(line.substr(3));
            info >> b.lang;
            for (std::string w; info >> w;) b.words.push_back(w);
            blocks.push_back(b);
            open = &blocks.back();
            continue;
        }
        if (open) open->text += line + "\n";
    }
    EXPECT_EQ(open, nullptr) << "unterminated fenced block";
    return blocks;
}

std::vector<std::string> ManualPages() {
    std::vector<std::string> pages;
    for (const auto& e : fs::directory_iterator(kSourceDir + "/docs")) {
        const std::string name = e.path().filename().string();
        // The disassembler's page has an author of its own and its own tests.
        if (e.path().extension() == ".md" && name != "veskdis.md") pages.push_back(name);
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

// ---- running the examples of one page

struct Expect {
    int status = 0;
    bool stderrEmpty = true;
};

bool ParseWords(const Block& b, Expect& e, std::string& includeName) {
    for (const std::string& w : b.words) {
        if (w == "warning") {
            e.stderrEmpty = false;
        } else if (w == "error") {
            e.status = 1;
            e.stderrEmpty = false;
        } else if (w.rfind("file=", 0) == 0 && w.size() > 5) {
            includeName = w.substr(5);
        } else {
            ADD_FAILURE() << "unknown word in the info string: " << w;
            return false;
        }
    }
    return true;
}

void CheckPage(const std::string& page) {
    const std::string doc = ReadFile(kSourceDir + "/docs/" + page);
    const std::vector<Block> blocks = FencedBlocks(doc);
    ScratchDir dir;
    int examples = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        SCOPED_TRACE(page + ":" + std::to_string(b.line));
        if (b.lang == "listing" || b.lang == "image" || b.lang == "stderr" || b.lang == "trace" ||
            b.lang == "profile") {
            ADD_FAILURE() << "```" << b.lang << " block that follows no ```asm example";
            continue;
        }
        if (b.lang != "asm") continue;

        Expect expect;
        std::string includeName;
        if (!ParseWords(b, expect, includeName)) continue;
        if (!includeName.empty()) {
            const fs::path p = dir.file(includeName + ".asm");
            fs::create_directories(p.parent_path());
            WriteFile(p.string(), b.text);
            continue;
        }

        ++examples;
        dir.write("prog.asm", b.text);
        fs::remove(dir.file("prog.sym"));
        fs::remove(dir.file("prog.bin"));
        const RunResult r = RunProgram(kVeskasm, {"prog"}, dir.path());
        EXPECT_EQ(r.status, expect.status) << r.err;
        if (expect.stderrEmpty) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err, "");
        }
        if (expect.status == 0 && !expect.stderrEmpty) {
            EXPECT_NE(r.err.find("Warning line"), std::string::npos) << r.err;
        }

        // The blocks that show what this run produced.
        while (i + 1 < blocks.size()) {
            const Block& shown = blocks[i + 1];
            SCOPED_TRACE("```" + shown.lang + " at line " + std::to_string(shown.line));
            if (shown.lang == "listing") {
                EXPECT_EQ(dir.read("prog.sym"), shown.text);
            } else if (shown.lang == "image") {
                EXPECT_EQ(dir.read("prog.bin"), shown.text);
            } else if (shown.lang == "stderr") {
                EXPECT_EQ(r.err, shown.text);
            } else if (shown.lang == "trace") {
                const bool haveProfile = i + 2 < blocks.size() && blocks[i + 2].lang == "profile";
                EXPECT_TRUE(haveProfile) << "a ```trace block needs a ```profile block after it";
                if (!kVeskprof.empty() && haveProfile) {
                    dir.write("trace.txt", shown.text);
                    const RunResult p =
                        RunProgram(kVeskprof, {"trace.txt", "prog.sym", "prog.prof"}, dir.path());
                    EXPECT_EQ(p.status, 0) << p.err;
                    EXPECT_EQ(dir.read("prog.prof"), blocks[i + 2].text);
                }
                if (haveProfile) ++i;
            } else {
                break;
            }
            ++i;
        }
    }
    // A page whose fences were all mistyped would otherwise pass quietly.
    if (doc.find("```asm") != std::string::npos) {
        EXPECT_GT(examples, 0);
    }
}

class ManualPage : public testing::TestWithParam<std::string> {};

TEST_P(ManualPage, ExamplesAssembleAsShown) {
    CheckPage(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Docs, ManualPage, testing::ValuesIn(ManualPages()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param.substr(0, info.param.find('.'));
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(Manual, HasTheLanguageFormatsAndMessagesPages) {
    const std::vector<std::string> pages = ManualPages();
    for (const char* p : {"language.md", "formats.md", "messages.md"})
        EXPECT_NE(std::find(pages.begin(), pages.end(), p), pages.end()) << p;
}

// ---- the example programs

TEST(Examples, AssembleFromTheRepositoryRootWithoutWarnings) {
    ScratchDir out;
    int count = 0;
    for (const auto& e : fs::directory_iterator(kSourceDir + "/examples")) {
        if (e.path().extension() != ".asm") continue;
        ++count;
        const std::string base = "examples/" + e.path().stem().string();
        SCOPED_TRACE(base);
        const RunResult r =
            RunProgram(kVeskasm, {base, out.file(e.path().stem().string())}, kSourceDir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(out.read(e.path().stem().string() + ".bin"), "");
    }
    EXPECT_GE(count, 2);
}

// The decoder is the example that shows every kind of statement; each of these
// must stay in it.
TEST(Examples, DecoderUsesEveryStatementKind) {
    ScratchDir out;
    const RunResult r = RunProgram(kVeskasm, {"examples/decoder", out.file("d")}, kSourceDir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sym = out.read("d.sym");
    const char* forms[] = {
        R"(\] +G[01] = \w+ [+-] \d+)",  // add/subtract immediate
        R"(\] +\w+ = \w+ \+ \w+\n)",    // three registers
        R"(\] +\w+ = \w+ - \w+\n)",
        R"(\] +\w+ = \w+ AND \w+)",
        R"(\] +\w+ = \w+ OR \w+)",
        R"(\] +\w+ = \w+ XOR \w+)",
        R"(\] +\w+ = \w+ << R\d)",
        R"(\] +\w+ = \w+ >> R\d)",
        R"(\] +\w+ = \w+ << \d+)",
        R"(\] +\w+ = \w+ >> \d+)",
        R"(\] +\w+ = \d+)",  // set
        R"(\] +PC = \w+)",   // move
        R"(\] +\w+\+\+)",
        R"(\] +\w+--)",
        R"(\] +\w+ = MEM\(\w+ \+ \w+\))",  // loads
        R"(\] +G[01] = MEM\(\w+ [+-] \d+\))",
        R"(\] +G[01] = MEM\(\w+ [+-] \d+ \[ \w+ \]\))",
        R"(\] +\w+ = MEM\(\w+\))",
        R"(\] +G[01] = MEM\(PC\+)",
        R"(\] +MEM\(\w+ \+ \w+\) = \w+)",  // stores
        R"(\] +MEM\(\w+ [+-] \d+\) = G[01])",
        R"(\] +MEM\(\w+ [+-] \d+ \[ \w+ \]\) = G[01])",
        R"(\] +MEM\(\w+\) = \w+)",
        R"(\] +MEM\(PC\+)",
        R"(\] +JUMP PC)",
        R"(\] +JUMPLZ PC)",
        R"(\] +JUMPNZ PC)",
        R"(\] +CALL PC)",
        R"(\] +LCALL PC =)",
        R"(\] +RTN)",
        R"(\] +RTI)",
        R"(\] +NOP)",
        R"(\] +PUSH \( \w+ \))",
        R"(\] +\w+ = POP\(\))",
        R"(\] +\w+ = READFIFO \( \d+ \))",
        R"(\] +\w+ = READFIFO \( [A-Z]\w* \))",
        R"(\] +\w+ = POPFIFO \( \d+ \))",
        R"(\] +\w+ = POPFIFO \( [A-Z]\w* \))",
        R"(\] +SHIFTFIFO \( \d+ \))",
        R"(\] +SHIFTFIFO \( [A-Z]\w* \))",
        R"(\] +RESETFIFO)",
        R"(\] +MASK \( \w+\+\+, \d+ \))",
        R"(\] \.WORD +-?\d+ \n)",
        R"(\] \.WORD +-?\d+  \[\w+\])",
        R"(\] +JUMPNODE \()",
        R"(\] +ENDNODE \()",
        R"(\n#HUFFTABLE\n)",
        R"(\n#SET ADDRESS = \d+\n)",
        R"(\n#INCLUDE examples/bits\n)",
        R"(\n#DEFINE \w+ = \d+)",
        R"(\n\w+:\n)",
        R"(\n; )",
        R"(\n {51}; )",  // a comment on a line of its own
        R"(; end of include)",
    };
    for (const char* f : forms)
        EXPECT_TRUE(std::regex_search(sym, std::regex(f))) << "missing: " << f;
    for (const char* reg : {"G0", "G1", "R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "BS", "SR",
                            "PC", "SP", "FIFO"})
        EXPECT_TRUE(
            std::regex_search(sym, std::regex(std::string(R"(\] +[^;\n]*\b)") + reg + R"(\b)")))
            << reg;
}

// ---- the message table

// Source text with the comments blanked out; string and character literals
// are kept as they are.
std::string WithoutComments(const std::string& src) {
    std::string out = src;
    for (std::size_t i = 0; i < out.size();) {
        const char c = out[i];
        if (c == '"' || c == '\'') {
            for (++i; i < out.size() && out[i] != c; ++i)
                if (out[i] == '\\') ++i;
            ++i;
        } else if (out.compare(i, 2, "//") == 0) {
            for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            const std::size_t end = out.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
            for (; i < stop; ++i)
                if (out[i] != '\n') out[i] = ' ';
        } else {
            ++i;
        }
    }
    return out;
}

// The arguments of the call whose "(" stands at open, split at the top-level
// commas.
std::vector<std::string> CallArguments(const std::string& code, std::size_t open) {
    std::vector<std::string> args(1);
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"' || c == '\'') {
            const std::size_t start = i;
            for (++i; i < code.size() && code[i] != c; ++i)
                if (code[i] == '\\') ++i;
            args.back() += code.substr(start, i - start + 1);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            if (depth++ == 0) continue;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) break;
        } else if (c == ',' && depth == 1) {
            args.emplace_back();
            continue;
        }
        args.back() += c;
    }
    for (std::string& a : args) {
        a.erase(0, a.find_first_not_of(" \t\n"));
        a.erase(a.find_last_not_of(" \t\n") + 1);
    }
    return args;
}

std::string Unescape(const std::string& body) {
    std::string s;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            s += body[i];
            continue;
        }
        const char e = body[++i];
        s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return s;
}

// The text of the string literals at the start of expr ("a" "b" joins), or
// nothing when expr does not start with one.
std::string LeadingLiteral(const std::string& expr) {
    static const std::regex literal(R"rx(^\s*"((?:[^"\\]|\\.)*)")rx");
    std::string text;
    std::smatch m;
    for (std::string rest = expr; std::regex_search(rest, m, literal); rest = m.suffix())
        text += Unescape(m[1]);
    return text;
}

struct SourceFile {
    std::string path;
    std::string code;
};

class MessageCollector {
  public:
    explicit MessageCollector(std::vector<SourceFile> files) : files_(std::move(files)) {}

    void Collect() {
        for (const SourceFile& f : files_) {
            for (const char* fn : {"yyerror", "oerror", "yywarning"})
                ForEachCall(f, fn, [&](const std::vector<std::string>& a) { Take(f, a, 0); });
            for (const char* fn : {"yyerror_at", "yywarning_at"})
                ForEachCall(f, fn, [&](const std::vector<std::string>& a) { Take(f, a, 1); });
            ForEachCall(f, "fprintf", [&](const std::vector<std::string>& a) {
                if (a.empty() || a[0] != "stderr") return;
                for (std::size_t k = 1; k < a.size(); ++k) Take(f, a, k);
            });
            ForEachCall(f, "ReportDetail", [&](const std::vector<std::string>& a) {
                for (std::size_t k = 0; k < a.size(); ++k) Take(f, a, k);
            });
            ForEachCall(f, "fputs", [&](const std::vector<std::string>& a) {
                if (a.size() == 2 && a[1] == "stderr") Take(f, a, 0);
            });
        }
    }

    const std::map<std::string, std::string>& messages() const { return messages_; }

  private:
    static bool IsWordChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }

    // The position just after each whole-word occurrence of word in code.
    static std::vector<std::size_t> WordEnds(const std::string& code, const std::string& word) {
        std::vector<std::size_t> ends;
        for (std::size_t at = code.find(word); at != std::string::npos;
             at = code.find(word, at + 1)) {
            const std::size_t end = at + word.size();
            if ((at > 0 && IsWordChar(code[at - 1])) ||
                (end < code.size() && IsWordChar(code[end])))
                continue;
            ends.push_back(end);
        }
        return ends;
    }

    // Runs fn on the arguments of every call of the function name in f.
    template <typename Fn>
    void ForEachCall(const SourceFile& f, const std::string& name, Fn fn) {
        for (std::size_t end : WordEnds(f.code, name)) {
            const std::size_t open = f.code.find_first_not_of(" \t\n", end);
            if (open != std::string::npos && f.code[open] == '(') fn(CallArguments(f.code, open));
        }
    }

    // The message given as argument k: a literal, a constant of the file, or
    // a parameter of the function around the call, whose callers then name
    // the text.
    void Take(const SourceFile& f, const std::vector<std::string>& args, std::size_t k,
              int depth = 0) {
        if (k >= args.size() || depth > 3) return;
        const std::string& a = args[k];
        const std::string lit = LeadingLiteral(a);
        if (!lit.empty()) {
            messages_.emplace(lit, f.path);
            return;
        }
        static const std::regex ident(R"(^([A-Za-z_]\w*)(\.c_str\(\))?$)");
        std::smatch m;
        if (!std::regex_match(a, m, ident)) return;
        const std::string name = m[1];

        // A constant: name = "..." or name[] = "...".
        for (std::size_t end : WordEnds(f.code, name)) {
            std::size_t at = f.code.find_first_not_of(" \t\n", end);
            if (at != std::string::npos && f.code.compare(at, 2, "[]") == 0)
                at = f.code.find_first_not_of(" \t\n", at + 2);
            if (at == std::string::npos || f.code[at] != '=' || f.code.compare(at, 2, "==") == 0)
                continue;
            const std::string lit2 = LeadingLiteral(f.code.substr(at + 1, 4096));
            if (!lit2.empty()) {
                messages_.emplace(lit2, f.path);
                return;
            }
        }
        // A function with a text parameter of that name, anywhere.
        for (const SourceFile& g : files_)
            for (const Parameter& p : TextParameters(g.code, name)) {
                if (!visited_.insert(p.function + "#" + std::to_string(p.index)).second) continue;
                for (const SourceFile& h : files_)
                    ForEachCall(h, p.function, [&](const std::vector<std::string>& ca) {
                        Take(h, ca, p.index, depth + 1);
                    });
            }
    }

    struct Parameter {
        std::string function;
        std::size_t index;
    };

    // The functions defined in code that take a text parameter called name.
    static std::vector<Parameter> TextParameters(const std::string& code, const std::string& name) {
        std::vector<Parameter> found;
        for (std::size_t end : WordEnds(code, name)) {
            const std::size_t at = end - name.size();
            const std::size_t open = code.find_last_of("(){};", at);
            const std::size_t close = code.find_first_of("(){};", end);
            if (open == std::string::npos || code[open] != '(' || close == std::string::npos ||
                code[close] != ')')
                continue;
            std::size_t body = code.find_first_not_of(" \t\n", close + 1);
            if (body != std::string::npos && code.compare(body, 5, "const") == 0)
                body = code.find_first_not_of(" \t\n", body + 5);
            if (body == std::string::npos || code[body] != '{') continue;
            const std::string before = code.substr(open + 1, at - open - 1);
            const std::string type = before.substr(before.rfind(',') + 1);
            if (type.find("char") == std::string::npos && type.find("string") == std::string::npos)
                continue;
            std::size_t fnEnd = code.find_last_not_of(" \t\n", open - 1) + 1;
            std::size_t fnStart = fnEnd;
            while (fnStart > 0 && IsWordChar(code[fnStart - 1])) --fnStart;
            if (fnStart == fnEnd) continue;
            found.push_back(
                {code.substr(fnStart, fnEnd - fnStart),
                 static_cast<std::size_t>(std::count(before.begin(), before.end(), ','))});
        }
        return found;
    }

    std::vector<SourceFile> files_;
    std::map<std::string, std::string> messages_;  // text -> file that prints it
    std::set<std::string> visited_;                // functions whose callers were read
};

std::vector<SourceFile> ProgramSources() {
    std::vector<SourceFile> files;
    for (const char* dir : {"asm", "prof"}) {
        for (const auto& e : fs::recursive_directory_iterator(kSourceDir + "/" + dir)) {
            const auto ext = e.path().extension();
            if (ext != ".cc" && ext != ".h") continue;
            files.push_back({fs::relative(e.path(), kSourceDir).string(),
                             WithoutComments(ReadFile(e.path().string()))});
        }
    }
    return files;
}

// The pieces of a message that a reader would look up: its lines, without
// the blanks around them, leaving out those with no letter at all ("%s").
std::vector<std::string> Pieces(const std::string& message) {
    std::vector<std::string> pieces;
    std::istringstream in(message);
    for (std::string line; std::getline(in, line);) {
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t") + 1);
        static const std::regex conversion(R"(%[-+ #0-9.]*(ll|l|h)?[a-zA-Z%])");
        const std::string words = std::regex_replace(line, conversion, "");
        if (std::any_of(words.begin(), words.end(),
                        [](unsigned char c) { return std::isalpha(c); }))
            pieces.push_back(line);
    }
    return pieces;
}

TEST(MessageTable, HasEveryMessageOfTheSources) {
    MessageCollector collector(ProgramSources());
    collector.Collect();
    const auto& messages = collector.messages();
    // The collector must keep finding the messages, in each program.
    EXPECT_GE(messages.size(), 40u);
    for (const char* known :
         {"parse error", "Could not find label", "Duplicant labels",
          "Immediate value (%d) illegal in load operation\n", "Second argument illegal\n",
          "Too few arguments\n", "USAGE: veskprof tracefile symfile outputfile\n",
          "Could not open profil file:%s\n"})
        EXPECT_EQ(messages.count(known), 1u) << "not found in the sources any more: " << known;

    const std::string table = ReadFile(kSourceDir + "/docs/messages.md");
    for (const auto& [text, file] : messages)
        for (const std::string& piece : Pieces(text))
            EXPECT_NE(table.find(piece), std::string::npos)
                << "docs/messages.md lacks \"" << piece << "\", printed by " << file;
}

TEST(MessageTable, PiecesAndLiteralsAreReadAsPrinted) {
    EXPECT_EQ(Pieces("\nError line %d: %s\n%s\n"), (std::vector<std::string>{"Error line %d: %s"}));
    EXPECT_EQ(Pieces("Can not determine pass level \n"),
              (std::vector<std::string>{"Can not determine pass level"}));
    EXPECT_EQ(LeadingLiteral(R"("cannot read " + name + ": ")"), "cannot read ");
    EXPECT_EQ(LeadingLiteral(R"("a\"b" "c\n")"), "a\"bc\n");
    EXPECT_EQ(LeadingLiteral("name"), "");
    EXPECT_EQ(CallArguments(R"(f(a, g(b, c), "x,y"))", 1),
              (std::vector<std::string>{"a", "g(b, c)", "\"x,y\""}));
}

}  // namespace
