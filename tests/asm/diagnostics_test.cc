// The gnu format of the reports (--diagnostics-format gnu, --color), for
// every report of the assembler, read back by Neovim's quickfix list with the
// errorformat that docs/build.md shows.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "asm/asm_harness.h"

namespace {

// One run of the assembler and the exact reports wanted from it in the gnu format. The table of
// these is the shared base of the file: one test compares the runs with it directly, and the two
// tests for Neovim and the problem matcher derive their wanted entries from it.
struct GnuCase {
    const char* what;
    // Path in the scratch directory to content. A name may hold a folder, as in inc/sub.asm, which
    // RunCase makes first. An empty map leaves the run without a source, which is how the case of
    // the unopened input file is made.
    std::map<std::string, std::string> files;
    std::vector<std::string> args;  // before the source operand
    // The exit status, which is 0 for the cases that report warnings alone.
    int status;
    // All of standard error, compared byte for byte, line ends included. Expected() takes its
    // entries from this same text, so a change here also changes what the Neovim and problem
    // matcher tests want.
    std::string err;
};

std::string Labels(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "L" + std::to_string(i) + ":\n";
    return s;
}

// The table behind the tests of the gnu format. Columns count from 1 and a tab counts as one: in a
// line of tab, then R2 = R1 + 5, the 5 is character 12, so the report says 12. The case without a
// place must stay last, because the Neovim test appends its line after all the others.
const std::vector<GnuCase>& Cases() {
    // Built at the first call and kept until the program ends, so the references that the loops
    // take into it stay valid, and the long sources, such as the 20000 brackets, are put together
    // once.
    static const std::vector<GnuCase> cases = {
        {"parse error", {{"prog.asm", "NOP\n"}}, {}, 1, "prog.asm:1:1: error: parse error\n"},
        {"parser stack overflow",
         {{"prog.asm",
           "\t.WORD " + std::string(20000, '(') + "1" + std::string(20000, ')') + "\n"}},
         {},
         1,
         "prog.asm:1:10005: error: parser stack overflow\n"},
        {"hex digits: the message's own line end is left out",
         {{"prog.asm", "\t.WORD $1a\n"}},
         {},
         1,
         "prog.asm:1:10: error: Not at hex number\n"},
        {"number",
         {{"prog.asm", "        .WORD 2147483648\n"}},
         {},
         1,
         "prog.asm:1:24: error: Number out of range\n"},
        {"include depth",
         {{"prog.asm", "        NOP\n#INCLUDE prog\n"}},
         {},
         1,
         "prog.asm:2:13: error: Includes nested too deeply\n"},
        {"a missing include: at the directive, in the including file",
         {{"prog.asm", "        NOP\n#INCLUDE sub\n"},
          {"inc/sub.asm", "#INCLUDE gone\n"},
          {"lib/x.asm", ""}},
         {"-I", "inc", "-I", "lib"},
         1,
         "inc/sub.asm:1:13: error: Could not open include file\n"
         "inc/sub.asm:1:13: note: Looked for gone.asm, inc/gone.asm, lib/gone.asm\n"},
        {"inside macro expansions: each level a note at its call, under the call's name",
         {{"prog.asm", "#INCLUDE defs\n  \tOUTER 300\n"},
          {"defs.asm",
           "#MACRO INNER v\n\tR0 = v\n#ENDMACRO\n#MACRO OUTER v\n\tNOP\n\tINNER v\n#ENDMACRO\n"}},
         {},
         1,
         "defs.asm:2:7: error: Immediate value out of range [0;255]\n"
         "prog.asm:2:8: note: In expansion of OUTER at prog.asm line 2\n"
         "defs.asm:6:6: note: In expansion of INNER at defs.asm line 6\n"
         "defs.asm:2:7: note: Immediate value (300) illegal in set operation\n"},
        {"a warning in each round of a repetition, at the #REPEAT line",
         {{"prog.asm", "\tNOP\n#REPEAT 2\n\tJUMP Y\n#ENDREPEAT\n"}},
         {},
         0,
         "prog.asm:3:7: warning: Could not find label 'Y'\n"
         "prog.asm:2:7: note: In expansion of #REPEAT at prog.asm line 2\n"
         "prog.asm:3:7: warning: Could not find label 'Y'\n"
         "prog.asm:2:7: note: In expansion of #REPEAT at prog.asm line 2\n"},
        {"duplicate",
         {{"prog.asm", "X:\n        NOP\nX:\n"}},
         {},
         1,
         "prog.asm:3:2: error: Duplicant labels\n"},
        {"too many labels",
         {{"prog.asm", Labels(1024)}},
         {},
         1,
         "prog.asm:1024:6: error: Sorry too many lables !!\n"},
        {"a warning, and the run goes on",
         {{"prog.asm", "        JUMP Y\n\tJUMP Z\n"}},
         {},
         0,
         "prog.asm:1:14: warning: Could not find label 'Y'\nprog.asm:2:7: warning: Could not "
         "find label 'Z'\n"},
        {"set address",
         {{"prog.asm", "        NOP\n        NOP\n#SET ADDRESS = 1\n"}},
         {},
         1,
         "prog.asm:3:16: error: Sorry, the assembler does not support a '#set address' in negative "
         "direction\nprog.asm:3:16: note: Current address is 2\n"},
        {"operator",
         {{"prog.asm", "\tG0 = 1 << 3\n"}},
         {},
         1,
         "prog.asm:1:12: error: Unknown operator in line\n"},
        {"division",
         {{"prog.asm", "\t.WORD 1 / (1 - 1)\n\n\tNOP\n"}},
         {},
         1,
         "prog.asm:1:18: error: Division by zero\n"},
        {"operation",
         {{"prog.asm", "        R3 = R1 * R2\n"}},
         {},
         1,
         "prog.asm:1:20: error: Unknown operation received\n"
         "prog.asm:1:20: note: Received operation abbreviation 8\n"},
        {"AND",
         {{"prog.asm", "        R3 = R1 AND 5\n"}},
         {},
         1,
         "prog.asm:1:21: error: Cannot AND immediate\n"},
        {"OR",
         {{"prog.asm", "        R3 = R1 OR 5\n"}},
         {},
         1,
         "prog.asm:1:20: error: Cannot OR immediate\n"},
        {"XOR",
         {{"prog.asm", "        R3 = R1 XOR 5\n"}},
         {},
         1,
         "prog.asm:1:21: error: Cannot XOR immediate\n"},
        {"add range",
         {{"prog.asm", "        G0 = R1 + 64\n"}},
         {},
         1,
         "prog.asm:1:20: error: Immediate value out of range [-63;63]\n"
         "prog.asm:1:20: note: Immediate value (64) illegal in add operation\n"},
        {"add destination, after a tab",
         {{"prog.asm", "        NOP\n\tR2 = R1 + 5\n"}},
         {},
         1,
         "prog.asm:2:12: error: Destination register invalid\n"
         "prog.asm:2:12: note: Register (R2) illegal in add operation\n"},
        {"shift",
         {{"prog.asm", "        R1 = R2 << 16\n"}},
         {},
         1,
         "prog.asm:1:21: error: Immediate value out of range [0;15]\n"
         "prog.asm:1:21: note: Immediate value (16) illegal in shift operation\n"},
        {"set, in an included file",
         {{"prog.asm", "        NOP\n#INCLUDE sub\n"}, {"inc/sub.asm", "\tNOP\n\tG0 = 300\n"}},
         {"-I", "inc"},
         1,
         "inc/sub.asm:2:9: error: Immediate value out of range [0;255]\n"
         "inc/sub.asm:2:9: note: Immediate value (300) illegal in set operation\n"},
        {"load offset",
         {{"prog.asm", "        G0 = MEM(SP + 64)\n"}},
         {},
         1,
         "prog.asm:1:25: error: Immediate value out of range [-63;63]\n"
         "prog.asm:1:25: note: Immediate value (64) illegal in load operation\n"},
        {"load operator",
         {{"prog.asm", "        G0 = MEM(SP AND 1)\n"}},
         {},
         1,
         "prog.asm:1:26: error: Illegal operation\n"},
        {"load destination",
         {{"prog.asm", "        R2 = MEM(SP + 1)\n"}},
         {},
         1,
         "prog.asm:1:24: error: Destination register out of range {G0,G1}\n"
         "prog.asm:1:24: note: Register (R2) illegal\n"},
        {"store offset",
         {{"prog.asm", "        MEM(SP + 64) = G0\n"}},
         {},
         1,
         "prog.asm:1:25: error: Immediate value out of range [-63;63]\n"
         "prog.asm:1:25: note: Immediate value (64) illegal in store operation\n"},
        {"store operator",
         {{"prog.asm", "        MEM(SP AND 1) = G0\n"}},
         {},
         1,
         "prog.asm:1:26: error: Illegal operation in store operation\n"},
        {"store source",
         {{"prog.asm", "        MEM(SP + 1) = R2\n"}},
         {},
         1,
         "prog.asm:1:24: error: Source register out of range {G0,G1}\n"
         "prog.asm:1:24: note: Register (R2) illegal in store operation\n"},
        {"jump",
         {{"prog.asm", "        JUMP 300\n"}},
         {},
         1,
         "prog.asm:1:16: error: Immediate value out of range [255;-255]\n"
         "prog.asm:1:16: note: Immediate value (299) illegal in jump operation\n"},
        {"call",
         {{"prog.asm", "        CALL 300\n"}},
         {},
         1,
         "prog.asm:1:16: error: Immediate value out of range [255;-255]\n"
         "prog.asm:1:16: note: Immediate value (299) illegal in call operation\n"},
        {"readfifo",
         {{"prog.asm", "        G0 = READFIFO ( 16 )\n"}},
         {},
         1,
         "prog.asm:1:28: error: Immediate value out of range [0;15]\n"
         "prog.asm:1:28: note: Immediate value (16) illegal in readfifoi\n"},
        {"shiftfifo",
         {{"prog.asm", "        SHIFTFIFO ( 16 )\n"}},
         {},
         1,
         "prog.asm:1:24: error: Immediate value out of range [0;15]\n"
         "prog.asm:1:24: note: Immediate value (16) illegal in popfifo\n"},
        {"mask",
         {{"prog.asm", "        MASK ( R1++, 100 )\n"}},
         {},
         1,
         "prog.asm:1:26: error: Immediate value out of range {64,128,256,512,1024,2048,4096,8192}\n"
         "prog.asm:1:26: note: Immediate value (100) illegal in mask operation\n"},
        {"constant",
         {{"prog.asm", "        .WORD 65536\n"}},
         {},
         1,
         "prog.asm:1:19: error: Constant out of range [-65536;65536]\n"
         "prog.asm:1:19: note: Constant (65536) illegal\n"},
        {"node kind",
         {{"prog.asm", "#HUFFTABLE\n        ENDNODE (5, 1, 1)\n"}},
         {},
         1,
         "prog.asm:2:25: error: Constant out of range {1,2,3,4}\nprog.asm:2:25: note: First "
         "argument illegal\n"},
        {"node target",
         {{"prog.asm", "        NOP\n#HUFFTABLE\n        JUMPNODE (1, 0)\n"}},
         {},
         1,
         "prog.asm:3:23: error: Constant out of range [0;8191]\n"
         "prog.asm:3:23: note: Second argument illegal (-1)\n"},
        {"end node",
         {{"prog.asm", "#HUFFTABLE\n        ENDNODE (1, 0, 16)\n"}},
         {},
         1,
         "prog.asm:2:26: error: Constant out of range [0;15]\nprog.asm:2:26: note: Third argument "
         "illegal\n"},
        {"a warning of --strict",
         {{"prog.asm", "#DEFINE A = 5\n#DEFINE B = A + 1\n\t.WORD B\n"}},
         {"--strict"},
         0,
         "prog.asm:2:17: warning: B records 1 (names read 0 in the first pass); its expression "
         "gives 6\n"},
        {"a word that is no instruction, at its start, with the nearest macro",
         {{"prog.asm", "#MACRO GETBITS d\n\td = 1\n#ENDMACRO\n\tGETBTIS G0\n"}},
         {},
         1,
         "prog.asm:4:2: error: unknown instruction or macro 'GETBTIS'; did you mean 'GETBITS'?\n"},
        {"a local label under another global label",
         {{"prog.asm", "frame:\n.sym:\tNOP\nother:\tJUMP .sym\n"}},
         {},
         0,
         "prog.asm:3:16: warning: Could not find label '.sym'; did you mean 'frame.sym'?\n"},
        {"a message without a place stays as it is",
         {},
         {},
         1,
         "Could not open inputfile: prog.asm\n"},
    };
    return cases;
}

// Runs a case in a fresh directory, its files' folders made first.
AsmOutcome RunCase(const GnuCase& c, std::vector<std::string> args) {
    // The format options of the caller come first, then the case's own options, then the source
    // operand. The operand is given as prog, while the file and the reports say prog.asm. The
    // vector is a copy, so the caller's list stays as it was.
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("prog");
    ScratchDir dir;
    for (const auto& [name, content] : c.files) {
        // For prog.asm the parent is the scratch directory itself, where this does nothing; for
        // inc/sub.asm it makes inc. The empty lib/x.asm of the missing include case is there just
        // to bring its folder into being for -I lib.
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        dir.write(name, content);
    }
    // Run from inside the scratch directory, so that the reports name files as prog.asm or
    // inc/sub.asm and can be compared with fixed text, whatever the directory is called.
    RunResult r = RunProgram(VESKASM_PATH, args, dir.path());
    AsmOutcome o;
    o.status = r.status;
    o.err = r.err;
    // Read for failing runs as well, so that the two formats can be compared on what they leave
    // behind after an error. The symExists member is not set here; callers of RunCase compare
    // contents.
    o.sym = dir.read("prog.sym");
    o.bin = dir.read("prog.bin");
    return o;
}

// Runs each case three times, in a fresh directory each time: with gnu asked for, with no format
// option, and with classic asked for. The first run is held against the table, the second against
// the first for status and output files, and the third against the second for its text.
TEST(GnuFormat, EveryReportAsOneLineWithItsNotes) {
    for (const GnuCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        // Option and value are two arguments here and one argument with an equals sign in the last
        // run of the loop, so both spellings are covered.
        AsmOutcome g = RunCase(c, {"--diagnostics-format", "gnu"});
        EXPECT_EQ(g.status, c.status);
        EXPECT_EQ(g.err, c.err);
        // Only the reports change: the files are those of the design's shape.
        AsmOutcome classic = RunCase(c, {});
        EXPECT_EQ(classic.status, g.status);
        EXPECT_EQ(classic.sym, g.sym);
        EXPECT_EQ(classic.bin, g.bin);
        // Asking for classic must give the same text as asking for nothing, which pins classic as
        // the default.
        EXPECT_EQ(RunCase(c, {"--diagnostics-format=classic"}).err, classic.err);
    }
}

// The first two rows give a value outside the allowed set, once as a separate argument and once
// after an equals sign; the report shows both with a space. The last two put the option at the
// very end, after the source operand, so that nothing is left to be taken as its value.
TEST(GnuFormat, BadValuesAreRefused) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--diagnostics-format", "msvc", "prog"},
         "veskasm: --diagnostics-format msvc: expected classic or gnu\n"},
        {{"--color=sometimes", "prog"},
         "veskasm: --color sometimes: expected auto, always or never\n"},
        {{"prog", "--color"}, "veskasm: option --color needs a value\n"},
        {{"prog", "--diagnostics-format"}, "veskasm: option --diagnostics-format needs a value\n"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(err);
        // The source is a valid one, so the failure can come from the options alone. The arguments
        // of each row are complete with the operand, unlike those for RunCase, which adds it.
        AsmOutcome o = Assemble({{"prog.asm", "\tNOP\n"}}, args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, err);
        // A refused option must stop the run before a symbol file is written.
        EXPECT_FALSE(o.symExists);
    }
}

// Runs veskasm with its standard error on a terminal, NO_COLOR as given
// (null: unset); returns what the terminal showed, without carriage returns.
std::string OnTerminal(const ScratchDir& dir, const std::vector<std::string>& args,
                       const char* noColor) {
    // Filled before the fork and left unchanged after it, because argv in the child points into
    // these strings. The program's path goes first, as it serves as argv[0].
    std::vector<std::string> all = {VESKASM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    int master = -1;
    // The child gets a new pseudo-terminal as its standard input, output and error, and the parent
    // holds the other end in master. What is read from it is therefore standard output and
    // standard error together, in the order they reached the terminal. The call returns 0 in the
    // child and the child's id in the parent.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // The child leaves by _exit, which skips exit handlers and the flushing of stdio buffers
        // copied from the test process; with exit, the test's pending output could appear twice.
        // The parent does not look at 126 or 127: a run that never started shows up as wrong text
        // in the comparison.
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        // Null removes the variable instead of leaving it alone, so that a NO_COLOR in the
        // environment of whoever runs the tests cannot decide the result. An empty string is
        // different from null: the variable is then set, with no value.
        if (noColor)
            setenv("NO_COLOR", noColor, 1);
        else
            unsetenv("NO_COLOR");
        // execv wants pointers to writable characters, ended by a null pointer. On success it does
        // not return, so the line after it is reached on failure only.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    char buf[4096];
    // Reads until the child's side of the terminal is closed. On Linux that end shows as a read
    // error, EIO, and not as a count of 0, so both end the loop. Reading must come before waitpid:
    // a child that fills the terminal's buffer blocks until someone reads, and a parent already
    // waiting would never return.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<std::size_t>(n));
    close(master);
    int status = 0;
    // Collects the ended child, so that no zombie process stays behind for each row of the table.
    waitpid(pid, &status, 0);
    std::string clean;
    // The terminal turns each newline written to it into carriage return and newline. Dropping the
    // carriage returns lets the same wanted strings serve for terminal and pipe.
    for (char ch : shown)
        if (ch != '\r') clean += ch;
    return clean;
}

// One source with one error and its note is run under each mix of --color and NO_COLOR on a
// terminal, then twice through RunProgram, where standard error is no terminal. The wanted text is
// either plain or coloured, and the two differ in escape sequences alone.
TEST(GnuFormat, ColourOnATerminalUnlessNoColorAndWhenAsked) {
    ScratchDir dir;
    dir.write("prog.asm", "        NOP\n\tR2 = R1 + 5\n");
    const std::string plain =
        "prog.asm:2:12: error: Destination register invalid\n"
        "prog.asm:2:12: note: Register (R2) illegal in add operation\n";
    // The place is bold, the word error bold red and the word note bold cyan, each followed by a
    // reset, so the message itself keeps the terminal's own colour.
    const std::string coloured =
        "\033[1mprog.asm:2:12:\033[0m \033[1;31merror:\033[0m Destination register invalid\n"
        "\033[1mprog.asm:2:12:\033[0m \033[1;36mnote:\033[0m Register (R2) illegal in add "
        "operation\n";
    const std::vector<std::string> gnu = {"--diagnostics-format", "gnu"};
    // Puts the gnu options before the given ones and the source operand after them. The list is
    // taken by value because it is changed in place.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), gnu.begin(), gnu.end());
        more.push_back("prog");
        return more;
    };
    // The noColor member goes to OnTerminal as it is: null for unset, an empty string for set but
    // empty.
    struct TerminalCase {
        std::vector<std::string> args;
        const char* noColor;
        std::string shown;
    };
    // The first row shows that colour has to be asked for: without --color even a terminal gets
    // plain text. Under auto, a NO_COLOR of 1 turns colour off but an empty one does not, and
    // always wins over NO_COLOR. The last row leaves out the gnu options.
    const TerminalCase cases[] = {
        {with({}), nullptr, plain},
        {with({"--color=auto"}), nullptr, coloured},
        {with({"--color=auto"}), "1", plain},
        {with({"--color=auto"}), "", coloured},
        {with({"--color=never"}), nullptr, plain},
        {with({"--color=always"}), "1", coloured},
        {{"--color=always", "prog"},
         nullptr,
         "In file: prog.asm\n\nError line 2: Destination register invalid\n\n"
         "     R2 = R1 + 5\n               ^\n\n"},
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) +
                     " NO_COLOR=" + (c.noColor ? c.noColor : "(unset)"));
        std::string shown = OnTerminal(dir, c.args, c.noColor);
        // The length tells the row of the default format from the rest: it has two arguments,
        // while with() makes at least three, the two of the format and the operand.
        if (c.args.size() == 2) {
            // The design's shape is never coloured; its detail line comes first.
            EXPECT_EQ(shown, "Register (R2) illegal in add operation\n" + c.shown);
        } else {
            EXPECT_EQ(shown, c.shown);
        }
    }
    // Not a terminal: auto writes no colour, always does, NO_COLOR or not.
    EXPECT_EQ(RunProgram(VESKASM_PATH, with({"--color=auto"}), dir.path()).err, plain);
    EXPECT_EQ(RunProgram(VESKASM_PATH, with({"--color=always"}), dir.path()).err, coloured);
}

// A fenced block of docs/build.md: the first line starting with `prefix`
// inside a block of that language.
std::string FromBuildDoc(const std::string& language, const std::string& prefix) {
    // Read from the source tree, so the tests check the very lines that a reader of the document
    // would copy.
    std::istringstream doc(ReadFile(std::string(SOURCE_DIR) + "/docs/build.md"));
    bool inside = false;
    for (std::string line; std::getline(doc, line);) {
        // A fence line ends an open block whatever follows the backticks, and opens one only if it
        // is exactly the backticks and the language. For vim, the fence of an sh block leaves
        // inside false, and so does its closing fence, so blocks of other languages are passed
        // over whole.
        if (line.rfind("```", 0) == 0) {
            inside = !inside && line == "```" + language;
            continue;
        }
        // The whole line is returned, prefix included. The match is at column 0, so leading spaces
        // count: the prefix for the JSON block carries its ten spaces of indentation.
        if (inside && line.rfind(prefix, 0) == 0) return line;
    }
    // Nothing found gives an empty string, which both callers turn into a failure that names what
    // the document lacks.
    return "";
}

// One report line in parts, all kept as text so that they compare as written. The type is the
// first letter of the severity, e, w or n, since Neovim's list holds a single character there.
struct Entry {
    std::string file, line, column, type, text;
};

// Splits the wanted text of the table, not the output of a run, into entries in table order. For
// example, "prog.asm:2:9: error: Bad" would give prog.asm, 2, 9, e and Bad.
std::vector<Entry> Expected() {
    std::vector<Entry> entries;
    const std::regex shape(R"(^(.+):(\d+):(\d+): (error|warning|note): (.*)$)");
    for (const GnuCase& c : Cases()) {
        std::istringstream err(c.err);
        for (std::string line; std::getline(err, line);) {
            std::smatch m;
            // A line without file, line and column is left out. The Neovim test adds it by hand,
            // and the problem matcher test wants no entry for it.
            if (!std::regex_match(line, m, shape)) continue;
            entries.push_back({m[1], m[2], m[3], m[4].str().substr(0, 1), m[5]});
        }
    }
    return entries;
}

// Goes the whole way of a user: real reports of every case are written to one file, Neovim reads
// it with the documented errorformat, and a script writes the resulting list back as text for
// comparison with Expected().
TEST(GnuFormat, NeovimsQuickfixListReadsEveryReport) {
    REQUIRE_TOOL("nvim");
    // The line is a complete set command of Vim, so it can stand unchanged as the first line of
    // the script below.
    const std::string efm = FromBuildDoc("vim", "set errorformat=");
    ASSERT_FALSE(efm.empty()) << "docs/build.md shows no errorformat";
    ScratchDir dir;
    std::string all;
    for (const GnuCase& c : Cases()) all += RunCase(c, {"--diagnostics-format", "gnu"}).err;
    dir.write("errors.txt", all);
    // cgetfile fills the quickfix list without jumping to an entry. Each entry then becomes file,
    // line, column, type and text with bars between. An entry that the errorformat did not
    // recognise is not valid and gets a dash for its file, so a report that is not understood
    // shows as a difference instead of vanishing.
    dir.write(
        "read.vim",
        efm +
            "\ncgetfile errors.txt\n"
            "call writefile(map(getqflist(), {_, e -> (e.valid ? bufname(e.bufnr) : '-') . '|' . "
            "e.lnum . '|' . e.col . '|' . e.type . '|' . e.text}), 'entries.txt')\n"
            "qall!\n");
    // The shell is there for the redirection of standard input. The options keep out the user's
    // configuration, the saved state and swap files, so that no errorformat or plugin of the
    // tester's own takes part.
    RunResult r = RunProgram(
        "/bin/sh", {"-c", "nvim --headless -u NONE -i NONE -n -S read.vim </dev/null"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const Entry& e : Expected())
        want += e.file + "|" + e.line + "|" + e.column + "|" + e.type + "|" + e.text + "\n";
    // The line without a place is no entry of the list, and shows as such.
    want += "-|0|0||Could not open inputfile: prog.asm\n";
    EXPECT_EQ(dir.read("entries.txt"), want);
}

// Applies the documented pattern to the real gnu reports, line by line. Its five groups must come
// in the order file, line, column, severity and message, because the entries are filled from them
// by number.
TEST(GnuFormat, TheProblemMatcherOfTheBuildDocReadsEveryReport) {
    // The matcher's pattern, as JSON writes it: unescape its backslashes.
    std::string line = FromBuildDoc("json", "          \"regexp\":");
    ASSERT_FALSE(line.empty()) << "docs/build.md shows no problem matcher";
    // The search starts after the colon, so it passes the quotes around the key and finds the one
    // that opens the value.
    const std::size_t open = line.find('"', line.find(':') + 1);
    std::string pattern;
    // Ends at the first quote that is not escaped. A backslash is dropped and the character after
    // it taken as it stands, so two backslashes and a d become one backslash and a d. This fits
    // escaped backslashes and quotes, the escapes the pattern may use here.
    for (std::size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
        pattern += line[i];
    }
    const std::regex matcher(pattern);
    std::vector<Entry> seen;
    for (const GnuCase& c : Cases()) {
        std::istringstream err(RunCase(c, {"--diagnostics-format", "gnu"}).err);
        for (std::string l; std::getline(err, l);) {
            std::smatch m;
            if (std::regex_search(l, m, matcher))
                seen.push_back({m[1], m[2], m[3], m[4].str().substr(0, 1), m[5]});
        }
    }
    // Notes are no annotations of their own: the matcher takes errors and
    // warnings.
    std::vector<Entry> want;
    for (const Entry& e : Expected())
        if (e.type != "n") want.push_back(e);
    // Stops the test on a difference in number, since the loop below uses the indexes of want for
    // seen too.
    ASSERT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The parts are joined into one string, so a failure prints the whole report on both
        // sides.
        EXPECT_EQ(seen[i].file + ":" + seen[i].line + ":" + seen[i].column + " " + seen[i].type +
                      " " + seen[i].text,
                  want[i].file + ":" + want[i].line + ":" + want[i].column + " " + want[i].type +
                      " " + want[i].text);
    }
}

// The messages that name what is wrong: each fixture of tests/asm/named in
// both formats. The gnu format names the label, the word, the counts or the
// values and the column as written; the default format prints the design's
// text, as before.
TEST(NamedMessages, TheGnuFormatNamesWhatIsWrongTheDefaultKeepsTheDesignsText) {
    const std::vector<NamedFixture> fixtures = NamedFixtures(SOURCE_DIR);
    // Guards against a pass that checked nothing: with an empty list of fixtures the loop below
    // would run no comparison at all.
    ASSERT_GE(fixtures.size(), 8u);
    for (const NamedFixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        ScratchDir dir;
        dir.write("prog.asm", f.source);
        // Both formats run on the same source in the same directory, gnu first. Only the first
        // pair spells out its type; the element type of the list is deduced from it, which lets
        // the second be plain braces.
        for (const auto& [args, want] : {std::pair<std::vector<std::string>, std::string>{
                                             {"--diagnostics-format=gnu", "prog"}, f.gnu},
                                         {{"prog"}, f.classic}}) {
            const RunResult r = RunProgram(VESKASM_PATH, args, dir.path());
            // A fixture's wanted text ends with a line such as "status 1", so it fixes the exit
            // status along with the reports.
            EXPECT_EQ(r.err + "status " + std::to_string(r.status) + "\n", want);
        }
    }
}

}  // namespace
