// A large main file is assembled in chunks on worker threads. Whatever the
// chunk size and the number of threads, the listing, the image, every report
// and the status must be those of one run over the whole file: each case is
// assembled on one thread, then in chunks of many sizes (down to a byte, so
// that every line start is a chunk boundary) and compared.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "asm/asm_harness.h"

namespace {

using Files = std::map<std::string, std::string>;

// The settings travel in the environment that veskasm inherits, and are removed afterwards so that
// they do not leak into later tests. The minimum of 0 is there so that sources of a few bytes are
// cut as well.
AsmOutcome AssembleWith(const Files& files, unsigned threads, unsigned chunkBytes) {
    setenv("VESKASM_THREADS", std::to_string(threads).c_str(), 1);
    setenv("VESKASM_CHUNK_BYTES", std::to_string(chunkBytes).c_str(), 1);
    setenv("VESKASM_MIN_CHUNKED_BYTES", "0", 1);
    AsmOutcome o = Assemble(files);
    unsetenv("VESKASM_THREADS");
    unsetenv("VESKASM_CHUNK_BYTES");
    unsetenv("VESKASM_MIN_CHUNKED_BYTES");
    return o;
}

void ExpectSameInChunks(const Files& files, const std::vector<unsigned>& sizes) {
    // One thread is the reference. No expected output is written down, so a case may be a faulty
    // program as well as a good one.
    const AsmOutcome one = AssembleWith(files, 1, 1 << 16);
    for (unsigned threads : {2u, 3u}) {
        for (unsigned bytes : sizes) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", chunks of " +
                         std::to_string(bytes) + " bytes");
            const AsmOutcome c = AssembleWith(files, threads, bytes);
            EXPECT_EQ(c.status, one.status);
            EXPECT_EQ(c.err, one.err);
            EXPECT_EQ(c.symExists, one.symExists);
            EXPECT_EQ(c.binExists, one.binExists);
            // Compared inside EXPECT_TRUE so that a difference does not print two whole files.
            EXPECT_TRUE(c.sym == one.sym) << "listings differ";
            EXPECT_TRUE(c.bin == one.bin) << "images differ";
            // HasFailure covers the whole test so far, so this stops at the first bad size. The
            // return does not end the test, which is why callers with a loop check again before
            // their next case.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The steps are small at the low end, where a cut can fall between the lines of one statement.
const std::vector<unsigned> kSmallChunks = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 377, 1000};

// A source of ";==== name.asm" sections, as the fuzz seeds are written.
Files SplitSections(const std::string& text) {
    Files files;
    std::string name = "prog.asm";
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(";==== ", 0) == 0) {
            name = line.substr(6);
            // Naming the entry creates it, so a section with no lines still becomes an empty file.
            files[name];
            continue;
        }
        // getline takes the newline off, so it is put back; a last line without one gains it.
        files[name] += line + "\n";
    }
    return files;
}

struct Case {
    const char* name;
    Files files;
};

TEST(Chunks, SameOutputReportsAndStatusAsOneRun) {
    // 1030 labels, l0 to l1029, run past the 1024th symbol with a few to spare.
    std::string manyLabels;
    for (int i = 0; i < 1030; ++i) manyLabels += "l" + std::to_string(i) + ":\tNOP\n";
    // The jump is at address 0 and 300 words follow it, so far is 301, a value not known until the
    // end of the source has been read.
    std::string farJump = "\tJUMP far\n";
    for (int i = 0; i < 300; ++i) farJump += "\tNOP\n";
    farJump += "far:\tNOP\n";

    // A line start need not be a statement start: "\tJUMP\n\tL1" has its operand on the next line,
    // and "\t+ 3" goes on with the expression above, so a cut there must not change the meaning.
    // In the cases that fail, a later chunk may meet its error early, yet the warnings before it
    // must still come out, in order.
    const std::vector<Case> cases = {
        {"statements over several lines, comments that belong to the line before",
         {{"prog.asm",
           "\tJUMP\n\tL1\nL1:\n\tR0 = 5\n\t+ 3\n\tG0 = R1\n\tADD R2\n\tNOP\n\t; its comment\n"
           "; column one\n\t; that comment's comment\n\n  \n\t\t\n\tR1 = R2\n\t- 1 ; c\n"
           "\tMEM(R1 + 2) =\n\tG0\n\t.WORD 3 +\n\n\t4\n\tNOP\n"}}},
        {"labels forward and back, defines, the tag",
         {{"prog.asm",
           "#DEFINE K = 7\n\tJUMP end\nstart:\tR0 = K\n\t.WORD end - start\n\tCALL start\n"
           "#DEFINE J = end + K\n\tG0 = J\nend:\tJUMPNZ start\n\tLCALL end\n"}}},
        {"addresses set forward, and from a label (pass 1 moves further than pass 0)",
         {{"prog.asm",
           "\tNOP\n#SET ADDRESS = 8\n\tNOP\nhere:\tNOP\n#SET ADDRESS = here + 4\nafter:\tNOP\n"
           "\tJUMP after\n\t.WORD after\n#SET ADDRESS = 40\n\tJUMP here\n"}}},
        {"table nodes before and after the first table",
         {{"prog.asm",
           "\tJUMPNODE(1, 9)\n\tNOP\n#HUFFTABLE\nt:\tJUMPNODE(2, t + 3)\n\tENDNODE(1, 2, 3)\n"
           "\tNOP\n#HUFFTABLE ; again\n\tJUMPNODE(3, t + 9)\n"}}},
        {"includes, nested, one without a final newline",
         {{"prog.asm",
           "\tNOP\n#INCLUDE a\n\tNOP\n#INCLUDE b ; twice\n#INCLUDE a\n\tJUMP sa\n"},
          {"a.asm", "sa:\tR0 = 1\n#INCLUDE b\n\tRTN\n"},
          {"b.asm", "\tG1 = 2\n\tNOP"}}},
        {"blank lines, tabs, no newline at the end",
         {{"prog.asm", "\n\n\t\n   NOP\n\t\tNOP\t\n\n;\n\t;\n  R0=R1\n\tNOP"}}},
        {"warnings in several places, then an error",
         {{"prog.asm",
           "\tJUMP nowhere\n\tNOP\n\tCALL missing\n\tNOP\n\tNOP\n\tG0 = absent\n\tNOP\n"
           "\tR0 = 99999\n\tNOP\n"}}},
        {"a jump out of range late in pass 1", {{"prog.asm", farJump}}},
        {"a duplicate label late", {{"prog.asm", "a:\tNOP\n\tNOP\nb:\tNOP\n\tNOP\na:\tNOP\n"}}},
        {"the 1024th symbol", {{"prog.asm", manyLabels}}},
        {"the address set backwards late",
         {{"prog.asm", "\tNOP\n\tNOP\n#SET ADDRESS = 10\n\tNOP\n#SET ADDRESS = 4\n\tNOP\n"}}},
        {"a number out of range at a line start",
         {{"prog.asm", "\tNOP\n\tNOP\n\t.WORD 99999999999\n\tNOP\n"}}},
        {"a parse error at a line start", {{"prog.asm", "\tNOP\n\tNOP\nNOP\n\tNOP\n"}}},
        {"an operator that starts a line", {{"prog.asm", "\tNOP\n\t+ 3\n\tNOP\n"}}},
        {"an include that is missing, late",
         {{"prog.asm", "\tNOP\n\tNOP\n#INCLUDE nothere\n\tNOP\n"}}},
        {"NUL bytes and CR LF",
         {{"prog.asm", std::string("\tNOP\r\n\tNOP\n\tR0 = 1\n\t") + std::string(1, '\0') +
                           "\n\tNOP\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameInChunks(c.files, kSmallChunks);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(Chunks, SeedProgramsAndExamplesAsOneRun) {
    for (const char* seed : {"alu", "control", "errors", "fifo", "huffman", "include", "mem"}) {
        SCOPED_TRACE(seed);
        ExpectSameInChunks(
            SplitSections(ReadFile(std::string(SOURCE_DIR) + "/tests/fuzz/seeds/" + seed + ".asm")),
            kSmallChunks);
        if (::testing::Test::HasFailure()) return;
    }
    // The example includes examples/bits from the directory it is assembled in.
    std::string decoder = ReadFile(std::string(SOURCE_DIR) + "/examples/decoder.asm");
    // If the example loses this line, find gives npos and replace throws, so the test fails at
    // once.
    const std::string include = "#INCLUDE examples/bits";
    decoder.replace(decoder.find(include), include.size(), "#INCLUDE bits");
    ExpectSameInChunks({{"prog.asm", decoder},
                        {"bits.asm", ReadFile(std::string(SOURCE_DIR) + "/examples/bits.asm")}},
                       {7, 64, 500, 4096});
}

// A generated program with every statement form, labels, defines, includes
// and comments in every placement, in chunks of a few kilobytes.
TEST(Chunks, GeneratedProgramAsOneRun) {
    ScratchDir gen;
    RunResult r = RunProgram(VESKGEN_PATH, {"-s", "7", "20k", "big"}, gen.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The include files are in big.inc/: they move beside the main file.
    auto flatten = [](std::string text) {
        // 8 is the length of "big.inc/". The file names below get the same prefix, so a reference
        // to big.inc/00001 becomes inc_00001 and matches inc_00001.asm.
        for (std::size_t at = text.find("big.inc/"); at != std::string::npos;
             at = text.find("big.inc/", at))
            text.replace(at, 8, "inc_");
        return text;
    };
    Files files{{"prog.asm", flatten(gen.read("big.asm"))}};
    for (int i = 0;; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d.asm", i);
        if (!gen.exists(std::string("big.inc/") + name)) {
            // The numbers may start at 0 or at 1: a missing 00000 is passed over, while a later
            // gap ends the list.
            if (i == 0) continue;
            break;
        }
        files[std::string("inc_") + name] = flatten(gen.read(std::string("big.inc/") + name));
    }
    // With few includes picked up, or a program that fails early, the comparison below would show
    // little.
    ASSERT_GT(files.size(), 10u);
    ASSERT_EQ(AssembleWith(files, 1, 1 << 16).status, 0);
    ExpectSameInChunks(files, {211, 1024, 4096, 65536});
}

// A failed write is reported once, and the run ends as it does on one thread.
TEST(Chunks, FailedWriteAsOneRun) {
    // 28 bytes a line make 560000 bytes, or about 560 chunks of 1000, so much is left to write
    // after the first failure.
    std::string source;
    for (int i = 0; i < 20000; ++i) source += "\tR0 = R1 ADD R2 ; a comment\n";
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        ScratchDir dir;
        dir.write("prog.asm", source);
        // /dev/full opens normally and refuses writes as if the disk were full. The link must be
        // there before the run, so the test sets up its own directory and does not call
        // AssembleWith.
        ASSERT_EQ(symlink("/dev/full", dir.file("prog.sym").c_str()), 0);
        setenv("VESKASM_THREADS", std::to_string(threads).c_str(), 1);
        setenv("VESKASM_CHUNK_BYTES", "1000", 1);
        setenv("VESKASM_MIN_CHUNKED_BYTES", "0", 1);
        RunResult r = RunProgram(VESKASM_PATH, {"prog"}, dir.path());
        unsetenv("VESKASM_THREADS");
        unsetenv("VESKASM_CHUNK_BYTES");
        unsetenv("VESKASM_MIN_CHUNKED_BYTES");
        EXPECT_EQ(r.status, 1);
        // The whole of standard error is compared, so a second report from another chunk would
        // fail here.
        EXPECT_EQ(r.err, "Could not write output file: prog.sym\n");
    }
}

}  // namespace
