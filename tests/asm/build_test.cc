// veskasm in a build: -D values as shells and makefiles write them, the
// warnings of --strict, options read from a file, and the documented
// Makefile and build.ninja run by make and ninja.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "asm/asm_harness.h"

namespace {

// ---- -D values --------------------------------------------------------------

// Numbers with a 0x or 0b prefix that are no numbers, or too large: the
// accepted ones stand in the table of the options' tests.
TEST(DefineValues, BadHexAndBinaryNumbersAreRefused) {
    // The source uses N, but the expected errors name the option and no source line: a bad value
    // is refused as a fault of the command line.
    const std::string body = "\t.WORD N\n";
    // 0x100000000 is 2^32, one more than 32 bits can hold, so it is well formed but out of range.
    // In "N=0x1 0" the text after the blank belongs to the same argument and spoils the number.
    const std::pair<std::string, std::string> bad[] = {
        {"N=0x", "not a constant expression"},    {"N=0xG", "not a constant expression"},
        {"N=0b2", "not a constant expression"},   {"N=0b", "not a constant expression"},
        {"N=0x100000000", "number out of range"}, {"N=0x1 0", "not a constant expression"},
    };
    for (const auto& [option, why] : bad) {
        SCOPED_TRACE(option);
        AsmOutcome o = Assemble({{"prog.asm", body}}, {"-D", option, "prog"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "veskasm: -D " + option + ": " + why + "\n");
    }
}

// The shell eats an unquoted "$4": the documented spelling is quoted.
TEST(DefineValues, TheQuotedDollarOfTheDocsReachesTheAssembler) {
    ScratchDir dir;
    dir.write("prog.asm", "\t.WORD NWORDS\n");
    for (const char* spelled : {"NWORDS='$40'", "NWORDS=0x40"}) {
        SCOPED_TRACE(spelled);
        // The argument after the -c script becomes the shell's $0, so a path with blanks needs no
        // quoting of its own. The spelling is pasted into the script unescaped, because the
        // shell's treatment of its quotes is what is tested.
        RunResult r = RunProgram(
            "/bin/sh", {"-c", std::string("\"$0\" -D ") + spelled + " prog", VESKASM_PATH},
            dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Both spellings must give hexadecimal 40, which is 64: one word written as 16 binary
        // digits with bit 6 set.
        EXPECT_EQ(dir.read("prog.bin"), "0000000001000000\n");
    }
}

// ---- --strict ------------------------------------------------------------------

TEST(Strict, WarnsAtEachTrapOfTheTwoPasses) {
    // The warnings are the exact standard error expected under --strict. An empty string also
    // means that the run with --fatal-warnings must succeed.
    struct Case {
        const char* what;
        std::string source;
        std::vector<std::string> defines;
        std::string warnings;
    };
    // In the first case A reads as 0 in the first pass, so B records 0 + 1 = 1, while the second
    // pass gives 5 + 1 = 6. In the #SET ADDRESS case the first pass moves to 0 + 2 = 2, which puts
    // X at 2, so the second pass moves to 2 + 2 = 4. The caret columns count from 1 and point at
    // the last character of the line.
    const Case cases[] = {
        {"a define of a define",
         "#DEFINE A = 5\n#DEFINE B = A + 1\n\t.WORD B\n",
         {},
         Report("prog.asm", 2,
                "B records 1 (names read 0 in the first pass); its expression gives 6",
                "#DEFINE B = A + 1", 17, "Warning")},
        {"a define of a later label",
         "#DEFINE TWICE = END * 2\n\tNOP\nEND:\n\t.WORD TWICE\n",
         {},
         Report("prog.asm", 1,
                "TWICE records 0 (names read 0 in the first pass); its expression gives 2",
                "#DEFINE TWICE = END * 2", 23, "Warning")},
        {"a define of a -D name",
         "#DEFINE B = A\n\t.WORD B\n",
         {"-D", "A=5"},
         Report("prog.asm", 1,
                "B records 0 (names read 0 in the first pass); its expression gives 5",
                "#DEFINE B = A", 13, "Warning")},
        {"a #SET ADDRESS that moves further in the second pass",
         "#SET ADDRESS = X + 2\nX:\tNOP\n\tJUMP X\n",
         {},
         Report("prog.asm", 1,
                "#SET ADDRESS moves to 4 in the second pass, to 2 in the first (names read 0 in "
                "the first pass)",
                "#SET ADDRESS = X + 2", 20, "Warning")},
        {"no trap: constants and labels read after their definition",
         "#DEFINE A = 5 * 2\n\tNOP\nL:\t.WORD A\n#SET ADDRESS = 8\n\tJUMP L\n",
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.defines;
        args.push_back("prog");
        // The plain run is the baseline: even the trap cases assemble with status 0 and print
        // nothing unless --strict is given.
        const AsmOutcome plain = Assemble({{"prog.asm", c.source}}, args);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.err, "");
        args.insert(args.begin(), "--strict");
        const AsmOutcome strict = Assemble({{"prog.asm", c.source}}, args);
        EXPECT_EQ(strict.status, 0);
        EXPECT_EQ(strict.err, c.warnings);
        // --strict may add messages but must not change the output, so both files are compared
        // with those of the plain run.
        EXPECT_EQ(strict.sym, plain.sym);
        EXPECT_EQ(strict.bin, plain.bin);
        // The list already holds --strict, so this third run has both options. It must print the
        // same text as the strict run and differ in its status alone, and there only if something
        // was warned about.
        args.insert(args.begin(), "--fatal-warnings");
        const AsmOutcome fatal = Assemble({{"prog.asm", c.source}}, args);
        EXPECT_EQ(fatal.status, c.warnings.empty() ? 0 : 1);
        EXPECT_EQ(fatal.err, c.warnings);
    }
}

TEST(Strict, UnknownOptionsAndExtraOperandsAreWarnings) {
    // Messages about unknown options begin with the path the program was run by, as getopt prints
    // them, while those about operands begin with the plain name "veskasm". The expected texts
    // keep the two apart.
    const std::string prog = VESKASM_PATH;
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int fatalStatus;  // with --fatal-warnings added at the end
    };
    // Without --strict an unknown option is reported without the word "warning" and an extra
    // operand is passed over silently; neither fails under --fatal-warnings. The third case puts
    // --strict last, after the option it must apply to. A second operand such as "out" is not
    // extra; the third and later ones are.
    const Case cases[] = {
        {{"--bogus", "prog"}, prog + ": unrecognized option '--bogus'\n", 0},
        {{"--strict", "--bogus", "prog"}, prog + ": warning: unrecognized option '--bogus'\n", 1},
        {{"-x", "prog", "--strict"}, prog + ": warning: invalid option -- 'x'\n", 1},
        {{"prog", "out", "extra"}, "", 0},
        {{"--strict", "prog", "out", "extra", "more"},
         "veskasm: warning: extra operand 'extra' ignored\nveskasm: warning: extra operand 'more' "
         "ignored\n",
         1},
        {{"--strict", "prog", "out"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ScratchDir dir;
        dir.write("prog.asm", "\tNOP\n");
        RunResult r = RunProgram(VESKASM_PATH, c.args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        std::vector<std::string> fatal = c.args;
        fatal.push_back("--fatal-warnings");
        // The second run gets a directory of its own, because the first one leaves its output
        // behind and would defeat the check below that no image was written.
        ScratchDir again;
        again.write("prog.asm", "\tNOP\n");
        r = RunProgram(VESKASM_PATH, fatal, again.path());
        EXPECT_EQ(r.status, c.fatalStatus);
        EXPECT_EQ(r.err, c.err);
        // A warning that ends the run comes before any file is written.
        if (c.fatalStatus) {
            // Both names are checked because the image is called after the second operand when
            // there is one.
            EXPECT_FALSE(again.exists("prog.bin") || again.exists("out.bin"));
        }
    }
    // A value given to an option that takes none is an error of its own, not ignored.
    EXPECT_EQ(Assemble({{"prog.asm", "\tNOP\n"}}, {"--strict=yes", "prog"}).err,
              "veskasm: option --strict takes no value\n");
}

// ---- --options-file ----------------------------------------------------------------

TEST(OptionsFile, OneOptionALineWithItsValue) {
    ScratchDir dir;
    // The directory name holds a blank, so the include is found only if the value of -I runs to
    // the end of its line instead of stopping at the first blank.
    ASSERT_EQ(mkdir(dir.file("my inc").c_str(), 0755), 0);
    dir.write("my inc/defs.asm", "#DEFINE K = 5\n");
    dir.write("prog.asm", "#INCLUDE defs\n\t.WORD K + N\n");
    // Blanks around a line and CR LF line ends do not count; "#" begins a
    // comment line; a value is taken as it stands, with its blanks and "$".
    dir.write("veskasm.flags",
              "# the project's options\n  -I my inc  \r\n\n-D N=$40\n--map=prog.map\n");
    RunResult r = RunProgram(VESKASM_PATH, {"--options-file", "veskasm.flags", "prog"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // K + N is 5 + 64 = 69, binary 1000101, so both the include directory and the $40 of the
    // options file took effect.
    EXPECT_EQ(dir.read("prog.bin"), "0000000001000101\n");
    EXPECT_TRUE(dir.exists("prog.map"));
    // A -D of the command line, before or after the file, replaces the
    // file's: the shared file is refined per target.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-D", "N=1", "--options-file=veskasm.flags", "prog"},
          std::vector<std::string>{"--options-file=veskasm.flags", "prog", "-D", "N=1"}}) {
        r = RunProgram(VESKASM_PATH, args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // With N replaced by 1 the sum is 5 + 1 = 6. The empty standard error above shows that the
        // replacement is silent.
        EXPECT_EQ(dir.read("prog.bin"), "0000000000000110\n");
    }
    // Two of one name on the command line itself, or in options files, stay
    // an error.
    const std::pair<std::vector<std::string>, std::string> twice[] = {
        {{"-D", "N=1", "--options-file=veskasm.flags", "-D", "N=2", "prog"},
         "veskasm: -D N=2: N is defined twice\n"},
        {{"--options-file=veskasm.flags", "--options-file=veskasm.flags", "prog"},
         "veskasm: -D N=$40: N is defined twice\n"},
    };
    // In the first case the error names N=2, the second definition on the command line; the file's
    // own N does not count against either. In the second case the same file read twice is a clash
    // even though both values are equal.
    for (const auto& [args, err] : twice) {
        r = RunProgram(VESKASM_PATH, args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
    }
}

TEST(OptionsFile, ABadLineIsAnErrorNamingTheFileAndTheLine) {
    // No shell reads these lines, so the quotes in N='$40' stay part of the value and make it no
    // constant. For the same reason "1 2" is one value. An option without a value leaves the rest
    // of its line over, which is why "--strict yes" complains about "yes".
    const std::pair<std::string, std::string> cases[] = {
        {"-I nodir", "veskasm: flags:2: -I nodir: not a directory\n"},
        {"-D", "veskasm: flags:2: option -D needs a value\n"},
        {"-D N=1 2", "veskasm: flags:2: -D N=1 2: not a constant expression\n"},
        {"-D N='$40'", "veskasm: flags:2: -D N='$40': not a constant expression\n"},
        {"--map", "veskasm: flags:2: option --map needs a value\n"},
        {"--bogus", "veskasm: flags:2: unrecognized option '--bogus'\n"},
        {"-x", "veskasm: flags:2: invalid option -- 'x'\n"},
        {"prog", "veskasm: flags:2: not an option: prog\n"},
        {"--strict yes", "veskasm: flags:2: not an option: yes\n"},
        {"--color=rainbow", "veskasm: flags:2: --color rainbow: expected auto, always or never\n"},
        {"--options-file other", "veskasm: flags:2: an options file names no other\n"},
    };
    for (const auto& [line, err] : cases) {
        SCOPED_TRACE(line);
        // The tested line stands between two good ones, so the number 2 in the message must come
        // from counting lines, and the exact comparison below shows that nothing else is reported.
        AsmOutcome o =
            Assemble({{"prog.asm", "\tNOP\n"}, {"flags", "--strict\n" + line + "\n-D OK=1\n"}},
                     {"--options-file", "flags", "prog"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, err);
        EXPECT_FALSE(o.symExists);
    }
    const std::pair<std::vector<std::string>, std::string> files[] = {
        {{"--options-file", "none", "prog"},
         "veskasm: --options-file none: No such file or directory\n"},
        {{"--options-file", ".", "prog"}, "veskasm: --options-file .: Is a directory\n"},
        {{"prog", "--options-file"}, "veskasm: option --options-file needs a value\n"},
        {{"--options-file=", "prog"}, "veskasm: option --options-file needs a file name\n"},
    };
    // These faults concern the options file as a whole, so the messages carry no line number.
    for (const auto& [args, err] : files) {
        SCOPED_TRACE(err);
        AsmOutcome o = Assemble({{"prog.asm", "\tNOP\n"}}, args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, err);
    }
}

// ---- the documented Makefile and build.ninja -------------------------------------

// A file changed after everything written before it.
void Touch(const std::string& path) {
    // The wait keeps the new time stamp apart from those of files written just before, which could
    // otherwise compare as equal and hide the change from make or ninja.
    usleep(50000);
    ASSERT_EQ(utimes(path.c_str(), nullptr), 0) << path;
}

// The first fenced block of a language in docs/build.md that holds `marker`,
// with the built veskasm in place of "veskasm".
std::string BuildDocBlock(const std::string& language, const std::string& marker) {
    const std::string doc = ReadFile(std::string(SOURCE_DIR) + "/docs/build.md");
    const std::string fence = "```" + language + "\n";
    std::string block;
    // Each round moves past the opening fence and cuts the text up to the next closing one. A
    // block without the marker is cleared, so the result is empty if none matches; the callers
    // check for a text they expect in the rules.
    for (std::size_t from = 0; (from = doc.find(fence, from)) != std::string::npos;) {
        from += fence.size();
        block = doc.substr(from, doc.find("```", from) - from);
        if (block.find(marker) != std::string::npos) break;
        block.clear();
    }
    // The blank in the search text keeps names such as veskasm.flags unchanged, and 7 is the
    // length of the name without that blank. Moving on by the length of the inserted path matters:
    // a path ending in "veskasm" would otherwise be found again without end.
    for (std::size_t at = 0; (at = block.find("veskasm ", at)) != std::string::npos;) {
        block.replace(at, 7, VESKASM_PATH);
        at += std::string(VESKASM_PATH).size();
    }
    return block;
}

// The project of the documented rules: src/, include/, build/.
void WriteDocProject(const ScratchDir& dir, const std::string& rules,
                     const std::string& rulesFile) {
    // A failed ASSERT leaves this function but not the test that called it, so the caller goes on
    // with an incomplete project.
    for (const char* d : {"src", "include", "build"})
        ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
    dir.write("include/defs.asm", "#DEFINE K = 5\n");
    dir.write("src/prog.asm", "#INCLUDE defs\n\t.WORD K\n");
    dir.write("veskasm.flags", BuildDocBlock("text", "# veskasm.flags:"));
    dir.write(rulesFile, rules);
}

// The image of the project's first source: a single word holding K, which is 5.
const char kGood[] = "0000000000000101\n";
// An error of the second pass (a jump too far), after a word was written.
const char kSecondPassError[] = "#INCLUDE defs\n\tNOP\n\tJUMP 300\n";

// Runs the same steps with the documented rules and with the one rule taken out, so that the test
// also proves that the rule makes the difference.
TEST(DocumentedBuild, MakeDeletesThePartialFilesOfASecondPassError) {
    REQUIRE_TOOL("make");
    const std::string makefile = BuildDocBlock("make", "veskasm");
    // The erase below relies on this text being there: with no match it would get a position past
    // the end and throw.
    ASSERT_NE(makefile.find(".DELETE_ON_ERROR:"), std::string::npos);
    auto upToDate = [](const ScratchDir& dir) {
        // With -q make builds nothing and tells by its status whether anything is out of date: 0
        // means all is done.
        return Tool("make", {"-q"}, dir.path()).status == 0;
    };
    for (bool documented : {true, false}) {
        SCOPED_TRACE(documented ? "the documented Makefile" : "without .DELETE_ON_ERROR:");
        std::string rules = makefile;
        // 17 is the length of ".DELETE_ON_ERROR:"; the line's end stays behind.
        if (!documented) rules.erase(rules.find(".DELETE_ON_ERROR:"), 17);
        ScratchDir dir;
        WriteDocProject(dir, rules, "Makefile");
        RunResult r = Tool("make", {}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(dir.read("build/prog.bin"), kGood);
        EXPECT_TRUE(upToDate(dir));

        // Called for its wait: the write that follows then gives the source a later time than the
        // files just built.
        Touch(dir.file("src/prog.asm"));
        dir.write("src/prog.asm", kSecondPassError);
        r = Tool("make", {}, dir.path());
        EXPECT_NE(r.status, 0) << r.out;
        if (!documented) {
            // The trap the rule is there for: the partial image looks finished.
            EXPECT_EQ(Tool("make", {"-q", "build/prog.bin"}, dir.path()).status, 0);
            continue;
        }
        // With its targets deleted, the failed build cannot pass for a finished one, and the next
        // make tries again.
        EXPECT_FALSE(dir.exists("build/prog.bin") || dir.exists("build/prog.sym"));
        EXPECT_FALSE(upToDate(dir));
        // The source fixed: built again, whole.
        dir.write("src/prog.asm", "#INCLUDE defs\n\tNOP\n\tJUMP 1\n\t.WORD K\n");
        // No wait is needed before this run, since the missing targets force a build whatever the
        // time stamps say.
        r = Tool("make", {}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        // Three words in source order: NOP, JUMP 1 with its target in the low bits, and K.
        EXPECT_EQ(dir.read("build/prog.bin"),
                  "1111110111000000\n1111000100000001\n" + std::string(kGood));
        EXPECT_TRUE(upToDate(dir));
        // A deleted map is a missing target.
        ASSERT_EQ(unlink(dir.file("build/prog.map").c_str()), 0);
        EXPECT_FALSE(upToDate(dir));
        EXPECT_EQ(Tool("make", {}, dir.path()).status, 0);
        EXPECT_TRUE(dir.exists("build/prog.map"));
    }
}

TEST(DocumentedBuild, NinjaBuildsADeletedMapAndAFailedRunAgain) {
    REQUIRE_TOOL("ninja");
    const std::string rules = BuildDocBlock("ninja", "veskasm");
    // What follows the bar in a ninja build line is an implicit output. The map must be declared
    // there, or ninja would not notice that it is gone.
    ASSERT_NE(rules.find("| build/prog.map"), std::string::npos);
    ScratchDir dir;
    WriteDocProject(dir, rules, "build.ninja");
    auto noWork = [&] {
        // A dry run succeeds whether or not there is work, so its text is searched instead of its
        // status.
        return Tool("ninja", {"-n"}, dir.path()).out.find("no work to do") != std::string::npos;
    };
    RunResult r = Tool("ninja", {}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("build/prog.bin"), kGood);
    EXPECT_TRUE(noWork());

    // The map is kept to compare it with the rebuilt one, which must be identical as the source
    // has not changed.
    const std::string map = dir.read("build/prog.map");
    ASSERT_EQ(unlink(dir.file("build/prog.map").c_str()), 0);
    EXPECT_FALSE(noWork()) << "a deleted map is not built again";
    EXPECT_EQ(Tool("ninja", {}, dir.path()).status, 0);
    EXPECT_EQ(dir.read("build/prog.map"), map);
    EXPECT_TRUE(noWork());

    Touch(dir.file("src/prog.asm"));
    dir.write("src/prog.asm", kSecondPassError);
    EXPECT_NE(Tool("ninja", {}, dir.path()).status, 0);
    // Ninja does not record a failed command as done, so the step stays due even if a new partial
    // image lies in build/.
    EXPECT_FALSE(noWork()) << "a failed run looks finished";
    dir.write("src/prog.asm", "#INCLUDE defs\n\t.WORD K\n");
    EXPECT_EQ(Tool("ninja", {}, dir.path()).status, 0);
    // The source has its first text again, so the image must be the first one too, with nothing
    // left of the failed run.
    EXPECT_EQ(dir.read("build/prog.bin"), kGood);
    EXPECT_TRUE(noWork());
}

}  // namespace
