// The manual cannot drift from the programs: every example in docs/*.md is
// assembled here, and every message that any program can print is looked up
// in the message table.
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

// A source file as the collector reads it: the code with its comments blanked
// out, its skeleton (the code with the insides of the string and character
// literals blanked too, so that brackets and operators in them do not count),
// and its outermost function bodies.
struct Function {
    std::string name;
    std::size_t params = 0;  // the "(" of the parameter list
    std::size_t body = 0;    // the "{" of the body
    std::size_t end = 0;     // its "}"
};

struct SourceFile {
    std::string path;
    std::string code;
    std::string skeleton;
    std::vector<Function> functions;
};

std::string Skeleton(const std::string& code) {
    std::string s = code;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '"' && c != '\'') continue;
        for (++i; i < s.size() && code[i] != c; ++i) {
            if (code[i] == '\\' && i + 1 < s.size()) s[i++] = ' ';
            s[i] = ' ';
        }
    }
    return s;
}

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The word that ends just before position end (after skipping blanks), or "".
std::string WordBefore(const std::string& s, std::size_t end, std::size_t* start = nullptr) {
    while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    std::size_t b = end;
    while (b > 0 && IsWordChar(s[b - 1])) --b;
    if (start) *start = b;
    return s.substr(b, end - b);
}

// The position of the bracket that closes the one at open (skeleton), or npos.
std::size_t Closing(const std::string& s, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(' || s[i] == '[' || s[i] == '{') ++depth;
        if ((s[i] == ')' || s[i] == ']' || s[i] == '}') && --depth == 0) return i;
    }
    return std::string::npos;
}

// The "(" that the ")" at close closes (skeleton), or npos.
std::size_t Opening(const std::string& s, std::size_t close) {
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (s[i] == ')') ++depth;
        if (s[i] == '(' && --depth == 0) return i;
    }
    return std::string::npos;
}

// The outermost brace blocks that are function bodies: "{" after the ")" of a
// parameter list (and qualifiers such as const), not after if, for, while,
// switch or catch. Lambdas belong to the function around them.
std::vector<Function> Functions(const std::string& s) {
    static const std::set<std::string> kQualifiers = {"const", "noexcept", "override", "final",
                                                      "mutable"};
    static const std::set<std::string> kStatements = {"if", "for", "while", "switch", "catch"};
    std::vector<Function> found;
    int depth = 0;
    int bodyDepth = -1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '}') {
            --depth;
            if (depth == bodyDepth) {
                found.back().end = i;
                bodyDepth = -1;
            }
        }
        if (s[i] != '{') continue;
        if (bodyDepth < 0) {
            std::size_t at = i;
            for (std::size_t w; kQualifiers.count(WordBefore(s, at, &w));) at = w;
            while (at > 0 && std::isspace(static_cast<unsigned char>(s[at - 1]))) --at;
            if (at > 0 && s[at - 1] == ')') {
                const std::size_t open = Opening(s, at - 1);
                const std::string name = open == std::string::npos ? "" : WordBefore(s, open);
                if (!name.empty() && !kStatements.count(name)) {
                    found.push_back({name, open, i, s.size()});
                    bodyDepth = depth;
                }
            }
        }
        ++depth;
    }
    return found;
}

SourceFile ReadSource(const std::string& path, const std::string& text) {
    SourceFile f{path, WithoutComments(text), "", {}};
    f.skeleton = Skeleton(f.code);
    f.functions = Functions(f.skeleton);
    return f;
}

// The messages the sources can print. A message is followed back from where it
// is printed (the report functions, the assembler's one-line Message, fprintf
// and fputs on stderr) through the
// code that builds it:
//   - a concatenation with + is one message, every part that is not a literal
//     standing in it as %s;
//   - a name is followed to what the function around it assigns (=, +=),
//     appends (push_back, append), formats (snprintf) or iterates over (a
//     range for) into it, to what a function that takes it by reference
//     assigns to that parameter, to what the callers pass for it when it is a
//     text parameter, and to a constant of the file;
//   - a member (a name that ends in "_") to what any function of the
//     sources gives it;
//   - a call, also of a member function, is followed to what the function
//     returns.
// A text printed as it stands counts as a message when it holds a letter; a
// text met on the way (a part of a message, a name's value) only when it also
// holds a blank, so that names and file suffixes (".asm") do not count.
class MessageCollector {
  public:
    explicit MessageCollector(std::vector<SourceFile> files) : files_(std::move(files)) {}

    void Collect() {
        for (const SourceFile& f : files_) {
            for (const char* fn : {"yyerror", "oerror", "yywarning"})
                ForEachCall(f, fn, [&](const Call& c) { TakeArg(f, c, 0); });
            for (const char* fn : {"yyerror_at", "yywarning_at"})
                ForEachCall(f, fn, [&](const Call& c) { TakeArg(f, c, 1); });
            ForEachCall(f, "fprintf", [&](const Call& c) {
                if (c.args.empty() || c.args[0] != "stderr") return;
                for (std::size_t k = 1; k < c.args.size(); ++k) TakeArg(f, c, k);
            });
            ForEachCall(f, "Message", [&](const Call& c) { TakeArg(f, c, 0); });
            ForEachCall(f, "ReportDetail", [&](const Call& c) {
                for (std::size_t k = 0; k < c.args.size(); ++k) TakeArg(f, c, k);
            });
            ForEachCall(f, "fputs", [&](const Call& c) {
                if (c.args.size() == 2 && c.args[1] == "stderr") TakeArg(f, c, 0);
            });
        }
    }

    const std::map<std::string, std::string>& messages() const { return messages_; }

  private:
    static constexpr int kMaxDepth = 32;

    struct Call {
        std::size_t at = 0;  // the "(" of the call
        std::vector<std::string> args;
    };

    // The position just after each whole-word occurrence of word in
    // [from, to) of s.
    static std::vector<std::size_t> WordEnds(const std::string& s, const std::string& word,
                                             std::size_t from = 0,
                                             std::size_t to = std::string::npos) {
        std::vector<std::size_t> ends;
        to = std::min(to, s.size());
        for (std::size_t at = s.find(word, from); at != std::string::npos && at < to;
             at = s.find(word, at + 1)) {
            const std::size_t end = at + word.size();
            if ((at > 0 && IsWordChar(s[at - 1])) || (end < s.size() && IsWordChar(s[end])))
                continue;
            ends.push_back(end);
        }
        return ends;
    }

    static std::size_t NextNonBlank(const std::string& s, std::size_t at) {
        const std::size_t n = s.find_first_not_of(" \t\n", at);
        return n == std::string::npos ? s.size() : n;
    }

    // Runs fn on every call of the function name in f.
    template <typename Fn>
    static void ForEachCall(const SourceFile& f, const std::string& name, Fn fn) {
        for (std::size_t end : WordEnds(f.skeleton, name)) {
            const std::size_t open = NextNonBlank(f.skeleton, end);
            if (open < f.skeleton.size() && f.skeleton[open] == '(')
                fn(Call{open, CallArguments(f.code, open)});
        }
    }

    // The expression that starts at from: up to a ";" or "," outside brackets,
    // or the bracket that closes one opened before it.
    static std::string ExpressionAt(const SourceFile& f, std::size_t from) {
        int depth = 0;
        std::size_t i = from;
        for (; i < f.skeleton.size(); ++i) {
            const char c = f.skeleton[i];
            if (c == '(' || c == '[' || c == '{') ++depth;
            if ((c == ')' || c == ']' || c == '}') && --depth < 0) break;
            if ((c == ';' || c == ',') && depth == 0) break;
        }
        std::string e = f.code.substr(from, i - from);
        e.erase(0, e.find_first_not_of(" \t\n"));
        e.erase(e.find_last_not_of(" \t\n") + 1);
        return e;
    }

    // The operands of the + at the top level of expr.
    static std::vector<std::string> Operands(const std::string& expr) {
        const std::string s = Skeleton(expr);
        std::vector<std::string> parts;
        int depth = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '(' || c == '[' || c == '{') ++depth;
            if (c == ')' || c == ']' || c == '}') --depth;
            if (c != '+' || depth != 0) continue;
            if ((i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '=')) ||
                (i > 0 && s[i - 1] == '+'))
                continue;
            parts.push_back(expr.substr(start, i - start));
            start = i + 1;
        }
        parts.push_back(expr.substr(start));
        for (std::string& p : parts) {
            p.erase(0, p.find_first_not_of(" \t\n"));
            p.erase(p.find_last_not_of(" \t\n") + 1);
        }
        return parts;
    }

    void TakeArg(const SourceFile& f, const Call& c, std::size_t k) {
        if (k < c.args.size()) Take(f, c.args[k], c.at, true, 0);
    }

    // The message that expr gives at position at of f; asPrinted when expr is
    // printed as it stands.
    void Take(const SourceFile& f, const std::string& expr, std::size_t at, bool asPrinted,
              int depth) {
        if (depth > kMaxDepth || expr.empty()) return;
        static const std::regex literals(R"rx(^("(?:[^"\\]|\\.)*"\s*)+$)rx");
        static const std::regex wrapped(R"(^std::string(?:_view)?\s*[({]([\s\S]*)[)}]$)");
        static const std::regex name(R"(^([A-Za-z_]\w*)(?:\s*\.\s*(?:c_str|data)\s*\(\s*\))?$)");
        static const std::regex call(
            R"(^(?:[A-Za-z_]\w*\s*(?:::|\.|->)\s*)*([A-Za-z_]\w*)\s*\([\s\S]*\)$)");
        const std::vector<std::string> parts = Operands(expr);
        const bool whole = parts.size() == 1;
        std::string text;
        bool literal = false;
        for (std::string part : parts) {
            std::smatch m;
            while (std::regex_match(part, m, wrapped)) part = m[1].str();
            if (std::regex_match(part, literals)) {
                text += LeadingLiteral(part);
                literal = true;
                continue;
            }
            text += "%s";
            if (std::regex_match(part, m, name)) {
                FollowName(f, m[1], at, asPrinted && whole, depth + 1);
            } else if (std::regex_match(part, m, call)) {
                const std::size_t open = part.find('(');
                if (Closing(Skeleton(part), open) == part.size() - 1)
                    FollowReturns(m[1], asPrinted && whole, depth + 1);
            } else if (whole && part != expr) {
                Take(f, part, at, asPrinted, depth + 1);
            }
        }
        if (!literal) return;
        if (!asPrinted || !whole) {
            std::string t = text;
            t.erase(0, t.find_first_not_of(" \t\n"));
            t.erase(t.find_last_not_of(" \t\n") + 1);
            if (t.find(' ') == std::string::npos) return;
        }
        messages_.emplace(text, f.path);
    }

    // The function body around position at, or nullptr at the file's top level.
    static const Function* FunctionAt(const SourceFile& f, std::size_t at) {
        for (const Function& fn : f.functions)
            if (fn.params <= at && at <= fn.end) return &fn;
        return nullptr;
    }

    // The parameters of fn, each as written ("const std::string& what").
    static std::vector<std::string> Parameters(const SourceFile& f, const Function& fn) {
        std::vector<std::string> params = CallArguments(f.code, fn.params);
        if (params.size() == 1 && params[0].empty()) params.clear();
        return params;
    }

    static std::string ParameterName(std::string param) {
        const std::size_t eq = param.find('=');
        if (eq != std::string::npos) param.resize(eq);
        return WordBefore(param, param.size());
    }

    static bool IsTextType(const std::string& param) {
        return param.find("char") != std::string::npos || param.find("string") != std::string::npos;
    }

    // Follows what the name holds where it stands at position at of f; true
    // when something there gives it a value.
    bool FollowName(const SourceFile& f, const std::string& name, std::size_t at, bool asPrinted,
                    int depth) {
        if (depth > kMaxDepth) return true;
        const Function* fn = FunctionAt(f, at);
        const std::size_t from = fn ? fn->params : 0;
        const std::size_t to = fn ? fn->end : f.skeleton.size();
        const std::string key = f.path + "#" + std::to_string(from) + "#" + name;
        if (!visited_.insert(key).second) return true;

        bool assigned = false;
        for (std::size_t end : WordEnds(f.skeleton, name, from, to)) {
            const std::size_t start = end - name.size();
            if (fn && start < fn->body) continue;  // the parameter list, below
            if (!fn && FunctionAt(f, start)) continue;
            assigned |= FollowUse(f, start, end, asPrinted, depth);
        }

        if (fn) {
            // A parameter: what the callers pass for it.
            const std::vector<std::string> params = Parameters(f, *fn);
            for (std::size_t k = 0; k < params.size(); ++k) {
                if (ParameterName(params[k]) != name) continue;
                assigned = true;
                if (!IsTextType(params[k])) continue;
                for (const SourceFile& h : files_)
                    ForEachCall(h, fn->name, [&](const Call& c) {
                        if (FunctionAt(h, c.at) && FunctionAt(h, c.at)->params == c.at) return;
                        if (k < c.args.size()) Take(h, c.args[k], c.at, asPrinted, depth + 1);
                    });
            }
            // A constant of the file, or else a member.
            return assigned || FollowName(f, name, f.skeleton.size(), asPrinted, depth + 1);
        }
        // A member of a class (its name ends in "_"), which the class's
        // functions set: what any function of the sources gives it.
        if (!assigned && name.back() == '_' && visited_.insert("member#" + name).second)
            for (const SourceFile& g : files_)
                for (std::size_t end : WordEnds(g.skeleton, name))
                    assigned |= FollowUse(g, end - name.size(), end, asPrinted, depth + 1);
        return assigned;
    }

    // One use of a name at [start, end) of f: follows what it gives the name;
    // true when it gives it a value.
    bool FollowUse(const SourceFile& f, std::size_t start, std::size_t end, bool asPrinted,
                   int depth) {
        const std::string& s = f.skeleton;
        std::size_t next = NextNonBlank(s, end);
        const std::size_t before = start == 0 ? 0 : s.find_last_not_of(" \t\n", start - 1);
        const char prev = before == std::string::npos ? ' ' : s[before];
        if (prev == '.' || (prev == '>' && before > 0 && s[before - 1] == '-')) return false;
        if (next < s.size() && s[next] == '[') {  // name[] = ..., name[16] = ...
            const std::size_t close = Closing(s, next);
            if (close == std::string::npos) return false;
            next = NextNonBlank(s, close + 1);
        }
        if (next >= s.size()) return false;
        if (s[next] == '=' && s.compare(next, 2, "==") != 0) {
            Take(f, ExpressionAt(f, next + 1), next, asPrinted, depth + 1);
            return true;
        }
        if (s.compare(next, 2, "+=") == 0) {
            Take(f, ExpressionAt(f, next + 2), next, asPrinted, depth + 1);
            return true;
        }
        if (s[next] == '.') {  // name.push_back(...) and the like
            const std::size_t method = NextNonBlank(s, next + 1);
            std::size_t methodEnd = method;
            while (methodEnd < s.size() && IsWordChar(s[methodEnd])) ++methodEnd;
            const std::string m = s.substr(method, methodEnd - method);
            const std::size_t open = NextNonBlank(s, methodEnd);
            if ((m == "push_back" || m == "emplace_back" || m == "append" || m == "assign") &&
                open < s.size() && s[open] == '(') {
                const std::vector<std::string> args = CallArguments(f.code, open);
                if (!args.empty()) Take(f, args[0], open, asPrinted, depth + 1);
                return true;
            }
            return false;
        }
        // The rest concerns a name that is a whole argument of a call, or the
        // range of a for.
        std::size_t open = std::string::npos;
        std::size_t index = 0;
        int level = 0;
        for (std::size_t i = start; i-- > 0;) {
            const char c = s[i];
            if (c == ')' || c == ']' || c == '}') ++level;
            if (c == '(' || c == '[' || c == '{') {
                if (level-- == 0) {
                    if (c == '(') open = i;
                    break;
                }
            }
            if (c == ';' && level == 0) break;
            if (c == ',' && level == 0) ++index;
        }
        if (open == std::string::npos) return false;
        const std::string callee = WordBefore(s, open);
        if (callee == "for") {
            if (s[next] != ':' || s.compare(next, 2, "::") == 0) return false;
            const std::string range = ExpressionAt(f, next + 1);
            static const std::regex plain(R"(^[A-Za-z_]\w*$)");
            if (std::regex_match(range, plain)) FollowName(f, range, next, asPrinted, depth + 1);
            return true;
        }
        if ((s[next] != ',' && s[next] != ')') || (prev != '(' && prev != ',')) return false;
        const std::vector<std::string> args = CallArguments(f.code, open);
        if (callee == "snprintf" && index == 0 && args.size() > 2) {
            Take(f, args[2], open, asPrinted, depth + 1);
            return true;
        }
        if (callee == "sprintf" && index == 0 && args.size() > 1) {
            Take(f, args[1], open, asPrinted, depth + 1);
            return true;
        }
        // An output parameter of a function of the sources.
        bool gives = false;
        for (const SourceFile& g : files_)
            for (const Function& def : g.functions) {
                if (def.name != callee) continue;
                const std::vector<std::string> params = Parameters(g, def);
                if (index >= params.size()) continue;
                const std::string& p = params[index];
                if (p.find('&') == std::string::npos || p.find("const") != std::string::npos)
                    continue;
                FollowName(g, ParameterName(p), def.body, asPrinted, depth + 1);
                gives = true;
            }
        return gives;
    }

    // Follows what the functions called name return.
    void FollowReturns(const std::string& name, bool asPrinted, int depth) {
        if (depth > kMaxDepth) return;
        for (const SourceFile& g : files_)
            for (const Function& def : g.functions) {
                if (def.name != name) continue;
                if (!visited_.insert("return#" + g.path + "#" + std::to_string(def.body)).second)
                    continue;
                for (std::size_t end : WordEnds(g.skeleton, "return", def.body, def.end))
                    Take(g, ExpressionAt(g, end), end, asPrinted, depth + 1);
            }
    }

    std::vector<SourceFile> files_;
    std::map<std::string, std::string> messages_;  // text -> file that prints it
    std::set<std::string> visited_;                // names and functions already followed
};

// The sources of every program and of the libraries they share: every folder
// at the top of the tree that holds C++ sources, except the tests and the
// benchmarks (and build trees, build*/ or any with a CMakeCache.txt), so that a
// new program's folder is read without being named here.
std::vector<SourceFile> ProgramSources() {
    std::vector<SourceFile> files;
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(kSourceDir)) {
        const std::string name = e.path().filename().string();
        if (!e.is_directory() || name[0] == '.' || name == "tests" || name == "bench" ||
            name.rfind("build", 0) == 0 || fs::exists(e.path() / "CMakeCache.txt"))
            continue;
        dirs.push_back(e.path());
    }
    std::sort(dirs.begin(), dirs.end());
    for (const fs::path& dir : dirs)
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const auto ext = e.path().extension();
            if (ext != ".cc" && ext != ".h") continue;
            // The writers of veskimg's formats: their texts are file contents.
            if (fs::relative(e.path(), kSourceDir) == "img/write.cc") continue;
            files.push_back(ReadSource(fs::relative(e.path(), kSourceDir).string(),
                                       ReadFile(e.path().string())));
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
          "Could not open profil file:%s\n", "veskdis: %s\n"})
        EXPECT_EQ(messages.count(known), 1u) << "not found in the sources any more: " << known;

    const std::string table = ReadFile(kSourceDir + "/docs/messages.md");
    for (const auto& [text, file] : messages)
        for (const std::string& piece : Pieces(text))
            EXPECT_NE(table.find(piece), std::string::npos)
                << "docs/messages.md lacks \"" << piece << "\", printed by " << file;
}

// Each program (a folder with a main.cc) is read, whatever its folder.
TEST(MessageTable, ReadsEveryProgram) {
    const std::vector<SourceFile> files = ProgramSources();
    std::set<std::string> programs;
    for (const SourceFile& f : files)
        if (fs::path(f.path).filename() == "main.cc")
            programs.insert(f.path.substr(0, f.path.find('/')));
    for (const char* p : {"asm", "prof", "dis"}) EXPECT_EQ(programs.count(p), 1u) << p;
    MessageCollector collector(files);
    collector.Collect();
    for (const std::string& p : programs) {
        const auto& m = collector.messages();
        EXPECT_TRUE(std::any_of(m.begin(), m.end(),
                                [&](const auto& e) { return e.second.rfind(p + "/", 0) == 0; }))
            << "no message found in " << p << "/";
    }
}

// A message built away from where it is printed is followed back through each
// way the programs build one; names and suffixes met on the way are no
// messages.
TEST(MessageTable, FollowsWhatBuildsAMessage) {
    const char* source = R"(
static const char kNote[] = "a constant of the file\n";
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "prog: %s\n", message.c_str());
    std::exit(1);
}
std::string Reason(int c) {
    char buf[16];
    if (c > 1) std::snprintf(buf, sizeof buf, "code %d", c);
    return buf;
}
bool Parse(std::string_view text, std::string& error) {
    std::string what = "bad " + Reason(text.size());
    if (text.empty()) what = "empty input";
    error = "line " + std::to_string(1) + ": " + what;
    return false;
}
void Check(std::vector<std::string>& notes) { notes.push_back("a note for the user"); }
class Reader {
  public:
    const std::string& error() const { return error_; }
    void Stop(const std::string& what) { error_ = "word 1: " + what; }
  private:
    std::string error_;
};
int main(int argc, char** argv) {
    if (argc < 2) Fail("single");
    Reader reader;
    reader.Stop("not a word at all");
    if (argc > 3) Fail(reader.error());
    std::string out = argv[1];
    out += ".asm";
    std::string error;
    if (!Parse(argv[0], error)) Fail(out + ": " + error);
    std::vector<std::string> notes;
    Check(notes);
    for (const std::string& n : notes) std::fprintf(stderr, "prog: warning: %s\n", n.c_str());
    std::fputs(kNote, stderr);
}
)";
    MessageCollector collector({ReadSource("p/main.cc", source)});
    collector.Collect();
    std::set<std::string> texts;
    for (const auto& [text, file] : collector.messages()) texts.insert(text);
    const std::set<std::string> expected{
        "prog: %s\n", "single", "%s: %s", "line %s: %s", "bad %s", "code %d", "empty input",
        "a note for the user", "word 1: %s", "not a word at all", "prog: warning: %s\n",
        "a constant of the file\n"};
    EXPECT_EQ(texts, expected);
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
