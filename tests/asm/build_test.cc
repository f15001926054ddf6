// veskasm in a build: -D values as shells and makefiles write them, the
// warnings of --strict, options read from a file, and the documented
// Makefile and build.ninja run by make and ninja.

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "asm/asm_harness.h"

namespace {

// ---- -D values --------------------------------------------------------------

TEST(DefineValues, HexAndBinaryPrefixesAsWellAsTheLanguagesDollar) {
    struct Case {
        std::string option, value;
    };
    const Case cases[] = {
        {"N=0x40", "$40"},       {"N=0X1f", "$1F"},          {"N=0b101", "5"},
        {"N=0B0", "0"},          {"N=0xFFFFFFFF", "0-1"},    {"N=0x10 + 0b11", "$10 + 3"},
        {"N=2*0x8", "2*8"},      {"N=0", "0"},               {"N=$40", "$40"},
    };
    const std::string body = "\t.WORD N\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        AsmOutcome with = Assemble({{"prog.asm", body}}, {"-D", c.option, "prog"});
        AsmOutcome in = Assemble({{"prog.asm", "#DEFINE N = " + c.value + "\n" + body}});
        ASSERT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(with.status, 0);
        EXPECT_EQ(with.err, "");
        EXPECT_EQ(with.bin, in.bin);
    }
    const std::pair<std::string, std::string> bad[] = {
        {"N=0x", "not a constant expression"},   {"N=0xG", "not a constant expression"},
        {"N=0b2", "not a constant expression"},  {"N=0b", "not a constant expression"},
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
        RunResult r = RunProgram("/bin/sh", {"-c", std::string("\"$0\" -D ") + spelled + " prog", VESKASM_PATH},
                                 dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("prog.bin"), "0000000001000000\n");
    }
}

}  // namespace
