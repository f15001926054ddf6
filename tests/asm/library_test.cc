// The assembler as a library: vesk::Assemble in-process against the veskasm
// program, runs one after another in one process, sources given as texts,
// what a listener hears, and the floors of asm/ kept apart.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "driver/assembler.h"
#include "scanner/directives.h"
#include "support/run.h"

namespace {

// The tests run the assembler inside the test process and compare what comes back, as status,
// error text, output files or listener callbacks, with the separate program or with literal
// expectations. InProcess and ByProgram both reduce a run in a scratch directory to an Outcome, so
// one equality compares status, texts and which outputs exist. Most listener tests take their
// sources from an overlay and their results from a recorder's lines, kept in callback order.
// Working directory and standard error belong to the whole process, so InProcess switches them for
// one run and puts them back. The last test runs no assembly: it scans the source tree for
// forbidden includes and calls.
struct Outcome {
    int status = -1;
    std::string err, sym, bin;
    bool symExists = false, binExists = false;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print both sides when a comparison fails. The two existence flags take part in
// equality but are not printed here.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "status " << o.status << "\n--- stderr:\n" << o.err << "--- sym:\n" << o.sym
              << "--- bin:\n" << o.bin;
}

// Standard error of the calling process, captured into a file while it lives.
class StderrToFile {
public:
    // Redirects descriptor 2 itself rather than the stream, so text written through stdio,
    // iostreams or a raw write all lands in the file. Each object needs one call to finish(),
    // which is what puts the old descriptor back.
    explicit StderrToFile(const std::string& path) : path_(path) {
        // Text still buffered belongs to the old destination; without this flush it would turn up
        // in the capture.
        std::fflush(stderr);
        // The duplicate keeps the original destination open while descriptor 2 points at the file.
        saved_ = ::dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Ends the capture and returns its text. Call it once: it closes saved_, so a second call
    // would work on a closed descriptor.
    std::string finish() {
        // Pushes the last buffered text into the file before descriptor 2 goes back; later it
        // would reach the real standard error and be absent from the result.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        // Read after the flush and the switch back, so the file is complete.
        return ReadFile(path_);
    }

private:
    std::string path_;
    // Duplicate of the original descriptor 2, owned from the constructor until finish() closes it.
    int saved_;
};

// Runs vesk::Assemble with the arguments in dir, as the program runs there.
Outcome InProcess(const ScratchDir& dir, std::vector<std::string> args,
                  const vesk::Options& options = {}) {
    // The working directory is shared by the whole process, so it is remembered here and restored
    // once the run is over. Relative names such as prog.asm then resolve in dir, as they do for
    // the child process in ByProgram.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // argv holds pointers into prog and into the strings of args. Both must stay alive and
    // unchanged until the run returns; args is taken by value, so the run gets writable characters
    // without touching the caller's strings.
    std::vector<char*> argv;
    std::string prog = VESKASM_PATH;  // as the program is started
    argv.push_back(prog.data());
    for (std::string& a : args) argv.push_back(a.data());
    // The terminating null that main's argv has. It is left out of the count below: for {"prog"}
    // the vector has 3 entries and argc is 2.
    argv.push_back(nullptr);
    StderrToFile capture(dir.file("stderr.txt"));
    Outcome o;
    o.status = vesk::Assemble(static_cast<int>(argv.size()) - 1, argv.data(), options);
    // Finished right after the run, so that gtest's own messages are not captured.
    o.err = capture.finish();
    std::filesystem::current_path(cwd);
    // The output names are fixed, so the outputs are seen only for a main file called prog in the
    // top of dir.
    o.symExists = dir.exists("prog.sym");
    o.binExists = dir.exists("prog.bin");
    o.sym = dir.read("prog.sym");
    o.bin = dir.read("prog.bin");
    return o;
}

// The reference side of the comparison: the same arguments in a child process, gathered into the
// same fields as InProcess fills.
Outcome ByProgram(const ScratchDir& dir, const std::vector<std::string>& args) {
    RunResult r = RunProgram(VESKASM_PATH, args, dir.path());
    Outcome o;
    o.status = r.status;
    o.err = r.err;
    o.symExists = dir.exists("prog.sym");
    o.binExists = dir.exists("prog.bin");
    o.sym = dir.read("prog.sym");
    o.bin = dir.read("prog.bin");
    return o;
}

// One run to try: a label for failure messages, the files by relative name, and the arguments.
// Leaving args out gives {"prog"}, while an explicit {} means no arguments at all, which is how
// the "too few arguments" entry differs from "a missing source".
struct Source {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args = {"prog"};
};

// Every way a run ends, and state that a second run must not inherit
// (labels, the address, include levels, getopt's place).
const std::vector<Source>& Sources() {
    // Order matters little for one entry but the mix does matter: failing runs stand between
    // others, so anything they left behind would show in the next in-process run. In the last
    // entry the file dir.asm/keep makes dir.asm a directory, so #INCLUDE dir names something that
    // exists but cannot be read as a file.
    static const std::vector<Source> sources = {
        {"labels, an include, a table", {{"prog.asm", "start:\n\tR0 = 1\n#INCLUDE lib\n"
                                                      "#HUFFTABLE\n\tJUMPNODE (1, x)\n"
                                                      "x:\tJUMP start\n"},
                                         {"lib.asm", "\tLCALL start ; far\n\tG0 = MEM(R1 + 3)\n"}}},
        {"a warning", {{"prog.asm", "\tJUMP nowhere\n\tNOP\n"}}},
        {"a refused operand with its detail line", {{"prog.asm", "\tNOP\n\tG0 = R1 + 100\n"}}},
        {"a parse error inside an include", {{"prog.asm", "\tNOP\n#INCLUDE lib\n"},
                                             {"lib.asm", "\tR0 = = 1\n"}}},
        {"a missing source", {}},
        {"too few arguments", {}, {}},
        {"an unknown option", {{"prog.asm", "\tNOP\n"}}, {"-x", "prog"}},
        {"a read error", {{"prog.asm", "#INCLUDE dir\n"}, {"dir.asm/keep", ""}}},
    };
    return sources;
}

// Names may contain directories, as dir.asm/keep does, so the parents are created before each
// write. For a plain name the parent is the scratch directory itself, and creating an existing
// directory does nothing.
void WriteAll(const ScratchDir& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        dir.write(name, text);
    }
}

// A run from texts in memory that prints nothing and writes no file: all
// it finds, the listener hears.
vesk::Options Silent(vesk::SourceFiles& files, vesk::Listener& listener) {
    // Options keeps the addresses of files and listener, so both must outlive every run made with
    // the result.
    vesk::Options options;
    options.files = &files;
    options.listener = &listener;
    options.printReports = false;
    options.writeOutputs = false;
    return options;
}

TEST(Library, RunsAsTheProgramRunsAgainAndAgain) {
    for (const Source& s : Sources()) {
        SCOPED_TRACE(s.what);
        // Two directories with equal contents: the program's outputs stay in a and cannot be
        // mistaken for those of the in-process runs in b.
        ScratchDir a, b;
        WriteAll(a, s.files);
        WriteAll(b, s.files);
        const Outcome expected = ByProgram(a, s.args);
        EXPECT_EQ(InProcess(b, s.args), expected);
        // A second run in the same process starts from a clean context.
        EXPECT_EQ(InProcess(b, s.args), expected);
    }
}

// Collects what a run tells, one line per callback.
class Recorder : public vesk::Listener {
public:
    // Every callback appends here, so comparing the whole vector checks the order of the calls as
    // well as their contents.
    std::vector<std::string> heard;
    std::vector<vesk::Report> reports;
    std::vector<vesk::StatementForm> forms;

    // Writes a place as file:line:column. The main file has no including place, and its empty name
    // and zeros come out as ":0:0".
    static std::string At(const vesk::Place& p) {
        return p.file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
    }
    void report(const vesk::Report& r) override {
        reports.push_back(r);
        heard.push_back("report " + r.message + " " + At(r.place));
    }
    void file(int pass, const std::string& name, const vesk::Place& includedAt) override {
        heard.push_back("file " + std::to_string(pass) + " " + name + " " + At(includedAt));
    }
    // The name arrives as a view and is copied into the line, so the record does not depend on the
    // run's text staying alive.
    void symbol(int pass, std::string_view name, bool isDefine, int value,
                const vesk::Place& at) override {
        heard.push_back("symbol " + std::to_string(pass) + " " + std::string(name) +
                        (isDefine ? " define " : " label ") + std::to_string(value) + " " + At(at));
    }
    void reference(int pass, std::string_view name, const vesk::Place& at) override {
        heard.push_back("reference " + std::to_string(pass) + " " + std::string(name) + " " + At(at));
    }
    void statement(int pass, int address, const std::vector<unsigned>& words,
                   const vesk::Place& first, int lastColumn, std::string_view listing,
                   vesk::StatementForm form) override {
        // Forms are kept from one pass, to give one entry per statement whatever is told in the
        // other pass.
        if (pass == 1) forms.push_back(form);
        std::string w;
        for (unsigned x : words) w += " " + std::to_string(x);
        heard.push_back("statement " + std::to_string(pass) + " " + std::to_string(address) + w +
                        " " + At(first) + "-" + std::to_string(lastColumn) + " [" +
                        std::string(listing) + "]");
    }
    void hufftable(int pass, int base, const vesk::Place& at) override {
        heard.push_back("hufftable " + std::to_string(pass) + " " + std::to_string(base) + " " +
                        At(at));
    }
    void passEnd(int pass, int address) override {
        heard.push_back("end " + std::to_string(pass) + " " + std::to_string(address));
    }
};

TEST(Library, TextsByNameNothingPrintedNothingWritten) {
    ScratchDir dir;
    // On disk, prog.asm is older than the editor's buffer; lib.asm exists
    // only on disk.
    dir.write("prog.asm", "\tNOP\n");
    // Not set in the overlay below, so a name the overlay lacks has to be found on disk for the
    // include to work.
    dir.write("lib.asm", "\tRTI\n");
    vesk::OverlayFiles files;
    files.set("prog.asm",
              "#DEFINE K = 2\n"
              "top:\tR1 = K\n"
              "#INCLUDE lib\n"
              "#HUFFTABLE\n"
              "\tLCALL top\n"
              "\tMASK (R2++, 128)\n"
              "\tJUMP gone\n");
    Recorder rec;
    const vesk::Options options = Silent(files, rec);
    Outcome o = InProcess(dir, {"prog"}, options);
    // The unresolved label is a warning, so the run still ends with 0.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(o.symExists);
    EXPECT_FALSE(o.binExists);

    // Places are file:line:column, the column right after the name or token.
    const std::vector<std::string> expected = {
        "file 0 prog.asm :0:0",
        "symbol 0 K define 2 prog.asm:1:9",
        "symbol 0 top label 0 prog.asm:2:3",
        "reference 0 K prog.asm:2:15",
        "file 0 lib.asm prog.asm:3:12",
        "hufftable 0 2 prog.asm:4:10",
        "reference 0 top prog.asm:5:14",
        "reference 0 gone prog.asm:7:14",
        "end 0 6",
        "file 1 prog.asm :0:0",
        "symbol 1 K define 2 prog.asm:1:9",
        "symbol 1 top label 0 prog.asm:2:3",
        "reference 1 K prog.asm:2:15",
        "statement 1 0 58114 prog.asm:2:11-15 [     [   0]          R1 = 2]",
        "file 1 lib.asm prog.asm:3:12",
        "statement 1 1 65024 lib.asm:1:8-8 [     [   1]          RTI"
        "                           ; end of include]",
        "hufftable 1 2 prog.asm:4:10",
        "reference 1 top prog.asm:5:14",
        "statement 1 2 65088 0 prog.asm:5:10-14 [     [   2]          LCALL PC = 0 [ top ]]",
        "statement 1 4 64532 prog.asm:6:9-21 [     [   4]          MASK ( R2++, 128 )]",
        "reference 1 gone prog.asm:7:14",
        "report Could not find label prog.asm:7:14",
        "statement 1 5 61702 prog.asm:7:9-14 [     [   5]          JUMP PC + -6 [ gone ]]",
        "end 1 6",
    };
    // Addresses count words: R1 = K takes 0, the included RTI 1, LCALL the two words 2 and 3, MASK
    // 4 and JUMP 5, which makes 6 at the end; the table's base is 2, the address where it starts.
    // A leading tab counts as five columns, so "gone" in the last line ends at 5 + 9 = 14.
    EXPECT_EQ(rec.heard, expected);

    // An assertion rather than an expectation, because reports[0] is read next.
    ASSERT_EQ(rec.reports.size(), 1u);
    const vesk::Report& r = rec.reports[0];
    EXPECT_EQ(r.kind, vesk::Report::Kind::Warning);
    // lineText keeps the source line with its tab, while text is the finished message with the tab
    // widened to five blanks and the caret under column 14. It is filled in even though printing
    // is off.
    EXPECT_EQ(r.lineText, "\tJUMP gone");
    EXPECT_EQ(r.text, "In file: prog.asm\n\nWarning line 7: Could not find label\n"
                      "     JUMP gone\n             ^\n\n");
}

// A listener that asks for one pass's references and the words without the
// listing (as the language server does) hears the same run less the rest:
// without files, the listing is then not formatted at all, and nothing else
// changes, the reports included.
TEST(Library, WhatAListenerDoesNotNeedItIsNotTold) {
    class Narrow : public Recorder {
    public:
        // The answer is a set of bits per pass: references with their places in pass 0, statement
        // words in pass 1. The statement listing is asked for in neither.
        unsigned needsInPass(int pass) const override {
            return pass == 0 ? kReferences | kReferencePlaces : kStatementWords;
        }
    };
    ScratchDir dir;
    vesk::OverlayFiles files;
    files.set("prog.asm",
              "#DEFINE K = 2\ntop:\tR1 = K\n#MACRO M v\n\tG0 = v\n#ENDMACRO\n\tM 7\n"
              "\tLCALL top\n\tJUMP gone\n");
    Recorder all;
    Narrow narrow;
    const Outcome a = InProcess(dir, {"prog"}, Silent(files, all));
    const Outcome n = InProcess(dir, {"prog"}, Silent(files, narrow));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(n.status, a.status);
    // The expected lines are derived from the full run: references of pass 1 are dropped and each
    // statement's listing is emptied. File, symbol and end lines remain, so these are told
    // whatever the bits say.
    std::vector<std::string> expected;
    for (std::string line : all.heard) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (line.rfind("reference 1 ", 0) == 0) continue;
        // The first " [" opens the listing, since the numbers and places before it hold no
        // bracket; everything from there on is replaced by " []".
        if (line.rfind("statement ", 0) == 0)
            line.replace(line.find(" ["), std::string::npos, " []");
        expected.push_back(line);
    }
    EXPECT_EQ(narrow.heard, expected);
    // Guards against both runs agreeing on too little. The four statements are R1 = K, the G0 = v
    // that M expands to, LCALL and JUMP; LCALL counts once although it takes two words.
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& l) { return l.rfind("statement 1 ", 0) == 0; }),
              4);
    ASSERT_EQ(narrow.reports.size(), 1u);
    ASSERT_EQ(narrow.reports.size(), all.reports.size());
    for (std::size_t i = 0; i < all.reports.size(); ++i)
        EXPECT_EQ(narrow.reports[i].text, all.reports[i].text);
}

// A run that also writes a map tells its listener everything it tells it
// without one: the map writer shares the callbacks, it does not take them.
TEST(Library, AMapWrittenBesideTakesNothingFromTheListener) {
    // Adds the callbacks that Recorder leaves at their defaults, so that a callback lost to the
    // map writer shows up as a missing line.
    class Everything : public Recorder {
    public:
        void includeFailed(int pass, const std::string& name, const vesk::Place& at) override {
            heard.push_back("includeFailed " + std::to_string(pass) + " " + name + " " + At(at));
        }
        void scope(int pass, std::string_view name, const vesk::Place& at) override {
            heard.push_back("scope " + std::to_string(pass) + " " + std::string(name) + " " +
                            At(at));
        }
        void statementExtent(int pass, const vesk::Extent& e) override {
            heard.push_back("extent " + std::to_string(pass) + " " + std::to_string(e.address) +
                            " " + std::to_string(e.line) + "-" + std::to_string(e.endLine) + " [" +
                            std::string(e.text) + "]");
        }
        void skipped(int pass, int fileId, int first, int last) override {
            heard.push_back("skipped " + std::to_string(pass) + " " + std::to_string(fileId) + " " +
                            std::to_string(first) + "-" + std::to_string(last));
        }
        void block(int pass, const vesk::Block& b) override {
            heard.push_back("block " + std::to_string(pass) + " " + std::to_string(b.firstLine));
        }
        void unclosed(int pass, const vesk::Block& b, int lacks) override {
            heard.push_back("unclosed " + std::to_string(pass) + " " + std::to_string(b.firstLine) +
                            " " + std::to_string(lacks));
        }
        void macro(int pass, std::string_view name, const std::vector<std::string>& params,
                   const vesk::Place& at, int endLine) override {
            heard.push_back("macro " + std::to_string(pass) + " " + std::string(name) + " " +
                            std::to_string(params.size()) + " " + At(at) + " " +
                            std::to_string(endLine));
        }
        void repetition(int pass, int count, const vesk::Place& at) override {
            heard.push_back("repetition " + std::to_string(pass) + " " + std::to_string(count) +
                            " " + At(at));
        }
        // names and calls run in parallel: names[i] is the expansion entered at calls[i].
        void expansion(int pass, int address, const std::vector<std::string_view>& names,
                       const std::vector<vesk::Place>& calls) override {
            std::string s = "expansion " + std::to_string(pass) + " " + std::to_string(address);
            for (std::size_t i = 0; i < names.size(); ++i)
                s += " " + std::string(names[i]) + "@" + At(calls[i]);
            heard.push_back(s);
        }
    };
    // Three ways through a run: one that uses scopes, a skipped branch, a macro, a repetition, a
    // table and an include; one with an include that cannot be found; and one whose #IF is left
    // open.
    const std::vector<std::string> sources = {
        "top:\n.a:\tNOP\n#IF 0\n\tNOP\n#ENDIF\n#MACRO M v\n\tG0 = v\n#ENDMACRO\n\tM 7\n"
        "#REPEAT 2\n\tJUMP .a\n#ENDREPEAT\n#HUFFTABLE\n\tLCALL top\n#INCLUDE lib\n",
        "\tNOP\n#INCLUDE gone\n",
        "\tNOP\n#IF 1\n\tNOP\n",
    };
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        ScratchDir dir;
        vesk::OverlayFiles files;
        files.set("prog.asm", source);
        files.set("lib.asm", "low:\n.b:\tJUMP .b\n");
        // Separate recorders for the two runs, which otherwise differ only in the --map arguments.
        Everything plain, mapped;
        const Outcome p = InProcess(dir, {"prog"}, Silent(files, plain));
        const Outcome m = InProcess(dir, {"--map", "prog.map", "prog"}, Silent(files, mapped));
        EXPECT_EQ(m.status, p.status);
        EXPECT_EQ(mapped.heard, plain.heard);
        // Two empty records would be equal as well, so a minimum length is asked for.
        EXPECT_GE(plain.heard.size(), 3u);
    }
}

// The blocks of the directives that nest, as a run reads them: each once,
// at its lines in the file it is written in; nothing of a branch not taken
// or of a body never expanded.
class BlockRecorder : public vesk::Listener {
public:
    std::vector<std::string> heard;
    static std::string Of(const vesk::Block& b) {
        std::string s = std::string(vesk::DirectiveWord(b.opener)) + " " +
                        std::to_string(b.fileId) + ":" + std::to_string(b.firstLine) + "-" +
                        std::to_string(b.lastLine);
        for (int l : b.branches) s += " " + std::to_string(l);
        return s;
    }
    void block(int pass, const vesk::Block& b) override {
        heard.push_back(std::to_string(pass) + " " + Of(b));
    }
    void unclosed(int pass, const vesk::Block& b, int lacks) override {
        heard.push_back(std::to_string(pass) + " unclosed " + Of(b) + " lacks " +
                        std::string(vesk::DirectiveWord(lacks)));
    }
    // Reports go into the same list as the blocks, so their order relative to each other can be
    // checked.
    void report(const vesk::Report& r) override {
        heard.push_back("report " + r.message + " " + std::to_string(r.place.fileId) + ":" +
                        std::to_string(r.place.line));
    }
};

TEST(Library, BlocksAsTheRunReadsThem) {
    ScratchDir dir;
    vesk::OverlayFiles files;
    files.set("prog.asm",
              "#IF 1\n\tNOP\n#ELIF 0\n#REPEAT 2\n\tNOP\n#ENDREPEAT\n#ELSE\n\tNOP\n#ENDIF\n"  // 1-9
              "#MACRO M\n#IF 1\n\tNOP\n#ENDIF\n#ENDMACRO\n\tM\n\tM\n"  // 10-16
              "#MACRO UNUSED\n#IF 1\n#ENDIF\n#ENDMACRO\n"              // 17-20
              "#REPEAT 3\n#IFNDEF X\n\tNOP\n#ENDIF\n#ENDREPEAT\n"      // 21-25
              "#INCLUDE inc\n");
    files.set("inc.asm", "#IF 0\n\tNOP\n#ENDIF\n");
    BlockRecorder rec;
    ASSERT_EQ(InProcess(dir, {"prog"}, Silent(files, rec)).status, 0);
    const std::vector<std::string> pass0 = {
        "#IF 0:1-9 3 7",   "#MACRO 0:10-14",  "#IF 0:11-13", "#MACRO 0:17-20",
        "#REPEAT 0:21-25", "#IFNDEF 0:22-24", "#IF 1:1-3",
    };
    std::vector<std::string> expected;
    // Both passes read the same blocks in the same order, so the expectation is pass 0's list
    // twice, with the pass number in front.
    for (int pass : {0, 1})
        for (const std::string& b : pass0) expected.push_back(std::to_string(pass) + " " + b);
    EXPECT_EQ(rec.heard, expected);

    // A listener that needs them in one pass hears them in that pass only.
    class FirstPass : public BlockRecorder {
        unsigned needsInPass(int pass) const override { return pass == 0 ? kBlocks : 0; }
    } first;
    ASSERT_EQ(InProcess(dir, {"prog"}, Silent(files, first)).status, 0);
    // The first pass0.size() entries of expected are the pass 0 half.
    EXPECT_EQ(first.heard,
              std::vector<std::string>(expected.begin(), expected.begin() + pass0.size()));
}

// A block left open is told before its report: the end directive it lacks
// and the line that is missing before (the end of the body it stands in; 0,
// the end of its file).
TEST(Library, UnclosedBlocksTellWhereTheirEndIsMissing) {
    const struct {
        const char* source;
        const char* heard;
        const char* report;
    } cases[] = {
        {"#IF 1\n\tNOP\n", "#IF 0:1-0 lacks #ENDIF", "Missing #ENDIF 0:1"},
        {"#IF 0\n\tNOP\n", "#IF 0:1-0 lacks #ENDIF", "Missing #ENDIF 0:1"},
        {"#MACRO M\n\tNOP\n", "#MACRO 0:1-0 lacks #ENDMACRO", "Missing #ENDMACRO 0:1"},
        {"#MACRO M\n#IF 1\n\tNOP\n#ENDMACRO\n\tM\n", "#IF 0:2-4 lacks #ENDIF",
         "Missing #ENDIF 0:2"},
        {"#MACRO M\n\tNOP\n#IFDEF A\n#ENDMACRO\n", "#IFDEF 0:3-4 lacks #ENDIF",
         "Missing #ENDIF 0:3"},
        {"#REPEAT 0\n#IFNDEF A\n#ENDREPEAT\n", "#IFNDEF 0:2-3 lacks #ENDIF", "Missing #ENDIF 0:2"},
        {"#MACRO M\n#REPEAT 2\n\tNOP\n#ENDMACRO\n\tM\n", "#REPEAT 0:2-4 lacks #ENDREPEAT",
         "Missing #ENDREPEAT 0:2"},
        {"\tNOP\n#INCLUDE inc\n", "#REPEAT 1:2-0 lacks #ENDREPEAT", "Missing #ENDREPEAT 1:2"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.source);
        ScratchDir dir;
        vesk::OverlayFiles files;
        files.set("prog.asm", k.source);
        // Set for every case but included by the last one alone, where the open block lies in file
        // number 1.
        files.set("inc.asm", "\tNOP\n#REPEAT 2\n\tNOP\n");
        BlockRecorder rec;
        EXPECT_EQ(InProcess(dir, {"prog"}, Silent(files, rec)).status, 1);
        // Has to stop the test here: with fewer than two entries, size() - 2 below would wrap
        // around.
        ASSERT_GE(rec.heard.size(), 2u);
        // Only the last two entries are compared, so whatever was told earlier in the run does not
        // matter. Both belong to pass 0, where the run ends with status 1.
        EXPECT_EQ(rec.heard[rec.heard.size() - 2], std::string("0 unclosed ") + k.heard);
        EXPECT_EQ(rec.heard.back(), std::string("report ") + k.report);
    }
}

// A statement's form comes from the statement, not from the words on its
// line: a comment or a name that spells another form changes nothing.
TEST(Library, StatementsTellTheirForm) {
    using F = vesk::StatementForm;
    const struct {
        const char* line;
        F form;
    } cases[] = {
        {"\tR0 = 5 ; not a .WORD", F::Instruction},
        {"\t.WORD 5 ; R1 = R2", F::Data},
        {"\t.word 5", F::Data},
        {"\tR1 = R2", F::Move},
        {"\tR1 = R2 AND R2", F::Instruction},
        {"\tR1 = R2 ; AND R2", F::Move},
        {"\tJUMPNODE (1, ENDNODEx)", F::JumpNode},
        {"\tENDNODE (1, 2, 3) ; JUMPNODE", F::EndNode},
        {"ENDNODEx:\tJUMP ENDNODEx", F::Instruction},
        {"\tLCALL JUMPNODEy ; .WORD", F::Instruction},
        {"JUMPNODEy:\tNOP", F::Instruction},
    };
    // The cases are joined into one program because they need each other: the label ENDNODEx is
    // used by the JUMPNODE case and defined by a later one, and JUMPNODEy is defined by the last.
    // Run alone, those lines would have unresolved labels.
    std::string program = "#HUFFTABLE\n";
    std::vector<F> expected;
    for (const auto& k : cases) {
        program += std::string(k.line) + "\n";
        expected.push_back(k.form);
    }
    ScratchDir dir;
    vesk::OverlayFiles files;
    files.set("prog.asm", program);
    Recorder rec;
    EXPECT_EQ(InProcess(dir, {"prog"}, Silent(files, rec)).status, 0) << rec.heard.back();
    // Each case makes exactly one statement, so the forms line up with the cases by position.
    EXPECT_EQ(rec.forms, expected);
}

// Each file of a pass has its number (an include opened twice has two), and
// each statement its extent: the first token's first column, the last
// token's line and last column.
class ExtentRecorder : public vesk::Listener {
public:
    std::vector<std::string> heard;
    void file(int pass, const std::string& name, const vesk::Place& includedAt) override {
        // Pass 1 alone is recorded, which keeps the expectation to one line per event.
        if (pass == 1) heard.push_back("file " + name + " from " + std::to_string(includedAt.fileId));
    }
    void symbol(int pass, std::string_view name, bool, int, const vesk::Place& at) override {
        if (pass == 1) heard.push_back("symbol " + std::string(name) + " in " + std::to_string(at.fileId));
    }
    void statementExtent(int pass, const vesk::Extent& e) override {
        if (pass != 1) return;
        // Indexed by the numeric value of e.kind, so the names must stand in the order of that
        // enumeration and grow with it.
        static constexpr const char* kKinds[] = {"code", "data", "node", "fill"};
        heard.push_back("stmt " + std::to_string(e.address) + "+" + std::to_string(e.words) + " " +
                        kKinds[static_cast<int>(e.kind)] + " in " + std::to_string(e.fileId) + " " +
                        std::to_string(e.line) + ":" + std::to_string(e.column) + "-" +
                        std::to_string(e.endLine) + ":" + std::to_string(e.endColumn) + " [" +
                        std::string(e.text) + "]");
    }
};

TEST(Library, ListenersHearFileNumbersAndExtents) {
    ScratchDir dir;
    vesk::OverlayFiles files;
    files.set("prog.asm",
              "#INCLUDE lib\nx:\tG0 = (1 +\n 2) ; sum\n#SET ADDRESS = 5\n#INCLUDE lib\n"
              "\t.WORD 1 ; JUMPNODE\n\tJUMPNODE (1, 2)\n\tENDNODE (1, 2, 3) ; .WORD\n");
    files.set("lib.asm", "\tR0++\n");
    ExtentRecorder rec;
    const vesk::Options options = Silent(files, rec);
    EXPECT_EQ(InProcess(dir, {"-D", "K=2", "prog"}, options).status, 0);
    const std::vector<std::string> expected = {
        "file prog.asm from -1",
        "symbol K in -1",
        "file lib.asm from 0",
        "stmt 0+1 code in 1 1:6-1:9 [R0++]",
        "symbol x in 0",
        "stmt 1+1 code in 0 2:8-3:3 [G0 = 3]",
        "stmt 2+3 fill in 0 4:1-4:16 [#SET ADDRESS = 5]",
        "file lib.asm from 0",
        "stmt 5+1 code in 2 1:6-1:9 [R0++]",
        "stmt 6+1 data in 0 6:6-6:12 [.WORD    1]",
        "stmt 7+1 node in 0 7:6-7:20 [JUMPNODE (1,2) [  ]]",
        "stmt 8+1 node in 0 8:6-8:22 [ENDNODE (1,2,3)]",
    };
    EXPECT_EQ(rec.heard, expected);
}

// A refused operand gives one report with its extra line held in details, so a listener does not
// have to join two messages.
TEST(Library, ReportsCarryTheirDetailLines) {
    ScratchDir dir;
    vesk::OverlayFiles files;
    files.set("prog.asm", "\tNOP\n\tG0 = R1 + 100\n");
    Recorder rec;
    const vesk::Options options = Silent(files, rec);
    EXPECT_EQ(InProcess(dir, {"prog"}, options).status, 1);
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.reports[0].kind, vesk::Report::Kind::Error);
    EXPECT_EQ(rec.reports[0].details.size(), 1u);
    EXPECT_EQ(rec.reports[0].place.line, 2);
    EXPECT_EQ(rec.reports[0].place.file, "prog.asm");
}

// A caller's stop ends the run before the statement it is asked at, in
// either pass; the outputs are closed as at any end.
TEST(Library, StopEndsTheRunBeforeTheNextStatement) {
    for (int allowed : {1, 3, 5}) {
        ScratchDir dir;
        dir.write("prog.asm", "\tNOP\n\tNOP\n\tNOP\n");
        int asked = 0;
        vesk::Options options;
        // Counts the questions and says yes from number allowed + 1 on. The closure refers to
        // asked and allowed, which live as long as the run.
        options.stop = [&] { return ++asked > allowed; };
        Outcome o = InProcess(dir, {"prog"}, options);
        EXPECT_EQ(o.status, vesk::kStopped) << allowed;
        EXPECT_EQ(o.err, "");
        // The count also shows that nothing is asked again once the answer was yes.
        EXPECT_EQ(asked, allowed + 1);
        // Pass 0 asks three times; a stop in pass 1 leaves the words before it.
        EXPECT_EQ(o.binExists, allowed >= 3) << allowed;
        // Question 6 comes before the third statement of pass 1, so the words of the first two are
        // in the file.
        if (allowed == 5) {
            EXPECT_EQ(o.bin, "1111110111000000\n1111110111000000\n");
        }
    }
}

// Inside a long expansion the stop is asked before every statement too: a
// repetition of lines that make no words (comments, a branch not taken, an
// empty macro's call) stops as soon as it is asked to.
TEST(Library, StopIsAskedInsideLongExpansions) {
    const char* const kBodies[] = {
        "\tNOP\n",
        "; a comment\n",
        "#IF 0\n\tNOP\n#ENDIF\n",
        "#REPEAT 65536\n; deeper\n#ENDREPEAT\n",
        "\tQUIET\n",
    };
    // Without a stop, each body would be gone through 65536 * 152 = 9,961,472 times per pass; an
    // expansion that asked only where words are made would run on for a long time.
    for (const char* body : kBodies) {
        SCOPED_TRACE(body);
        ScratchDir dir;
        dir.write("prog.asm", std::string("#MACRO QUIET\n; nothing\n#ENDMACRO\n"
                                          "#REPEAT 65536\n#REPEAT 152\n") +
                                  body + "#ENDREPEAT\n#ENDREPEAT\n");
        int asked = 0;
        vesk::Options options;
        options.stop = [&] { return ++asked > 1000; };
        Outcome o = InProcess(dir, {"prog"}, options);
        EXPECT_EQ(o.status, vesk::kStopped);
        // Exactly one question past the limit: the run ends at the first yes, even deep inside
        // nested repetitions.
        EXPECT_EQ(asked, 1001);
        // The stop falls in pass 0, before the outputs are created.
        EXPECT_FALSE(o.symExists);
    }
}

// ---- the floors of asm/

// Which folders a folder's files may include from.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"core", {"core", "util"}},
    {"scanner", {"core", "scanner"}},
    {"encoder", {"core", "encoder"}},
    {"stage", {"core", "scanner", "stage", "util"}},
    {"parser", {"core", "scanner", "encoder", "stage", "parser"}},
    {"driver", {"core", "scanner", "encoder", "stage", "parser", "driver", "util", "map"}},
};

// Reads every file under asm/ line by line as text, with no regard to comments or strings: a
// banned word fails the test even in a comment.
TEST(Layering, NoIncludeRunsBackUpNoThreadNoEnvironment) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(SOURCE_DIR) / "asm";
    // Captures the folder of a quoted include. An include in angle brackets, or one without a
    // folder, does not match and is not checked.
    const std::regex include(R"(^\s*#\s*include\s*"([a-z]+)/)");
    const std::regex banned(R"(std::thread|std::jthread|<thread>|pthread_create|std::async|getenv|environ\b)");
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        // The first part of the path below asm/, so asm/parser/x.cc gives "parser" at any depth. A
        // file lying directly in asm/ gives its own name, which the next check refuses.
        const std::string folder = fs::relative(e.path(), root).begin()->string();
        // Must end the test, since at() below would throw for an unknown folder. A new folder
        // under asm/ therefore needs its own row in kMayInclude.
        ASSERT_TRUE(kMayInclude.count(folder)) << "a folder outside the floors: " << folder;
        std::ifstream in(e.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            const std::string where = e.path().string() + ":" + std::to_string(n);
            std::smatch m;
            if (std::regex_search(line, m, include)) {
                EXPECT_TRUE(kMayInclude.at(folder).count(m[1].str())) << where << ": " << line;
            }
            EXPECT_FALSE(std::regex_search(line, banned)) << where << ": " << line;
        }
        ++files;
    }
    // Ensures that the scan found the tree; over an almost empty directory the checks above would
    // pass without having looked at anything.
    EXPECT_GT(files, 20);
}

}  // namespace
