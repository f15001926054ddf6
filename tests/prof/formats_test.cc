// The trace formats of --trace-format: traces written by the programs that
// write them in practice (a testbench under Icarus Verilog and Verilator, a
// C program writing binary words), each profiled with every option and
// compared with the decimal trace of the same samples; and a table of
// malformed inputs of each format.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

const std::string kProf = VESKPROF_PATH;
const std::string kSource = SOURCE_DIR;

// The report without the lines that name the trace or count unknown values,
// which only the formats that can hold them have.
std::string ReportBody(const std::string& report) {
    std::string out;
    std::size_t pos = 0;
    while (pos < report.size()) {
        std::size_t nl = report.find('\n', pos);
        if (nl == std::string::npos) nl = report.size() - 1;
        const std::string line = report.substr(pos, nl + 1 - pos);
        if (line.rfind("  trace    ", 0) != 0 && line.rfind("  unknown values (x or z)", 0) != 0) out += line;
        pos = nl + 1;
    }
    return out;
}

// The example program with its map, in dir: decoder.sym and decoder.map.
void AssembleExample(const ScratchDir& dir) {
    const RunResult r = RunProgram(VESKASM_PATH, {"--map", dir.file("decoder.map"), "examples/decoder", dir.file("decoder")},
                                   kSource);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The listed addresses of a listing.
std::vector<unsigned> ListedAddresses(const std::string& listing) {
    std::vector<unsigned> out;
    std::size_t pos = 0;
    while ((pos = listing.find("     [", pos)) != std::string::npos) {
        out.push_back(static_cast<unsigned>(std::stoul(listing.substr(pos + 6, 4), nullptr, 16)));
        pos += 6;
    }
    return out;
}

// Profiles the trace in the given format with every output option, into
// files named after tag; returns the run.
RunResult ProfileWithEverything(const ScratchDir& dir, const std::vector<std::string>& format,
                                const std::string& trace, const std::string& tag) {
    std::vector<std::string> args = format;
    for (const char* o : {"report", "counts", "lcov", "svg"})
        args.insert(args.end(), {std::string("--") + o, dir.file(tag + "." + o)});
    args.insert(args.end(), {"--map", dir.file("decoder.map"), trace, dir.file("decoder.sym"), dir.file(tag + ".prof")});
    return RunProgram(kProf, args, kSource);
}

// The files of a run in another format are those of the decimal run.
void ExpectSameFiles(const ScratchDir& dir, const std::string& tag) {
    for (const char* ext : {"prof", "counts", "lcov", "svg"})
        EXPECT_TRUE(dir.read(tag + "." + ext) == dir.read(std::string("decimal.") + ext)) << tag << "." << ext;
    EXPECT_EQ(ReportBody(dir.read(tag + ".report")), ReportBody(dir.read("decimal.report"))) << tag;
}

// The testbench (tests/prof/pc_tb.v) steps its core's PC through a path of
// the example's addresses; valid is low on some cycles. The value change
// dump sampled at the clock's rising edges where valid is 1, the hex trace
// of $fwrite("%h") and the decimal trace of the same samples give the same
// profile and files.
class Testbench : public ::testing::Test {
protected:
    void SetUp() override {
        AssembleExample(dir);
        const std::vector<unsigned> listed = ListedAddresses(dir.read("decoder.sym"));
        ASSERT_GT(listed.size(), 20u);
        std::mt19937 rng(7);
        std::string path;
        for (int i = 0; i < kSteps; ++i) {
            // Mostly runs of consecutive words, now and then a jump.
            static std::size_t at = 0;
            at = rng() % 8 == 0 ? rng() % listed.size() : (at + 1) % listed.size();
            char line[16];
            std::snprintf(line, sizeof line, "%04x\n", listed[at]);
            path += line;
            if (i % 5 != 2) {
                expected += std::to_string(listed[at]) + "\n";
            }
        }
        dir.write("path.hex", path);
    }

    // Checks the records a simulator run left in sim (a directory in dir).
    void CheckRecords(const std::string& sim, const std::vector<std::string>& vcdSignals) {
        // The testbench's decimal trace holds the samples the test expects.
        ASSERT_EQ(dir.read(sim + "/pc.dec"), expected);
        RunResult r = ProfileWithEverything(dir, {}, dir.file(sim + "/pc.dec"), "decimal");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        r = ProfileWithEverything(dir, {"--trace-format", "hex"}, dir.file(sim + "/pc.hex"), "hex");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectSameFiles(dir, "hex");
        std::vector<std::string> vcd = {"--trace-format=vcd"};
        vcd.insert(vcd.end(), vcdSignals.begin(), vcdSignals.end());
        r = ProfileWithEverything(dir, vcd, dir.file(sim + "/pc.vcd"), "vcd");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectSameFiles(dir, "vcd");
        // Without the enable every edge counts: more samples than valid ones.
        r = RunProgram(kProf, {"--trace-format", "vcd", "--signal", "pc", "--clock", "clk", "--report", dir.file("all.report"),
                               dir.file(sim + "/pc.vcd"), dir.file("decoder.sym"), dir.file("all.prof")},
                       kSource);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("all.report").find("samples read                                " + std::to_string(kSteps)),
                  std::string::npos);
    }

    static constexpr int kSteps = 3000;
    ScratchDir dir;
    std::string expected;
};

TEST_F(Testbench, IcarusVerilogDumpAndHexTrace) {
    REQUIRE_TOOL("iverilog");
    ASSERT_EQ(Sh("mkdir -p iv && cp path.hex iv/", dir.path()).status, 0);
    RunResult r = Sh("iverilog -g2005 -Wall -o iv/tb.vvp '" + kSource + "/tests/prof/pc_tb.v' && cd iv && vvp -n tb.vvp +n=" +
                         std::to_string(kSteps),
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Icarus names the top scope after the module: pc_tb.cpu.pc.
    CheckRecords("iv", {"--signal", "pc_tb.cpu.pc", "--clock", "clk", "--enable", "valid"});
}

TEST_F(Testbench, VerilatorTraceDump) {
    REQUIRE_TOOL("verilator");
    ASSERT_EQ(Sh("mkdir -p vl && cp path.hex vl/", dir.path()).status, 0);
    RunResult r = Sh("verilator --binary --trace -Wno-fatal --Mdir vl/obj -o tb '" + kSource +
                         "/tests/prof/pc_tb.v' >vl/build.log 2>&1 || { cat vl/build.log; exit 1; }; cd vl && obj/tb +n=" +
                         std::to_string(kSteps),
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Verilator puts a scope TOP above the module: the name's end finds it.
    CheckRecords("vl", {"--signal", "cpu.pc", "--clock", "pc_tb.clk", "--enable", "cpu.valid"});
}

// A small C program writes the samples as binary words in both byte orders
// and as 32-bit words; each profiles as the decimal trace does.
TEST(ProfFormats, BinaryWordsOfACProgram) {
    REQUIRE_TOOL("gcc");
    ScratchDir dir;
    AssembleExample(dir);
    dir.write("words.c", R"(#include <stdio.h>
#include <stdint.h>
int main(void) {
    FILE *le = fopen("t.u16le", "wb"), *be = fopen("t.u16be", "wb"), *w = fopen("t.u32le", "wb");
    FILE *d = fopen("t.dec", "w");
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        x = x * 1103515245u + 12345u;
        uint16_t pc = (uint16_t)((x >> 16) % 160);
        unsigned char b[4] = {pc & 0xFF, pc >> 8, 0, 0};
        fwrite(b, 1, 2, le);
        unsigned char r[2] = {pc >> 8, pc & 0xFF};
        fwrite(r, 1, 2, be);
        fwrite(b, 1, 4, w);
        fprintf(d, "%u\n", pc);
    }
    return fclose(le) | fclose(be) | fclose(w) | fclose(d);
}
)");
    RunResult r = Sh("gcc -std=c99 -O2 -o words words.c && ./words", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = ProfileWithEverything(dir, {}, dir.file("t.dec"), "decimal");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* format : {"u16le", "u16be", "u32le"}) {
        SCOPED_TRACE(format);
        r = ProfileWithEverything(dir, {"--trace-format", format}, dir.file(std::string("t.") + format), format);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectSameFiles(dir, format);
    }
    // Merged with earlier counts, as the decimal trace merges them.
    for (const char* format : {"decimal", "u16le"}) {
        r = RunProgram(kProf,
                       {"--trace-format", format, "--add-counts", "decimal.counts", "--counts",
                        std::string("merged-") + format,
                        std::string("t.") + (format[0] == 'd' ? "dec" : format), "decoder.sym",
                        std::string("merged-") + format + ".prof"},
                       dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(dir.read("merged-u16le") == dir.read("merged-decimal"));
    EXPECT_TRUE(dir.read("merged-u16le.prof") == dir.read("merged-decimal.prof"));
    // Read from a pipe, the words come in pieces of any size.
    r = Sh("cat t.u16le | '" + kProf + "' --trace-format u16le /dev/stdin decoder.sym piped.prof", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.read("piped.prof") == dir.read("decimal.prof"));
}

// A hexadecimal trace large enough to be counted in chunks on several
// threads: unknown values and a bad item at two thirds count as on one core,
// and as the decimal trace of the same samples.
TEST(ProfFormats, LargeHexTraceInChunksAsOnOneCore) {
    ScratchDir dir;
    std::string hex, dec;
    std::mt19937 rng(3);
    const std::size_t kSamples = 3000000;
    for (std::size_t i = 0; i < kSamples; ++i) {
        if (i == kSamples * 2 / 3) hex += "12q4\n";
        const unsigned v = rng() % 16;
        if (v == 15) {
            hex += i % 2 ? "xxxx\n" : "0x1Z\n";
            continue;
        }
        char line[16];
        std::snprintf(line, sizeof line, i % 3 ? "%04x\n" : "0X%X\n", v);
        hex += line;
        if (i < kSamples * 2 / 3) dec += std::to_string(v) + "\n";
    }
    dir.write("t.hex", hex);
    dir.write("t.dec", dec);
    dir.write("s", NopListing(16));
    ASSERT_EQ(RunProgram(kProf, {"t.dec", "s", "dec.prof"}, dir.path()).status, 0);
    const std::string prof = "'" + kProf + "' --trace-format hex --report ";
    RunResult all = Sh(prof + "all.report t.hex s all.prof", dir.path());
    RunResult one = Sh("taskset -c 0 " + prof + "one.report t.hex s one.prof", dir.path());
    ASSERT_EQ(all.status, 0) << all.err;
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(all.err, one.err);
    EXPECT_NE(all.err.find("at an item that is not a hexadecimal number"), std::string::npos)
        << all.err;
    EXPECT_TRUE(dir.read("all.prof") == dir.read("dec.prof"));
    EXPECT_TRUE(dir.read("one.prof") == dir.read("dec.prof"));
    EXPECT_EQ(dir.read("all.report"), dir.read("one.report"));
    EXPECT_NE(dir.read("all.report").find("\"12q4\", which is not a hexadecimal number"),
              std::string::npos);
}

// Malformed input of each format: the message, the status, and whether a
// profile was written. Where reading stops at an item, the warning names
// what the format reads.
TEST(ProfFormats, MalformedInputs) {
    const std::string vcdHead =
        "$timescale 1ns $end\n$scope module tb $end\n$var wire 1 ! clk $end\n$var reg 16 \" pc [15:0] $end\n"
        "$var wire 1 # valid $end\n$scope module cpu $end\n$var reg 16 $ pc [15:0] $end\n$var wire 2 % bus [1:0] $end\n"
        "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
    const std::string vcdBody = "#0\n$dumpvars\n0!\nb0 \"\n1#\n$end\n#5\n1!\nb1 \"\n#10\n0!\n#15\n1!\n";
    const std::string stop = "Warning: reading stopped at byte ";
    const struct {
        const char* name;
        std::vector<std::string> format;
        std::string trace;
        std::string err;
        int status;
        std::string profile;  // the shares of the two listed words 0 and 1, "" when none is written
    } cases[] = {
        {"hex: a bad digit",
         {"--trace-format", "hex"},
         "0 1\n00g1\n1\n",
         stop + "4 of the trace, at an item that is not a hexadecimal number\n",
         0,
         " 50.00| 50.00"},
        {"hex: x and z digits are no samples",
         {"--trace-format", "hex"},
         "1 xxxx 0x1 00zZ 0X0 0x\n",
         "",
         0,
         " 33.33| 66.67"},
        {"hex: a value above FFFF",
         {"--trace-format", "hex"},
         "1 10000 0\n",
         "Warning: 1 trace values outside 0 to 65535 ignored\n",
         0,
         " 50.00| 50.00"},
        {"hex: a sign is no digit",
         {"--trace-format", "hex"},
         "1 -1 0\n",
         stop + "2 of the trace, at an item that is not a hexadecimal number\n",
         0,
         "      |100.00"},
        {"u16le: an odd byte count",
         {"--trace-format", "u16le"},
         std::string("\0\0\1\0\1", 5),
         "veskprof: the trace ends inside a word: reading stopped at byte 4, at an item that is "
         "not a whole word of 2 "
         "bytes\n",
         1,
         ""},
        {"u16be: an odd byte count",
         {"--trace-format", "u16be"},
         std::string("\0\1\0", 3),
         "veskprof: the trace ends inside a word: reading stopped at byte 2, at an item that is "
         "not a whole word of 2 "
         "bytes\n",
         1,
         ""},
        {"u32le: two bytes over",
         {"--trace-format", "u32le"},
         std::string("\1\0\0\0\1\0", 6),
         "veskprof: the trace ends inside a word: reading stopped at byte 4, at an item that is "
         "not a whole word of 4 "
         "bytes\n",
         1,
         ""},
        {"u32le: a value above FFFF",
         {"--trace-format", "u32le"},
         std::string("\1\0\0\0\0\0\1\0", 8),
         "Warning: 1 trace values outside 0 to 65535 ignored\n",
         0,
         "      |100.00"},
        {"vcd: the signal missing",
         {"--trace-format", "vcd", "--signal", "tb.core.pc", "--clock", "clk"},
         vcdHead + vcdBody,
         "veskprof: --signal tb.core.pc: the dump has no such signal (its signals named pc: tb.pc, "
         "tb.cpu.pc)\n",
         1,
         ""},
        {"vcd: two signals of that name",
         {"--trace-format", "vcd", "--signal", "pc", "--clock", "clk"},
         vcdHead + vcdBody,
         "veskprof: --signal pc: the dump has 2 signals of that name: tb.pc, tb.cpu.pc (give the "
         "one meant by its full "
         "name)\n",
         1,
         ""},
        {"vcd: a clock of width 2",
         {"--trace-format", "vcd", "--signal", "tb.pc", "--clock", "bus"},
         vcdHead + vcdBody,
         "veskprof: --clock tb.cpu.bus: 2 bits wide; it must be a signal of 1 bit\n",
         1,
         ""},
        {"vcd: an enable of width 16",
         {"--trace-format", "vcd", "--signal", "tb.pc", "--clock", "clk", "--enable", "tb.pc"},
         vcdHead + vcdBody,
         "veskprof: --enable tb.pc: 16 bits wide; it must be a signal of 1 bit\n",
         1,
         ""},
        {"vcd: the dump ends inside a value change",
         {"--trace-format", "vcd", "--signal", "tb.pc", "--clock", "clk"},
         vcdHead + vcdBody + "#20\n0!\nb1",
         stop + std::to_string(vcdHead.size() + vcdBody.size() + 7) +
             " of the trace, at an item that is not a value change\n",
         0,
         " 50.00| 50.00"},
        {"vcd: x values are no samples",
         {"--trace-format", "vcd", "--signal", "tb.pc", "--clock", "clk"},
         vcdHead + vcdBody + "b1x \"\n#20\n0!\n#25\n1!\nb1 \"\n#30\n0!\n#35\n1!\n",
         "",
         0,
         " 33.33| 66.67"},
        {"vcd: a decimal trace is no dump",
         {"--trace-format", "vcd", "--signal", "tb.pc", "--clock", "clk"},
         "0\n1\n",
         "veskprof: the trace is not a value change dump: \"0\" at byte 0 is no declaration\n",
         1,
         ""},
        {"vcd: the declarations cut short",
         {"--trace-format", "vcd", "--signal", "tb.pc", "--clock", "clk"},
         vcdHead.substr(0, 60),
         "veskprof: the dump ends in its declarations (no $enddefinitions)\n",
         1,
         ""},
        {"vcd: a binary file is no dump",
         {"--trace-format", "vcd", "--signal", "tb.pc", "--clock", "clk"},
         std::string(3, '\0') + "\x01",
         "veskprof: the trace is not a value change dump: \"\\x00\\x00\\x00\\x01\" at byte 0 is no "
         "declaration\n",
         1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("t", c.trace);
        dir.write("s", "     [   0]          NOP\n     [   1]          NOP\n");
        std::vector<std::string> args = c.format;
        args.insert(args.end(), {"--report", "r", "t", "s", "p"});
        const RunResult r = RunProgram(kProf, args, dir.path());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        if (c.profile.empty()) {
            EXPECT_FALSE(dir.exists("p"));
            EXPECT_FALSE(dir.exists("r"));
            continue;
        }
        const std::string p = dir.read("p");
        ASSERT_GE(p.size(), 40u);
        EXPECT_EQ(p.substr(0, 6) + "|" + p.substr(p.find('\n') + 1, 6), c.profile) << p;
    }
}

}  // namespace
