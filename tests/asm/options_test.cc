// The options beyond the operands: -I, -D, --map, --MD, --fatal-warnings,
// through the built program and, for the map and the dependency file, read
// back by their consumers (a reader written here, ninja, make).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asm/asm_harness.h"
#include "driver/assembler.h"

namespace {

namespace fs = std::filesystem;

// Paths come back relative to dir, so two listings of the same directory compare directly.
// Subdirectories and links are listed too, but the iterator's default options don't follow a link
// to a directory: "alias" appears as one name and what it points at isn't listed a second time.
// Only names are compared this way, so a file that is overwritten in place has to be checked by
// its content.
std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(e.path(), dir).string());
    return names;
}

// ---- bad values ---------------------------------------------------------

struct BadCase {
    std::vector<std::string> args;
    // The whole of standard error, compared for equality, so a second message or a changed line
    // end fails the case.
    std::string err;
};

// Each case runs in a fresh directory with the same files, links and earlier outputs. A run passes
// if it exits with 1, prints exactly the expected message and leaves both the set of names and the
// contents of the files as they were.
TEST(Options, BadValuesEndTheRunBeforeAnyFileIsWritten) {
    // The parentheses balance, so depth is the only thing left to complain about. The value is
    // 4003 characters long: "X=", 2000 opening, one digit, 2000 closing.
    const std::string deep = "X=" + std::string(2000, '(') + "1" + std::string(2000, ')');
    const BadCase cases[] = {
        {{"prog", "-I"}, "veskasm: option -I needs a value\n"},
        {{"-I", "nodir", "prog"}, "veskasm: -I nodir: not a directory\n"},
        {{"-I", "prog.asm", "prog"}, "veskasm: -I prog.asm: not a directory\n"},
        {{"-I", "", "prog"}, "veskasm: -I : not a directory\n"},
        {{"prog", "-D"}, "veskasm: option -D needs a value\n"},
        {{"-D", "", "prog"}, "veskasm: -D : not a name\n"},
        {{"-D", "=3", "prog"}, "veskasm: -D =3: not a name\n"},
        {{"-D", "1X=2", "prog"}, "veskasm: -D 1X=2: not a name\n"},
        {{"-D", "A-B", "prog"}, "veskasm: -D A-B: not a name\n"},
        {{"-D", "X=", "prog"}, "veskasm: -D X=: not a constant expression\n"},
        {{"-D", "X=1+", "prog"}, "veskasm: -D X=1+: not a constant expression\n"},
        {{"-D", "X=(1", "prog"}, "veskasm: -D X=(1: not a constant expression\n"},
        {{"-D", "X=1)", "prog"}, "veskasm: -D X=1): not a constant expression\n"},
        {{"-D", "X=Y", "prog"}, "veskasm: -D X=Y: not a constant expression\n"},
        {{"-D", "X=-1", "prog"}, "veskasm: -D X=-1: not a constant expression\n"},
        {{"-D", "X=1 AND 2", "prog"}, "veskasm: -D X=1 AND 2: not a constant expression\n"},
        {{"-D", "X=$1f", "prog"},
         "veskasm: -D X=$1f: not a hex number (digits A to F are upper case)\n"},
        {{"-D", "X=2147483648", "prog"}, "veskasm: -D X=2147483648: number out of range\n"},
        {{"-D", "X=4/(2-2)", "prog"}, "veskasm: -D X=4/(2-2): division by zero\n"},
        {{"-D", deep, "prog"}, "veskasm: -D " + deep + ": nested too deeply\n"},
        {{"-D", "X", "-D", "X=2", "prog"}, "veskasm: -D X=2: X is defined twice\n"},
        {{"prog", "--map"}, "veskasm: option --map needs a value\n"},
        {{"--map", "", "prog"}, "veskasm: option --map needs a file name\n"},
        {{"--map", "sub", "prog"}, "veskasm: --map sub: is a directory\n"},
        {{"--map=sub", "prog"}, "veskasm: --map sub: is a directory\n"},
        {{"prog", "--MD"}, "veskasm: option --MD needs a value\n"},
        {{"--MD", "", "prog"}, "veskasm: option --MD needs a file name\n"},
        {{"--MD", "sub", "prog"}, "veskasm: --MD sub: is a directory\n"},
        {{"--fatal-warnings=yes", "prog"}, "veskasm: option --fatal-warnings takes no value\n"},
        {{"--fatal=yes", "prog"}, "veskasm: option --fatal-warnings takes no value\n"},
        // An output that is an input: refused at the change-over, before
        // anything is opened for writing.
        {{"--map", "prog.asm", "prog"}, "Output file is also an input file: prog.asm\n"},
        {{"--MD", "inc.asm", "prog"}, "Output file is also an input file: inc.asm\n"},
        {{"--map", "link", "prog"}, "Output file is also an input file: link\n"},
        // Two outputs that are one file, by its identity where it exists, by
        // the directory's identity and the name where it does not yet.
        {{"--map", "prog.sym", "prog"}, "veskasm: two outputs are the same file: prog.sym\n"},
        {{"--MD", "./prog.bin", "prog"}, "veskasm: two outputs are the same file: ./prog.bin\n"},
        {{"--map", "p.map", "--MD", "sub/../p.map", "prog"},
         "veskasm: two outputs are the same file: sub/../p.map\n"},
        {{"--map", "sub/p.map", "--MD", "alias/p.map", "prog"},
         "veskasm: two outputs are the same file: alias/p.map\n"},
        {{"--MD", "same", "prog", "out"}, "veskasm: two outputs are the same file: same\n"},
        {{"--map", "out.bin", "prog", "out"}, "veskasm: two outputs are the same file: out.bin\n"},
        // A map or dependency file that cannot be created stops the run
        // before the listing and the image are written.
        {{"--map", "nodir/p.map", "prog"}, "Could not open output file: nodir/p.map\n"},
        {{"--map", "p.map", "--MD", "nodir/p.d", "prog"},
         "Could not open output file: nodir/p.d\n"},
        // A value that is one of the options is taken for a forgotten value.
        {{"--MD", "--map", "x", "prog"}, "veskasm: option --MD needs a file name\n"},
        {{"--map", "--fatal", "prog"}, "veskasm: option --map needs a file name\n"},
        {{"--map=--MD=x", "prog"}, "veskasm: option --map needs a file name\n"},
        {{"--MD", "-I", "sub", "prog"}, "veskasm: option --MD needs a file name\n"},
        {{"--MD", "-DX", "prog"}, "veskasm: option --MD needs a file name\n"},
    };
    for (const BadCase& c : cases) {
        std::string shown;
        // Arguments are cut to 40 characters for the trace, which keeps the 4003 characters of the
        // deep expression out of a failure message.
        for (const std::string& a : c.args) shown += a.substr(0, 40) + " ";
        SCOPED_TRACE(shown);
        ScratchDir dir;
        // The include makes inc.asm an input that the command line never names. The cases that
        // write to inc.asm or to "link" can therefore be refused only after the source has been
        // read.
        dir.write("prog.asm", "#INCLUDE inc\n\tNOP\n");
        dir.write("inc.asm", "\tNOP\n");
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        // A second name for an input. Writing a map to "link" would overwrite inc.asm, so
        // comparing the names as text would not be enough.
        ASSERT_EQ(symlink("inc.asm", dir.file("link").c_str()), 0);
        // With this link sub/p.map and alias/p.map are one file that does not exist yet. It has no
        // identity of its own to compare, only that of its directory.
        ASSERT_EQ(symlink("sub", dir.file("alias").c_str()), 0);
        // The cases that name "out" as the output would replace these two files. They exist
        // beforehand, so an overwrite would not show in the list of names; the text "earlier" is
        // what reveals it.
        dir.write("out.sym", "earlier\n");
        dir.write("out.bin", "earlier\n");
        // A hard link gives out.sym a second name with nothing to resolve in the path. The case
        // with "--MD same" has to find the clash by the identity of the file itself.
        ASSERT_EQ(link(dir.file("out.sym").c_str(), dir.file("same").c_str()), 0);
        // Taken after all the fixture files and links are in place, so that any difference later
        // comes from the run.
        const std::set<std::string> before = FilesIn(dir.path());
        RunResult r = RunProgram(VESKASM_PATH, c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(FilesIn(dir.path()), before) << "a file was written";
        EXPECT_EQ(dir.read("prog.asm"), "#INCLUDE inc\n\tNOP\n");
        EXPECT_EQ(dir.read("inc.asm"), "\tNOP\n");
        EXPECT_EQ(dir.read("out.sym"), "earlier\n");
        EXPECT_EQ(dir.read("out.bin"), "earlier\n");
    }
}

// Unknown options are reported and ignored, as unknown letters always were.
TEST(Options, UnknownOptionsAreIgnoredAfterTheComplaint) {
    ScratchDir dir;
    dir.write("prog.asm", "\tNOP\n");
    // "-xc" is a group of two letters: x is reported and c is taken without complaint.
    // "--fatal-warnings" is given as well and the status is still 0, so a complaint about an
    // option does not count as a warning.
    RunResult r =
        RunProgram(VESKASM_PATH, {"--nosuch", "--fatal-warnings", "-xc", "prog"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // These two messages start with the path the program was run by, unlike the assembler's own,
    // which start with a plain "veskasm:".
    EXPECT_EQ(r.err, std::string(VESKASM_PATH) + ": unrecognized option '--nosuch'\n" +
                         VESKASM_PATH + ": invalid option -- 'x'\n");
    EXPECT_EQ(dir.read("prog.bin"), "1111110111000000\n");
}

// ---- -D -------------------------------------------------------------------

// A -D gives what the same #DEFINE at the top of the source gives (without
// its listing line).
TEST(Options, DefineIsTheDefineStatementBeforeTheFirstLine) {
    struct Case {
        // The option is the text after -D, the value what a #DEFINE line needs to mean the same.
        // They differ where the option leaves the value out or uses 0x or 0b, which the reference
        // source spells in other ways.
        std::string option, value;
    };
    const Case cases[] = {
        {"N", "1"},
        {"N=7", "7"},
        {"N=$1F", "$1F"},
        {"N=2*8", "2*8"},
        {"N=2*3+4", "2*3+4"},
        {"N= ( 1 + 2 ) * 3", "( 1 + 2 ) * 3"},
        {"N=2^10", "2^10"},
        {"N=0-1", "0-1"},
        {"N=7/2", "7/2"},
        {"N=$FFFFFFFF", "$FFFFFFFF"},
        // 0x and 0b as well as the language's $.
        {"N=0x40", "$40"},
        {"N=0X1f", "$1F"},
        {"N=0b101", "5"},
        {"N=0B0", "0"},
        {"N=0xFFFFFFFF", "0-1"},
        {"N=0x10 + 0b11", "$10 + 3"},
        {"N=2*0x8", "2*8"},
        {"N=0", "0"},
        {"N=$40", "$40"},
    };
    // N is used as data, in an address and in an assignment, so it must be known wherever the
    // assembler evaluates an expression. Adding and subtracting it leaves 3 and 9 whatever N is,
    // which keeps those two operands in range even for the large values; only the .WORD shows the
    // value itself.
    const std::string body = "\t.WORD N\n#SET ADDRESS = 3 + N - N\n\tG0 = 9 + N - N\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        AsmOutcome with = Assemble({{"prog.asm", body}}, {"-D", c.option, "prog"});
        // The reference run puts the define on a line of its own above the same body. Its status
        // is asserted first, because comparing with a failed run would prove nothing.
        AsmOutcome in = Assemble({{"prog.asm", "#DEFINE N = " + c.value + "\n" + body}});
        ASSERT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(with.status, 0);
        EXPECT_EQ(with.err, "");
        EXPECT_EQ(with.bin, in.bin);
        // The reference listing begins with the #DEFINE line, which the command line's define does
        // not produce. Everything after the first line end must be equal.
        EXPECT_EQ(with.sym, in.sym.substr(in.sym.find('\n') + 1));
    }
    // Several, each usable by the source.
    AsmOutcome two = Assemble({{"prog.asm", "\t.WORD A + B\n"}}, {"-D", "A=2", "-DB=3", "prog"});
    // Covers the value given as a separate argument and the one joined to the letter, in one run:
    // 2 + 3 is 5, binary 101.
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.bin, "0000000000000101\n");
}

TEST(Options, DefineOfANameTheSourceDefinesIsADuplicate) {
    // A define and a label clash in the same way, so the command line's name shares one set of
    // names with both.
    for (const char* line : {"#DEFINE N = 3", "N:"}) {
        SCOPED_TRACE(line);
        AsmOutcome r =
            Assemble({{"prog.asm", std::string("\tNOP\n") + line + "\n"}}, {"-D", "N=3", "prog"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, Report("prog.asm", 2, "Duplicant labels", line, line[0] == '#' ? 13 : 2));
        // The duplicate is found before the listing is created, so no listing is left behind.
        EXPECT_FALSE(r.symExists);
    }
}

// ---- --fatal-warnings -------------------------------------------------------

TEST(Options, FatalWarningsEndTheRunAtTheFirstWarning) {
    // Two unknown labels would give two warnings. Stopping at the first is visible because the
    // second must be absent from the fatal run's output.
    const std::string source = "\tNOP\n\tG0 = nowhere\n\tG1 = elsewhere\n";
    // The report shows the tab as five blanks. With the 12 characters of "G0 = nowhere" the line
    // ends in column 17.
    const std::string warning =
        Report("prog.asm", 2, "Could not find label", "     G0 = nowhere", 17, "Warning");
    AsmOutcome plain = Assemble({{"prog.asm", source}});
    EXPECT_EQ(plain.status, 0);
    // Only the beginning is compared, since the ordinary run goes on and warns about the second
    // label as well.
    EXPECT_EQ(plain.err.substr(0, warning.size()), warning);
    AsmOutcome fatal = Assemble({{"prog.asm", source}}, {"--fatal-warnings", "prog"});
    EXPECT_EQ(fatal.status, 1);
    EXPECT_EQ(fatal.err, warning);
    // As after an error in the second pass, the files keep what came before.
    EXPECT_EQ(fatal.sym, "     [   0]          NOP\n");
    // One word of the image is 16 digits and a line end, 17 characters. The image therefore holds
    // the NOP and nothing of the statement that was warned about.
    EXPECT_EQ(fatal.bin, plain.bin.substr(0, 17));
}

// ---- -I -----------------------------------------------------------------------

TEST(Options, IncludesAreFoundBesideTheIncluderAndInTheDirectoriesGiven) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("proj").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("proj/src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("proj/inc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("proj/lib").c_str(), 0755), 0);
    // The two includes are found in different ways: local lies beside the source, defs only in a
    // directory given with -I.
    dir.write("proj/src/prog.asm", "#INCLUDE local\n#INCLUDE defs\n\t.WORD K\n");
    dir.write("proj/src/local.asm", "\tNOP\n");
    dir.write("proj/inc/defs.asm", "#DEFINE K = 5\n#INCLUDE more\n");
    dir.write("proj/inc/more.asm", "\tRTN\n");  // beside its includer
    // The command line gives proj/lib before proj/inc, so a search of the -I directories alone
    // would find this RTI first. The RTN in the listing shows that the directory of the including
    // file, here that of defs.asm, is tried before them.
    dir.write("proj/lib/more.asm", "\tRTI\n");  // later in the search

    // From another working directory, with -I.
    RunResult r = RunProgram(
        VESKASM_PATH, {"-I", "proj/lib", "-I", "proj/inc", "proj/src/prog", "out"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The includes nest, so two end marks follow each other: the first closes more.asm, the second
    // defs.asm. The addresses run on through all the files.
    EXPECT_EQ(
        dir.read("out.sym"),
        "#INCLUDE local\n     [   0]          NOP                           ; end of include\n"
        "#INCLUDE defs\n#DEFINE K = 5\n#INCLUDE more\n"
        "     [   1]          RTN                           ; end of include\n"
        "                                                   ; end of include\n"
        "     [   2] .WORD    5  [K]\n");

    // A file in the working directory comes first, as it always did.
    dir.write("local.asm", "\tRTI\n");
    r = RunProgram(VESKASM_PATH, {"-I", "proj/inc", "proj/src/prog", "out"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // 40 characters reach just past the mnemonic: 15 for the include line with its line end and 25
    // for the start of the word line. RTI instead of NOP tells which of the two local.asm files
    // was read.
    EXPECT_EQ(dir.read("out.sym").substr(0, 40), "#INCLUDE local\n     [   0]          RTI ");
    // The copy in the working directory has to go, or the next run would find it without any
    // search.
    unlink(dir.file("local.asm").c_str());

    // Without -I nothing is searched: the design's report, no detail line.
    r = RunProgram(VESKASM_PATH, {"proj/src/prog", "out"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // proj/src/local.asm is still there beside the source. The failure shows that without -I even
    // the includer's own directory is not searched.
    EXPECT_EQ(r.err, Report("local.asm", 1, "Could not open include file", "#INCLUDE local", 14));

    // Found nowhere: the report names the file as written, after a detail
    // line with every name tried.
    dir.write("proj/src/prog.asm", "\tNOP\n#INCLUDE nothere\n");
    // One directory is given with a closing slash, and the detail line must still show a single
    // slash before the file name. The order of the names is the order of the search: working
    // directory, includer's directory, then each -I as given.
    r = RunProgram(VESKASM_PATH, {"-I", "proj/inc", "-I", "proj/lib/", "proj/src/prog", "out"},
                   dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Looked for nothere.asm, proj/src/nothere.asm, proj/inc/nothere.asm, "
              "proj/lib/nothere.asm\n" +
                  Report("nothere.asm", 2, "Could not open include file", "#INCLUDE nothere", 16));
}

// The disk, with every name the assembler asks to open written down.
class OpensRecorded : public vesk::SourceFiles {
public:
    std::vector<std::string> opened;
    // The name is noted before the disk is asked, so a file that cannot be opened is recorded as
    // well. The reader returned outlives the DiskFiles object, which is a temporary gone at the
    // end of the statement.
    std::unique_ptr<vesk::SourceReader> open(const std::string& name, int* error) override {
        opened.push_back(name);
        return vesk::DiskFiles().open(name, error);
    }
    // Questions about existence and directories are passed on without a record, so the list holds
    // nothing but attempts to open.
    bool exists(const std::string& name) override { return vesk::DiskFiles().exists(name); }
    bool isDirectory(const std::string& name) override {
        return vesk::DiskFiles().isDirectory(name);
    }
};

// Gathers the detail lines of all reports into one list. Comparing that list with a single line
// also proves that no other report brought details of its own.
class DetailsHeard : public vesk::Listener {
public:
    std::vector<std::string> details;
    void report(const vesk::Report& r) override {
        details.insert(details.end(), r.details.begin(), r.details.end());
    }
};

// Runs the assembler inside the test's process so that its opens can be recorded. The names opened
// must agree with the names the report claims to have tried, with places that are the same
// directory tried once under their first spelling.
TEST(Options, AnIncludeFoundNowhereIsLookedForOnceAtEachPlace) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("proj/src"));
    std::filesystem::create_directories(dir.file("proj/inc"));
    dir.write("prog.asm", "\tNOP\n#INCLUDE gone\n");
    dir.write("proj/src/prog.asm", "\tNOP\n#INCLUDE gone\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> looked;  // in order, each once
    } cases[] = {
        {"the includer's directory given again",
         {"-I", "proj/src", "-I", "proj/inc", "proj/src/prog"},
         {"gone.asm", "proj/src/gone.asm", "proj/inc/gone.asm"}},
        {"one directory twice, once with a slash",
         {"-I", "proj/inc", "-I", "proj/inc/", "proj/src/prog"},
         {"gone.asm", "proj/src/gone.asm", "proj/inc/gone.asm"}},
        {"the same places spelt otherwise: the first spelling stays",
         {"-I", "./proj/src", "-I", "proj//inc", "-I", "proj/./inc/", "proj/src/prog"},
         {"gone.asm", "proj/src/gone.asm", "proj//inc/gone.asm"}},
        {"an includer without a directory, and the working directory given",
         {"-I", ".", "-I", "proj/inc", "prog"},
         {"gone.asm", "proj/inc/gone.asm"}},
        {"the working directory alone", {"-I", "./", "prog"}, {"gone.asm"}},
        {"an includer named from ./",
         {"-I", "proj/inc", "./prog"},
         {"gone.asm", "proj/inc/gone.asm"}},
    };
    // The names in the cases are relative and the assembler runs in this process, so the process
    // itself has to change directory. The loop uses only EXPECT checks: an ASSERT would return
    // from the test before the directory is restored and leave the later tests in the scratch
    // directory.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpensRecorded files;
        DetailsHeard heard;
        vesk::Options options;
        // The assembler gets plain pointers to these two locals, which are new for each case, so
        // nothing recorded in one case carries over to the next.
        options.files = &files;
        options.listener = &heard;
        options.printReports = false;
        options.writeOutputs = false;
        std::vector<std::string> args = {"veskasm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The pointers lead into the strings of args, so args must not grow or change from here
        // until the call is over.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // A null pointer ends the array, as for main, and is not counted: the call passes the size
        // less one.
        argv.push_back(nullptr);
        EXPECT_EQ(vesk::Assemble(static_cast<int>(argv.size()) - 1, argv.data(), options), 1);
        std::string line = "Looked for ";
        // The first name is recognised by its address, which works because the loop variable
        // refers to the element itself. It goes without the comma, giving "Looked for gone.asm,
        // proj/inc/gone.asm".
        for (const std::string& name : c.looked) line += (&name == &c.looked[0] ? "" : ", ") + name;
        EXPECT_EQ(heard.details, std::vector<std::string>{line});
        // Each place is opened once: the source, then the names looked for.
        std::vector<std::string> opened = {args.back() + ".asm"};
        // The last argument is the source without its extension, so the expected list starts for
        // example with "proj/src/prog.asm". Equality of the whole lists rules out a place that is
        // opened twice.
        opened.insert(opened.end(), c.looked.begin(), c.looked.end());
        EXPECT_EQ(files.opened, opened);
    }
    std::filesystem::current_path(cwd);
}

// ---- --map ----------------------------------------------------------------------

// A reader of the map written from its description, independent of the
// assembler's code.
struct MapRead {
    struct Stmt {
        // The first word's address and the number of words, both worked out by the reader: the
        // address follows from the records before, and a record without a number stands for one
        // word.
        long address, words;
        // One letter: c, d, n or f, taken from the front of the record's name.
        std::string kind;
        // Lines are kept here as absolute numbers, though the map stores differences. Columns
        // start at 1, and the end column is that of the last character, not the one after it.
        long file, line, column, endLine, endColumn;
    };
    std::string directory;
    // Each record is kept with its name at index 0, so the first real field is at 1. A symbol's
    // are name, sort, value, file, line, column and number of references, at 1 to 7.
    std::vector<std::vector<std::string>> files, symbols, tables;
    std::vector<Stmt> stmts;
};

// Undoes the map's escapes: a backslash followed by t, n or r becomes the control character, and
// before anything else the backslash is dropped and the character kept, so a doubled backslash
// gives one.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Wrong records are reported as failures and skipped, and reading goes on. The checks are EXPECT
// ones because gtest's ASSERT can be used only in functions that return void.
MapRead ReadMap(const std::string& text) {
    MapRead m;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "vesk-map\t3");
    bool symbols = false;
    // Where the next statement stands, its file, the line the last one
    // started on.
    long next = 0, file = 0, lastLine = 0;
    while (std::getline(in, line)) {
        // Splits at the tabs first and removes the escapes from each field afterwards, so a tab
        // inside a name cannot split it. Empty fields are kept: "c", "1", "6", nothing and "15"
        // count as five.
        std::vector<std::string> f;
        std::size_t at = 0;
        for (;;) {
            std::size_t tab = line.find('\t', at);
            f.push_back(Unescape(line.substr(at, tab == std::string::npos ? tab : tab - at)));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        // A statement's record is named by its kind, with its number of
        // words unless that is 1.
        const bool statement = f[0].find_first_of("cdnf") == 0 &&
                               f[0].find_first_not_of("0123456789", 1) == std::string::npos;
        // The numbers of fields include the record's name. "dir" and "file" begin with letters
        // that statements use too, but a statement may have only digits after its letter, so the
        // two are looked up here.
        const std::map<std::string, std::size_t> kinds = {{"dir", 2},   {"file", 5}, {"symbol", 8},
                                                          {"table", 4}, {"at", 2},   {"in", 2}};
        auto k = kinds.find(f[0]);
        if (!statement && k == kinds.end()) {
            ADD_FAILURE() << "unknown record: " << line;
            continue;
        }
        // The symbols come last, once their references are counted.
        if (symbols) {
            EXPECT_EQ(f[0], "symbol") << "after the symbols: " << line;
        }
        // Once a symbol has been seen, any other record fails the check above on the line that
        // follows it.
        symbols = f[0] == "symbol";
        const std::size_t fields = statement ? 5 : k->second;
        EXPECT_EQ(f.size(), fields) << line;
        // The lines below index the fields without looking at their number, so a record of the
        // wrong size must not get that far.
        if (f.size() != fields) continue;
        if (f[0] == "dir") m.directory = f[1];
        if (f[0] == "file") m.files.push_back(f);
        if (f[0] == "symbol") m.symbols.push_back(f);
        if (f[0] == "table") m.tables.push_back(f);
        // Needed only where the address is not the one after the last statement, since the reader
        // counts on by itself.
        if (f[0] == "at") next = std::stol(f[1]);
        if (f[0] == "in") file = std::stol(f[1]);
        if (statement) {
            // LINE counted from the last statement's line, ENDLINE from LINE
            // (empty: the same line).
            const long first = lastLine + std::stol(f[1]);
            MapRead::Stmt s{next,
                            f[0].size() > 1 ? std::stol(f[0].substr(1)) : 1,
                            f[0].substr(0, 1),
                            file,
                            first,
                            std::stol(f[2]),
                            f[3].empty() ? first : first + std::stol(f[3]),
                            std::stol(f[4])};
            // The order matters: the statement takes its address from next before next moves past
            // its words.
            next = s.address + s.words;
            lastLine = first;
            m.stmts.push_back(s);
        }
    }
    // Reading by lines accepts a last line that was cut off before its line end, so the end of the
    // text is checked on its own.
    EXPECT_EQ(text.back(), '\n');
    return m;
}

// A line end at the very end adds no empty line, so for an image the number of lines is the number
// of words.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The labels of a listing with their values: the address of the next word
// line, or where the counter stands at a "#SET ADDRESS" or the end.
std::map<std::string, long> LabelsOfListing(const std::string& listing, long words) {
    std::map<std::string, long> labels;
    // Labels seen but not yet placed. Several may wait together, since labels on lines of their
    // own all belong to the next address.
    std::vector<std::string> pending;
    long next = 0;
    for (const std::string& l : Lines(listing)) {
        if (l.rfind("     [", 0) == 0) {
            // The address stands in four places after the bracket, in hexadecimal and filled with
            // blanks, which stol skips.
            long a = std::stol(l.substr(6, 4), nullptr, 16);
            for (const std::string& p : pending) labels[p] = a;
            pending.clear();
            next = a + 1;
        } else if (l.rfind("#SET ADDRESS = ", 0) == 0) {
            // The waiting labels get the counter from before the #SET, not the new address, so
            // they have to be settled before next is changed.
            for (const std::string& p : pending) labels[p] = next;
            pending.clear();
            next = std::stol(l.substr(15));
        } else if (l.rfind("#DEFINE ", 0) == 0) {
            // In "#DEFINE K = 5" the name starts at 8 and " = " is found at 9, so the name is one
            // character long and the value starts at 12.
            std::size_t eq = l.find(" = ");
            labels[l.substr(8, eq - 8)] = std::stol(l.substr(eq + 3));
        } else if (!l.empty() && l[0] != ' ' && l[0] != ';' && l[0] != '#' &&
                   l.find(':') != std::string::npos) {
            pending.push_back(l.substr(0, l.find(':')));
        }
    }
    // Labels after the last word have no word line to take an address from. They stand at the end
    // of the image, whose address is its number of words.
    for (const std::string& p : pending) labels[p] = words;
    return labels;
}

// Checks the map against the listing and the image of the same run, which are read separately, so
// an address, kind or value that is wrong in the map alone does not pass.
TEST(Options, MapOfTheExamplesReadsBack) {
    for (const char* example : {"examples/decoder", "examples/bits"}) {
        SCOPED_TRACE(example);
        ScratchDir dir;
        // Runs in the source tree so that the examples' relative names resolve, while the outputs
        // go to the scratch directory by full path. EXTRA is defined only here, to have a symbol
        // with no place in any file.
        RunResult r = RunProgram(
            VESKASM_PATH, {"--map", dir.file("p.map"), "-D", "EXTRA=$2A", example, dir.file("p")},
            SOURCE_DIR);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string sym = dir.read("p.sym"), bin = dir.read("p.bin");
        const MapRead m = ReadMap(dir.read("p.map"));
        const std::vector<std::string> symLines = Lines(sym);
        const long words = static_cast<long>(Lines(bin).size());

        // The directory the assembler ran in, and the files: the main
        // source, then each include with its parent.
        EXPECT_EQ(fs::path(m.directory), fs::canonical(SOURCE_DIR));
        ASSERT_FALSE(m.files.empty());
        EXPECT_EQ(m.files[0][2], std::string(example) + ".asm");
        // The main source has no parent, which the map writes as -1.
        EXPECT_EQ(m.files[0][3], "-1");
        for (std::size_t i = 0; i < m.files.size(); ++i) {
            EXPECT_EQ(m.files[i][1], std::to_string(i));
            EXPECT_TRUE(fs::exists(fs::path(SOURCE_DIR) / m.files[i][2])) << m.files[i][2];
        }

        // Every word address of the image in exactly one statement record;
        // the listing has a word line at its address (the fill words of
        // #SET ADDRESS excepted) that shows a word of the record's kind.
        std::map<long, std::string> listed;
        // The address ends at the closing bracket, where stol stops, so the rest of the line can
        // be left on.
        for (const std::string& l : symLines)
            if (l.rfind("     [", 0) == 0) listed[std::stol(l.substr(6), nullptr, 16)] = l;
        // Counts for each address how many statements claim it. Exactly 1 everywhere means that
        // there is neither a gap nor an overlap.
        std::vector<int> covered(static_cast<std::size_t>(words));
        long last = -1;
        std::set<std::string> kinds;
        for (const MapRead::Stmt& s : m.stmts) {
            SCOPED_TRACE("statement at " + std::to_string(s.address));
            // Addresses must rise strictly from one record to the next, starting from -1 so that
            // address 0 is accepted first.
            EXPECT_GT(s.address, last);
            last = s.address;
            EXPECT_GE(s.file, 0);
            EXPECT_LT(s.file, static_cast<long>(m.files.size()));
            // The end may equal the start because it names the statement's last character, not the
            // position after it.
            EXPECT_TRUE(s.endLine > s.line || (s.endLine == s.line && s.endColumn >= s.column));
            for (long a = s.address; a < s.address + s.words; ++a)
                if (a >= 0 && a < words) ++covered[static_cast<std::size_t>(a)];
            kinds.insert(s.kind);
            if (s.kind == "f") {
                // Fill words have no line in the listing. The remaining checks read that line, so
                // they are passed over for this kind.
                EXPECT_EQ(listed.count(s.address), 0u);
                continue;
            }
            ASSERT_EQ(listed.count(s.address), 1u);
            const std::string text = listed[s.address].substr(listed[s.address].find(']') + 1);
            // The listing sets .WORD one blank after the bracket and instructions ten blanks after
            // it. That tells data from code, and the mnemonic then tells the nodes from other
            // instructions.
            const bool data = text.rfind(" .WORD ", 0) == 0;
            const bool node =
                text.find_first_not_of(' ') == 10 &&
                (text.compare(10, 9, "JUMPNODE ") == 0 || text.compare(10, 8, "ENDNODE ") == 0);
            EXPECT_EQ(s.kind, data ? "d" : node ? "n" : "c") << text;
        }
        for (long a = 0; a < words; ++a)
            EXPECT_EQ(covered[static_cast<std::size_t>(a)], 1) << "address " << a;
        // This example has to contain all four kinds; otherwise some of the branches above would
        // pass without having been tried.
        if (std::string(example) == "examples/decoder") {
            EXPECT_EQ(kinds, (std::set<std::string>{"c", "d", "n", "f"}));
        }

        // Every label's and define's value as the listing has it; the
        // command line's define has no place.
        const std::map<std::string, long> labels = LabelsOfListing(sym, words);
        std::size_t fromListing = 0;
        for (const auto& s : m.symbols) {
            if (s[1] == "EXTRA") {
                EXPECT_EQ(s[2], "define");
                EXPECT_EQ(s[3], "42");
                // $2A is 2 * 16 + 10, or 42: the map writes values in decimal.
                EXPECT_EQ(s[4] + s[5] + s[6], "-100");
                continue;
            }
            auto it = labels.find(s[1]);
            ASSERT_NE(it, labels.end()) << s[1];
            EXPECT_EQ(std::stol(s[3]), it->second) << s[1];
            ++fromListing;
        }
        // The loop shows that each symbol of the map is in the listing. The equal count gives the
        // other direction, that no label of the listing is missing from the map.
        EXPECT_EQ(fromListing, labels.size());
    }
}

TEST(Options, MapRecordsPlacesAndReferences) {
    ScratchDir dir;
    dir.write(
        "prog.asm",
        "#INCLUDE inc\nstart:\tG0 = K  ; set\n\tJUMP start\n#HUFFTABLE\n\t.WORD\t(1 +\n\t2)\n");
    // K is read three times, twice here and once in prog.asm, which is the last field of its
    // symbol record. The record's column is that of the name's last character: 9 for K here and 5
    // for "start".
    dir.write("inc.asm", "#DEFINE K = 3\n\tG1 = K + K\n");
    RunResult r = RunProgram(VESKASM_PATH, {"--map", "p.map", "prog"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // "start:" and a tab: G0 stands in column 12.
    EXPECT_EQ(dir.read("p.map"),
              "vesk-map\t3\n"
              "dir\t" +
                  fs::canonical(dir.path()).string() +
                  "\n"
                  "file\t0\tprog.asm\t-1\t0\n"
                  "file\t1\tinc.asm\t0\t1\n"
                  "in\t1\n"
                  "c\t2\t6\t\t15\n"
                  "in\t0\n"
                  "c\t0\t12\t\t17\n"
                  "c\t1\t6\t\t15\n"
                  "table\t3\t0\t4\n"
                  "d\t2\t6\t1\t7\n"
                  "symbol\tK\tdefine\t3\t1\t1\t9\t3\n"
                  "symbol\tstart\tlabel\t1\t0\t2\t5\t1\n");
}

// Lines and columns of every size: lines one after the other and with gaps
// across each carry of a digit, lines counted again in an include and after
// it, columns past 99.
TEST(Options, MapRecordsEveryLineAndColumn) {
    ScratchDir dir;
    struct Where {
        long file, line, column;
    };
    // Filled in the order in which the assembler meets the statements, because it is compared with
    // the map index by index.
    std::vector<Where> expected;
    std::string source;
    long line = 0;
    for (int i = 0; i < 1100; ++i) {
        if (i % 5 == 0) {
            // At every fifth statement 0 to 12 empty lines are put in. They make no record but
            // move the line number, so the differences in the map vary.
            source.append(static_cast<std::size_t>(i % 13), '\n');
            line += i % 13;
        }
        if (i == 500) {
            source += "#INCLUDE inc\n";
            ++line;
            // The include's statements belong between those of the main source, at the place of
            // the #INCLUDE line. That line is counted but has no statement of its own.
            for (long l = 1; l <= 12; ++l) expected.push_back({1, l, 2});
        }
        // The indent runs from 1 to 115 and goes both up and down: statement 16 has 113 blanks,
        // statement 17 only 5. The statement starts one column after it.
        const int indent = i * 7 % 115 + 1;
        source += std::string(static_cast<std::size_t>(indent), ' ') + "G0 = 1\n";
        expected.push_back({0, ++line, indent + 1});
    }
    std::string inc;
    for (int l = 0; l < 12; ++l) inc += " G1 = 2\n";
    dir.write("prog.asm", source);
    dir.write("inc.asm", inc);
    RunResult r = RunProgram(VESKASM_PATH, {"--map", "p.map", "prog"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const MapRead m = ReadMap(dir.read("p.map"));
    ASSERT_EQ(m.stmts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MapRead::Stmt& s = m.stmts[i];
        const Where& w = expected[i];
        // Each statement is a single word and the address is never set, so the address equals the
        // index, through the include as well.
        EXPECT_EQ(s.address, static_cast<long>(i)) << i;
        EXPECT_EQ(s.file, w.file) << i;
        EXPECT_EQ(s.line, w.line) << i;
        EXPECT_EQ(s.column, w.column) << i;
        EXPECT_EQ(s.endLine, w.line) << i;
        // "G0 = 1" and "G1 = 2" are both six characters long, so the last one stands five columns
        // after the first.
        EXPECT_EQ(s.endColumn, w.column + 5) << i;
    }
}

// References are counted for names of any length, and for more names than
// the writer's first index holds.
TEST(Options, MapCountsReferencesOfEveryName) {
    ScratchDir dir;
    std::string source;
    // The names are 15, 16 and 22 characters long, and the length less its multiples of 5, plus 1,
    // gives the number of jumps: 1, 2 and 3. The differing counts would show references credited
    // to the wrong name.
    for (const char* name : {"fifteen_chars_x", "sixteen_chars_xy", "a_label_of_twenty_four"}) {
        source += std::string(name) + ":\n";
        for (std::size_t i = 0; i < std::strlen(name) % 5 + 1; ++i)
            source += std::string("\tJUMP ") + name + "\n";
    }
    // More names than the first index holds, each read once.
    for (int i = 0; i < 100; ++i)
        source += "n" + std::to_string(i) + ":\tJUMP n" + std::to_string(i) + "\n";
    dir.write("prog.asm", source);
    ASSERT_EQ(RunProgram(VESKASM_PATH, {"--map", "p.map", "prog"}, dir.path()).status, 0);
    const MapRead m = ReadMap(dir.read("p.map"));
    // The three long names and the hundred short ones. The checks by index below rely on the
    // symbols standing in the order of their definition.
    ASSERT_EQ(m.symbols.size(), 103u);
    EXPECT_EQ(m.symbols[0][7], "1");  // 15 % 5 + 1
    EXPECT_EQ(m.symbols[1][7], "2");
    EXPECT_EQ(m.symbols[2][7], "3");
    for (std::size_t i = 3; i < m.symbols.size(); ++i)
        EXPECT_EQ(m.symbols[i][7], "1") << m.symbols[i][1];
}

// Backslashes, tabs and carriage returns of names and directories are
// escaped.
TEST(Options, MapEscapesItsTextFields) {
    ScratchDir top;
    ASSERT_TRUE(fs::create_directory(top.file("a\tb\\c")));
    const std::string here = top.file("a\tb\\c");
    // The label holds a backslash and the include's name a carriage return followed by a
    // backslash, so label, file name and directory each have something to escape.
    WriteFile(here + "/prog.asm", "a\\b:\n\tJUMP a\\b\n#INCLUDE c\r\\d\n");
    WriteFile(here + "/c\r\\d.asm", "\tNOP\n");
    RunResult r = RunProgram(VESKASM_PATH, {"--map", "p.map", "prog"}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    // The escaped form is written out by hand here, not computed, so that a mistake shared by a
    // writer and a reader cannot hide.
    std::string escaped = fs::canonical(top.path()).string() + "/a\\tb\\\\c";
    EXPECT_EQ(ReadFile(here + "/p.map"),
              "vesk-map\t3\n"
              "dir\t" +
                  escaped +
                  "\n"
                  "file\t0\tprog.asm\t-1\t0\n"
                  "c\t2\t6\t\t13\n"
                  "file\t1\tc\\r\\\\d.asm\t0\t3\n"
                  "in\t1\n"
                  "c\t-1\t6\t\t8\n"
                  "symbol\ta\\\\b\tlabel\t0\t0\t1\t3\t1\n");
    // The same file read back must give the original characters, which checks the escapes from the
    // other side.
    MapRead m = ReadMap(ReadFile(here + "/p.map"));
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[1][2], "c\r\\d.asm");
    EXPECT_EQ(m.directory, fs::canonical(top.path()).string() + "/a\tb\\c");
}

TEST(Options, MapIsWrittenOnlyByARunThatSucceeds) {
    ScratchDir dir;
    dir.write("p.map", "earlier\n");
    // The NOP is valid and the second statement is not, so the run fails after it has already
    // accepted something.
    dir.write("prog.asm", "\tNOP\n\tG0 = 300\n");
    RunResult r = RunProgram(VESKASM_PATH, {"--map", "p.map", "--MD", "p.d", "prog"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("p.map"), "earlier\n");
    EXPECT_FALSE(dir.exists("p.d"));
    // Not only the map and the dependency file are missing: no listing, image or file under a
    // temporary name may be left either.
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"p.map", "prog.asm"}));

    dir.write("prog.asm", "\tNOP\n");
    r = RunProgram(VESKASM_PATH, {"--map", "p.map", "--MD", "p.d", "prog"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("p.map").substr(0, 11), "vesk-map\t3\n");
    // The targets are the two outputs, and the source is the only prerequisite. The map is not
    // named, although the same run wrote it.
    EXPECT_EQ(dir.read("p.d"), "prog.bin prog.sym: \\\n prog.asm\n");

    // A map that cannot be written: the write error's message, status 1.
    ASSERT_EQ(symlink("/dev/full", dir.file("full.map").c_str()), 0);
    // On Linux /dev/full can be opened but every write to it fails for lack of space. The failure
    // therefore comes while writing, later than that of a file that cannot be created.
    r = RunProgram(VESKASM_PATH, {"--map", "full.map", "prog"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write output file: full.map\n");
}

// ---- --MD with make and ninja ---------------------------------------------------

// A file changed after everything written before: its time is now, and
// "now" lies past the file system's clock step since the last build.
void Touch(const std::string& path) {
    // Build tools compare times, so a file changed within the same clock step as the last output
    // would not look newer. 50 ms are waited for that reason.
    usleep(50000);
    // A null pointer sets both times to the present. The ASSERT leaves only this function, and the
    // calling test goes on.
    ASSERT_EQ(utimes(path.c_str(), nullptr), 0) << path;
}

// A project whose includes live in a directory with a blank in its name, one
// of them with a "$" in its own.
void WriteProject(const ScratchDir& dir) {
    ASSERT_EQ(mkdir(dir.file("my inc").c_str(), 0755), 0);
    // Each include leaves its own mark on the image: cost$.asm adds the NOP word and defs.asm
    // supplies the 5.
    dir.write("prog.asm", "#INCLUDE defs\n#INCLUDE cost$\n\t.WORD K\n");
    dir.write("my inc/defs.asm", "#DEFINE K = 5\n");
    dir.write("my inc/cost$.asm", "\tNOP\n");
}

TEST(Options, DependencyFileDrivesNinja) {
    REQUIRE_TOOL("ninja");
    ScratchDir dir;
    WriteProject(dir);
    // With "deps = gcc" ninja reads prog.d after the command, keeps its contents in its own
    // database and deletes the file. The quotes around the directory are for the shell that runs
    // the command.
    dir.write("build.ninja", std::string("rule asm\n  command = ") + VESKASM_PATH +
                                 " -I 'my inc' --MD prog.d prog\n  depfile = prog.d\n"
                                 "  deps = gcc\n"
                                 "build prog.bin prog.sym: asm prog.asm\n");
    EXPECT_NE(Tool("ninja", {}, dir.path()).out.find("[1/1]"), std::string::npos);
    ASSERT_EQ(dir.read("prog.bin"), "1111110111000000\n0000000000000101\n");
    // With -n ninja only says what it would do, so the state can be asked for without building
    // anything.
    EXPECT_NE(Tool("ninja", {"-n"}, dir.path()).out.find("no work to do"), std::string::npos);

    for (const char* include : {"my inc/defs.asm", "my inc/cost$.asm"}) {
        SCOPED_TRACE(include);
        Touch(dir.file(include));
        // Asked before the rebuild: here the message must be missing, because ninja should know
        // the include from the dependency file alone; build.ninja names only prog.asm.
        EXPECT_EQ(Tool("ninja", {"-n"}, dir.path()).out.find("no work to do"), std::string::npos)
            << "a changed include does not rebuild";
        Tool("ninja", {}, dir.path());
        EXPECT_NE(Tool("ninja", {"-n"}, dir.path()).out.find("no work to do"), std::string::npos);
    }
    // A deleted include, no longer named by the source, does not stop the build.
    dir.write("prog.asm", "#INCLUDE defs\n\t.WORD K\n");
    Touch(dir.file("prog.asm"));
    // The dependencies recorded by the last build still name this file, so ninja has to cope with
    // a missing input before the new run can replace the record.
    unlink(dir.file("my inc/cost$.asm").c_str());
    RunResult r = Tool("ninja", {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("prog.bin"), "0000000000000101\n");
    EXPECT_NE(Tool("ninja", {"-n"}, dir.path()).out.find("no work to do"), std::string::npos);
}

TEST(Options, DependencyFileDrivesMake) {
    REQUIRE_TOOL("make");
    ScratchDir dir;
    WriteProject(dir);
    // "&:" makes the two outputs one group, so a single run of the recipe brings both up to date.
    // "-include" lets the first run go ahead while prog.d does not exist yet.
    dir.write("Makefile", std::string("prog.bin prog.sym &: prog.asm\n\t") + VESKASM_PATH +
                              " -I 'my inc' --MD prog.d prog\n-include prog.d\n");
    // With -q make runs no recipe and answers by its status, which is 0 only if the target is up
    // to date.
    auto upToDate = [&] { return Tool("make", {"-q", "prog.bin"}, dir.path()).status == 0; };
    RunResult r = Tool("make", {}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(dir.read("prog.bin"), "1111110111000000\n0000000000000101\n");
    EXPECT_TRUE(upToDate());
    for (const char* include : {"my inc/defs.asm", "my inc/cost$.asm"}) {
        SCOPED_TRACE(include);
        Touch(dir.file(include));
        EXPECT_FALSE(upToDate()) << "a changed include does not rebuild";
        EXPECT_EQ(Tool("make", {}, dir.path()).status, 0);
        EXPECT_TRUE(upToDate());
    }
    dir.write("prog.asm", "#INCLUDE defs\n\t.WORD K\n");
    Touch(dir.file("prog.asm"));
    // prog.d from the last build still mentions the deleted include. Make stops at a prerequisite
    // that neither exists nor has a rule, so success here shows that the dependency file provides
    // for it.
    unlink(dir.file("my inc/cost$.asm").c_str());
    r = Tool("make", {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("prog.bin"), "0000000000000101\n");
    EXPECT_TRUE(upToDate());
}

// Include paths with each character that make or ninja read in a way of
// their own: the ones the dependency file can spell drive both tools through
// a build, a changed include and a deleted one; the others are refused
// before anything is written.
TEST(Options, DependencyFileSpellsOrRefusesUnusualNames) {
    REQUIRE_TOOL("make");
    REQUIRE_TOOL("ninja");
    struct Case {
        std::string part;     // in the -I directory's name and the include's
        std::string refused;  // what the message names; empty: written
    };
    const Case cases[] = {
        {":", ""},
        {"%", ""},
        {"$", ""},
        {"#", ""},
        {" ", ""},
        {"$(x) ${y}", ""},
        {"\\ ", ""},  // a backslash before a blank
        {"\\\\ ", ""},
        {"\\x", ""},
        {"~", ""},
        {";", "';'"},
        {"=", "'='"},
        {"\n", "a newline"},
        {"\t", "a tab"},
        {"\\#", "a backslash before '#'"},
        {"\\:", "a backslash before ':'"},
        {"&", "'&'"},
        {"[x]", "'['"},
        {"*", "'*'"},
    };
    for (const Case& k : cases) {
        // The source's #INCLUDE line is not used with blanks in the name. For such cases only the
        // directory carries the unusual part and the file is plainly "ab".
        const bool blank = k.part.find_first_of(" \t\n") != std::string::npos;
        const std::string incDir = "inc" + k.part + "dir";
        const std::string file = blank ? "ab" : "a" + k.part + "b";  // as #INCLUDE takes it
        const std::string include = incDir + "/" + file + ".asm";
        for (const std::string tool : {"make", "ninja"}) {
            SCOPED_TRACE(tool + " " + include);
            ScratchDir dir;
            // Some file systems do not accept all of these characters. That is reported as a
            // failure of the case, and the break goes on to the next one without trying the other
            // tool.
            if (mkdir(dir.file(incDir).c_str(), 0755) != 0) {
                ADD_FAILURE() << "the file system refuses " << incDir;
                break;
            }
            dir.write(include, "#DEFINE K = 5\n");
            dir.write("prog.asm", "#INCLUDE " + file + "\n\t.WORD K\n");
            // The command stands in a script so that neither make nor ninja reads the unusual name
            // in it; they meet it only in prog.d. Single quotes make the shell take each of these
            // names literally.
            dir.write("asm.sh", std::string("exec '") + VESKASM_PATH + "' -I '" + incDir +
                                    "' --MD prog.d prog\n");
            dir.write("Makefile", "prog.bin prog.sym &: prog.asm\n\tsh asm.sh\n-include prog.d\n");
            dir.write("build.ninja",
                      "rule asm\n  command = sh asm.sh\n  depfile = prog.d\n  deps = gcc\n"
                      "build prog.bin prog.sym: asm prog.asm\n");
            // A refusal does not depend on the build tool, so the script is run directly and the
            // break leaves the second tool out.
            if (!k.refused.empty()) {
                std::string shown;
                // The message shows a newline and a tab as escapes, so that it stays on one line.
                for (char c : include)
                    shown += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
                RunResult r = RunProgram("/bin/sh", {"asm.sh"}, dir.path());
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "veskasm: --MD prog.d: the file name " + shown + " holds " +
                                     k.refused + ", which make or ninja cannot read\n");
                EXPECT_FALSE(dir.exists("prog.sym") || dir.exists("prog.bin") ||
                             dir.exists("prog.d"))
                    << "a file was written";
                break;
            }
            auto build = [&] { return Tool(tool, {}, dir.path()); };
            auto upToDate = [&] {
                if (tool == "make") return Tool("make", {"-q", "prog.bin"}, dir.path()).status == 0;
                return Tool("ninja", {"-n"}, dir.path()).out.find("no work to do") !=
                       std::string::npos;
            };
            RunResult r = build();
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(dir.read("prog.bin"), "0000000000000101\n");
            // A failure prints the dependency file, where the spelling of the name can be seen.
            // With ninja it has been taken in and removed by then.
            EXPECT_TRUE(upToDate()) << dir.read("prog.d");
            Touch(dir.file(include));
            EXPECT_FALSE(upToDate())
                << "a changed include does not rebuild: " << dir.read("prog.d");
            EXPECT_EQ(build().status, 0);
            EXPECT_TRUE(upToDate());
            // Deleted, and no longer named by the source.
            dir.write("prog.asm", "\t.WORD 6\n");
            // Writing the file changes its time already; the touch after a pause makes sure that
            // it is later than the outputs of the last build.
            Touch(dir.file("prog.asm"));
            ASSERT_EQ(unlink(dir.file(include).c_str()), 0);
            r = build();
            EXPECT_EQ(r.status, 0) << r.out;
            // 6 is binary 110. The changed value shows that the image comes from the new source
            // and not from the build before the include was deleted.
            EXPECT_EQ(dir.read("prog.bin"), "0000000000000110\n");
            EXPECT_TRUE(upToDate());
        }
    }
}

}  // namespace
