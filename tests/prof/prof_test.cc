// End-to-end tests of veskprof: the built program runs on traces and
// listings in a scratch directory, and its profile, messages and status are
// compared with what the test works out on its own.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

const std::string kProf = VESKPROF_PATH;
const std::string kUsage = "USAGE: veskprof tracefile symfile outputfile\n";

// Profile lines, written out by hand.
std::string With(const std::string& share, const std::string& line) {
    return share + " % :  " + line + "\n";
}
std::string Without(const std::string& line) {
    return "         :  " + line + "\n";
}

// The prefix for hits of total, from printf: the share in double precision,
// rounded to float, shown when the float is at least 0.01.
std::string Prefix(std::uint64_t hits, std::uint64_t total) {
    float share =
        static_cast<float>(static_cast<double>(hits) * 100.0 / static_cast<double>(total));
    if (!(static_cast<double>(share) >= 0.01)) return "         :  ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6.2f %% :  ", static_cast<double>(share));
    return buf;
}

std::string WordLine(unsigned address, const std::string& text) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "     [%4X]          ", address);
    return buf + text;
}

using Hits = std::map<unsigned, std::uint64_t>;

std::uint64_t Total(const Hits& hits) {
    std::uint64_t total = 0;
    for (const auto& [address, n] : hits) total += n;
    return total;
}

std::string Warning(long long skipped) {
    if (skipped == 0) return "";
    return "Warning: " + std::to_string(skipped) + " trace values outside 0 to 65535 ignored\n";
}

RunResult RunProf(const ScratchDir& dir, const std::vector<std::string>& args,
                  const std::string* input = nullptr) {
    return RunProgram(kProf, args, dir.path(), input);
}

// Runs veskprof on trace "t" and listing "s", writing profile "p".
RunResult Profile(const ScratchDir& dir, const std::string& trace, const std::string& listing) {
    dir.write("t", trace);
    dir.write("s", listing);
    return RunProf(dir, {"t", "s", "p"});
}

// ---------------------------------------------------------------------------
// Command line and opening the files.

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

TEST(ProfCommandLine, ArgumentCounts) {
    const CommandCase cases[] = {
        {"none", {}, "", kUsage, 1},
        {"two", {"t", "s"}, "", kUsage, 1},
        {"four", {"t", "s", "p", "x"}, "", kUsage, 1},
        {"help with files is a trace name",
         {"--help", "s", "p"},
         "",
         "Could not open pc trace file: --help\n",
         1},
        {"version with another argument", {"--version", "t"}, "", kUsage, 1},
        {"an unknown option is named before the usage",
         {"--bogus"},
         "",
         "veskprof: unrecognized option '--bogus'\n" + kUsage,
         1},
        {"an unknown option after known ones",
         {"--report", "r", "--bogus=x", "t", "s", "p"},
         "",
         "veskprof: unrecognized option '--bogus=x'\nUSAGE: veskprof [options] tracefile symfile "
         "outputfile\n",
         1},
        {"with three operands it is the trace's name",
         {"--bogus", "s", "p"},
         "",
         "Could not open pc trace file: --bogus\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("t", "1\n");
        dir.write("s", "     [   1]          NOP\n");
        RunResult r = RunProf(dir, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(dir.exists("p"));
    }
}

// --help alone: the usage with the options, on standard output.
TEST(ProfCommandLine, Help) {
    ScratchDir dir;
    RunResult r = RunProf(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("USAGE: veskprof [options] tracefile symfile outputfile\n", 0), 0u) << r.out;
    for (const char* option : {"--report FILE", "--counts FILE", "--add-counts FILE", "--map FILE",
                               "--lcov FILE", "--svg FILE", "--trace-format FORMAT", "--signal NAME", "--clock NAME",
                               "--enable NAME", "--help", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(ProfCommandLine, Version) {
    ScratchDir dir;
    RunResult r = RunProf(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("veskprof ", 0), 0u) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

struct OpenCase {
    const char* name;
    bool trace;  // whether "t" exists
    bool listing;
    std::string profile;
    std::string err;
};

TEST(ProfCommandLine, OpenFailuresInOrder) {
    const OpenCase cases[] = {
        {"no trace", false, true, "p", "Could not open pc trace file: t\n"},
        {"neither: the trace is opened first", false, false, "p",
         "Could not open pc trace file: t\n"},
        {"no listing", true, false, "p", "Could not open sym file: s\n"},
        {"profile in a missing directory", true, true, "none/p",
         "Could not open profil file:none/p\n"},
        {"profile is a directory", true, true, "d", "Could not open profil file:d\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.trace) dir.write("t", "1\n");
        if (c.listing) dir.write("s", "     [   1]          NOP\n");
        std::filesystem::create_directory(dir.file("d"));
        RunResult r = RunProf(dir, {"t", "s", c.profile});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(dir.exists("p"));
    }
}

TEST(ProfCommandLine, DirectoryIsNoTraceOrListing) {
    ScratchDir dir;
    dir.write("t", "1\n");
    dir.write("s", "\n");
    std::filesystem::create_directory(dir.file("d"));
    RunResult r = RunProf(dir, {"d", "s", "p"});
    EXPECT_EQ(r.err, "Could not open pc trace file: d\n");
    EXPECT_EQ(r.status, 1);
    r = RunProf(dir, {"t", "d", "p"});
    EXPECT_EQ(r.err, "Could not open sym file: d\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.exists("p"));
}

// The profile cannot be written.
TEST(ProfCommandLine, WriteFailure) {
    std::string big;  // several blocks: the first write already fails
    for (int i = 0; i < 100000; ++i) big += WordLine(i % 65536, "G0 = G1 + 1") + "\n";
    for (const std::string& listing : {std::string("     [   1]          NOP\n"), big}) {
        ScratchDir dir;
        dir.write("t", "1\n");
        dir.write("s", listing);
        ASSERT_EQ(symlink("/dev/full", dir.file("p").c_str()), 0);
        RunResult r = RunProf(dir, {"t", "s", "p"});
        EXPECT_EQ(r.err, "Could not write profile file: p\n");
        EXPECT_EQ(r.status, 1);
    }
}

// A read error is not the end of an input: the run fails with a message.
// Reading /proc/self/mem from its start fails with an I/O error.
TEST(ProfCommandLine, ReadErrors) {
    ScratchDir dir;
    dir.write("t", "1\n");
    dir.write("s", "     [   1]          NOP\n");
    RunResult r = RunProf(dir, {"/proc/self/mem", "s", "p"});
    EXPECT_EQ(r.err, "Could not read pc trace file: /proc/self/mem\n");
    EXPECT_EQ(r.status, 1);
    r = RunProf(dir, {"t", "/proc/self/mem", "p"});
    EXPECT_EQ(r.err, "Could not read sym file: /proc/self/mem\n");
    EXPECT_EQ(r.status, 1);
}

TEST(ProfCommandLine, HelpToAFullDevice) {
    ScratchDir dir;
    RunResult r = RunProgram("/bin/sh", {"-c", std::string(kProf) + " --help > /dev/full"},
                             dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskprof: cannot write standard output\n");
}

// ---------------------------------------------------------------------------
// Listings: which lines get which share.

struct ListingCase {
    const char* name;
    std::string trace;
    std::string listing;
    std::string profile;
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ProfListing, Cases) {
    const std::string nop1F = "     [  1F]          NOP";
    const std::string longText(100000, 'x');
    const ListingCase cases[] = {
        {"25 of 200 samples", Repeat("31\n", 25) + Repeat("0\n", 175),
         nop1F + "\n     [   0]          RTN",
         With(" 12.50", nop1F) + With(" 87.50", "     [   0]          RTN")},
        {"lines without a share, and the extra last line", "5\n",
         "loop:\n     [   3]          NOP\n#DEFINE X = 3\n; comment\n     [   5]          RTN\n",
         Without("loop:") + Without("     [   3]          NOP") + Without("#DEFINE X = 3") +
             Without("; comment") + With("100.00", "     [   5]          RTN") + Without("")},
        {"1 of 10000 shows no share", "1\n" + Repeat("2\n", 9999),
         "     [   1]          NOP\n     [   2]          NOP",
         Without("     [   1]          NOP") + With(" 99.99", "     [   2]          NOP")},
        {"1 of 9999 shows 0.01", "1\n" + Repeat("2\n", 9998), "     [   1]          NOP",
         With("  0.01", "     [   1]          NOP")},
        {"empty trace: no shares", "", nop1F + "\n     [   0]          RTN",
         Without(nop1F) + Without("     [   0]          RTN")},
        {"empty listing: one line", "31\n", "", Without("")},
        {"only a newline: two lines", "31\n", "\n", Without("") + Without("")},
        {"hexadecimal in either case, blanks and white space before the digits", "31\n",
         "     [ 1f]\n[1F]\n  [  001F] x\n     [\t\v\r1f]\n[ 1F",
         With("100.00", "     [ 1f]") + With("100.00", "[1F]") + With("100.00", "  [  001F] x") +
             With("100.00", "     [\t\v\r1f]") + With("100.00", "[ 1F")},
        {"only blanks may stand before the bracket", "31\n", "\t[1F]\nx [1F]\n\v[1F]",
         Without("\t[1F]") + Without("x [1F]") + Without("\v[1F]")},
        {"sign and 0x as %X reads them", "31\n0\n",
         "[0x1F]\n[+1f]\n[ 0X1f]\n[-0]\n[-0x0]\n[0x]\n[0xZ]\n[00x1F]",
         With(" 50.00", "[0x1F]") + With(" 50.00", "[+1f]") + With(" 50.00", "[ 0X1f]") +
             With(" 50.00", "[-0]") + With(" 50.00", "[-0x0]") + With(" 50.00", "[0x]") +
             With(" 50.00", "[0xZ]") + With(" 50.00", "[00x1F]")},
        {"no valid address after the bracket", "0\n65535\n",
         "[\n[ ]\n[zz]\n[x1]\n[+]\n[-]\n[- "
         "1]\n[-1]\n[-0x1]\n[10000]\n[FFFFFFFFFFFFFFFFFFFF0]\n[FFFF]",
         Without("[") + Without("[ ]") + Without("[zz]") + Without("[x1]") + Without("[+]") +
             Without("[-]") + Without("[- 1]") + Without("[-1]") + Without("[-0x1]") +
             Without("[10000]") + Without("[FFFFFFFFFFFFFFFFFFFF0]") + With(" 50.00", "[FFFF]")},
        {"a NUL byte ends the address", "0\n", std::string("[\0 0]\n[0\0 1]", 12),
         Without(std::string("[\0 0]", 5)) + With("100.00", std::string("[0\0 1]", 6))},
        {"lines of any length", "31\n",
         nop1F + " " + longText + "\n" + std::string(5000, ' ') + "[1F]\n" + longText,
         With("100.00", nop1F + " " + longText) + With("100.00", std::string(5000, ' ') + "[1F]") +
             Without(longText)},
        {"CR LF in the listing stays in the line", "31\n", nop1F + "\r\n",
         With("100.00", nop1F + "\r") + Without("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        RunResult r = Profile(dir, c.trace, c.listing);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("p"), c.profile);
    }
}

// ---------------------------------------------------------------------------
// Traces: which samples count. Each case gives the hits it expects; the
// listing names every address that a case mentions.

struct TraceCase {
    const char* name;
    std::string trace;
    Hits hits;
    long long skipped;    // values outside 0 to 65535
    long long stop = -1;  // the offset where reading stopped early, -1: none
};

// What standard error says of a trace: the line of the values skipped, then where reading
// stopped early.
std::string Warnings(long long skipped, long long stop) {
    std::string w = Warning(skipped);
    if (stop >= 0) {
        w += "Warning: reading stopped at byte " + std::to_string(stop) +
             " of the trace, at an item that is not a decimal integer\n";
    }
    return w;
}

const unsigned kListed[] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 31, 100, 65535};

std::string ListingOfAll() {
    std::string s;
    for (unsigned a : kListed) s += WordLine(a, "NOP") + "\n";
    return s;
}

std::string ProfileOfAll(const Hits& hits) {
    const std::uint64_t total = Total(hits);
    std::string s;
    for (unsigned a : kListed) {
        auto it = hits.find(a);
        s += Prefix(it == hits.end() ? 0 : it->second, total) + WordLine(a, "NOP") + "\n";
    }
    return s + Without("");
}

TEST(ProfTrace, Cases) {
    const TraceCase cases[] = {
        {"one value per line", "1\n2\n2\n", {{1, 1}, {2, 2}}, 0},
        {"one value without a line end", "7", {{7, 1}}, 0},
        {"CR LF line ends", "1\r\n2\r\n2\r\n", {{1, 1}, {2, 2}}, 0},
        {"tabs and blanks", "1\t2\t\t3 4  \t 5\n", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, 0},
        {"every kind of white space", "\v\f\r\t \n3\v\f4\r\r5", {{3, 1}, {4, 1}, {5, 1}}, 0},
        {"third item not a number", "1\n2\nx\n3\n3\n", {{1, 1}, {2, 1}}, 0, 4},
        {"first item not a number", "x\n1\n", {}, 0, 0},
        {"only white space", " \n\t\n", {}, 0},
        {"digits then letters: the number counts, the rest stops", "12abc 7\n", {{12, 1}}, 0, 2},
        {"no white space needed before a sign", "3+5-0+7", {{3, 1}, {5, 1}, {0, 1}, {7, 1}}, 0},
        {"signs", "+5 -0 +0 -00 +0031", {{5, 1}, {0, 3}, {31, 1}}, 0},
        {"+-5 is no number", "3 +-5 7", {{3, 1}}, 0, 2},
        {"a sign followed by white space is no number", "3 + 5", {{3, 1}}, 0, 2},
        {"a sign followed by a line end", "3 -\n5", {{3, 1}}, 0, 2},
        {"a lone sign at the end", "3 -", {{3, 1}}, 0, 2},
        {"0x is 0 and then no number", "0x10 5", {{0, 1}}, 0, 1},
        {"a decimal point stops", "3 4.5 6", {{3, 1}, {4, 1}}, 0, 3},
        {"a NUL byte stops", std::string("3\0 4", 4), {{3, 1}}, 0, 1},
        {"a byte above 127 stops", "3 \xA0 4", {{3, 1}}, 0, 2},
        {"leading zeros", "00000000000000000000000000065535 0000", {{65535, 1}, {0, 1}}, 0},
        {"outside 0 to 65535 is skipped and not counted",
         "1 -1 65536 65535 99999 -65535 2147483648 -2147483649 "
         "99999999999999999999999999999999 1",
         {{1, 2}, {65535, 1}},
         7},
        {"only values outside: no shares", "-1 70000", {}, 2},
        {"only values before the bad item are reported", "-1 -2 70000 x -3 5", {}, 3, 12},
        {"counts after an outside value go on", "-7 1 -7 1", {{1, 2}}, 2},
        // Stopping early is said; ending in white space is no stop.
        {"a hex trace read as decimal",
         "0010 0011 000a\n0012\n",
         {{10, 1}, {11, 1}, {0, 1}},
         0,
         13},
        {"a junk tail", "1\n2\n3\n-- end of run --\n", {{1, 1}, {2, 1}, {3, 1}}, 0, 6},
        {"a sign alone at the end after an outside value", "5 70000 +", {{5, 1}}, 1, 8},
        {"a trace ending in white space", "1\n2\n \t\r\n\n", {{1, 1}, {2, 1}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Trailing white space changes nothing; with enough of it the trace
        // is long enough to be read a window of many bytes at a time.
        for (const std::string& trace : {c.trace, c.trace + std::string(100, ' ')}) {
            ScratchDir dir;
            RunResult r = Profile(dir, trace, ListingOfAll());
            EXPECT_EQ(r.err, Warnings(c.skipped, c.stop));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(dir.read("p"), ProfileOfAll(c.hits));
        }
    }
}

TEST(ProfTrace, StandardInputAndPipe) {
    ScratchDir dir;
    dir.write("s", ListingOfAll());
    const std::string trace = "5\n5\n3\n-1\n";
    RunResult r = RunProf(dir, {"/dev/stdin", "s", "p"}, &trace);
    EXPECT_EQ(r.err, Warning(1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("p"), ProfileOfAll({{5, 2}, {3, 1}}));
}

// ---------------------------------------------------------------------------
// Large traces, read in blocks and counted in parallel chunks. Whatever the
// number of threads, and also when streamed through a pipe, the result is
// that of reading the trace from its start.

// While it lives, the calling thread (and every program it starts) may run
// on the first n of the cores it had (0: on all of them); ok() is false if
// it had fewer.
class Cores {
public:
    explicit Cores(int n) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        ok_ = CPU_COUNT(&saved_) >= n;
        if (n == 0) return;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int c = 0; c < CPU_SETSIZE && n > 0; ++c) {
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &some);
                --n;
            }
        }
        if (ok_) sched_setaffinity(0, sizeof some, &some);
    }
    ~Cores() { sched_setaffinity(0, sizeof saved_, &saved_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_;
};

struct BigTrace {
    std::string text;
    Hits hits;  // of the values before the bad item
    long long skipped = 0;
    long long stop = -1;  // the bad item's offset
};

// A trace of exactly size bytes, mostly white space and leading zeros
// around a few thousand samples, so that a single sample counted wrongly
// changes the shares shown. Across every multiple of 64 KiB (where the
// blocks of any power-of-two size from 64 KiB up end) stands an item, cut at
// a different place each time, signs and values outside the table included.
// Across every twelfth of the file (where the chunks are cut for 2, 3, 4, 6
// or 12 threads) stands a run of zeros ending a number, or a run of white
// space, taking turns; zeros stand at the even twelfths (the middle among
// them) if zerosAtEven. Numbers with thousands of leading zeros stand
// everywhere else. If badAt >= 0, the first item that starts at or after
// that offset is not a number (a run of white space then gets a lone sign
// before it), and nothing after it counts.
BigTrace MakeBigTrace(std::size_t size, long badAt, bool zerosAtEven, unsigned seed) {
    std::mt19937 rng(seed);
    BigTrace t;
    bool stopped = false;
    auto count = [&](long value) {
        if (stopped) return;
        if (value < 0 || value > 65535)
            ++t.skipped;
        else
            ++t.hits[static_cast<unsigned>(value)];
    };
    const char* spaces[] = {" ", "\n", "\t", "\r\n", "\v", "\f", "\r", "  \n"};
    auto pad = [&](std::size_t to) {
        while (t.text.size() < to) t.text += spaces[rng() % 8];
        t.text.resize(to);  // the cut may fall between \r and \n
    };
    // A number and its value: signs, leading zeros, values outside.
    auto item = [&](std::string& text) -> long {
        const unsigned r = rng() % 100;
        const long value = r < 90 ? static_cast<long>(rng() % 100) : r < 93 ? 65535 : 70000;
        text = std::to_string(value);
        if (r % 10 == 1) text = "+" + text;
        if (r % 10 == 2) text = std::string(1 + rng() % 3000, '0') + text;
        if (r % 10 == 3 && value != 0) {
            text = "-" + text;
            return -value;
        }
        if (r % 10 == 4) {
            text = "-" + std::string(1 + rng() % 3, '0');
            return 0;
        }
        return value;
    };

    const std::size_t kStep = 64 << 10;
    for (std::size_t next = kStep; next < size; next += kStep) {
        std::string text;
        long value;
        std::size_t start;
        bool spaceRun = false;
        const std::size_t twelfth = next * 12 / size;
        if (twelfth != (next - kStep) * 12 / size) {
            // A run across this twelfth.
            const std::size_t at = size * twelfth / 12;
            start = std::max(t.text.size() + 1, at - 20000);
            const std::size_t length = at + 20000 - start;
            spaceRun = (twelfth % 2 == 0) != zerosAtEven;
            if (!spaceRun) {
                text = std::string(length - 2, '0') + "42";
                value = 42;
            } else {
                value = item(text);
                text = std::string(length, ' ') + text;
            }
        } else {
            value = item(text);
            start = next - 1 - rng() % text.size();
            if (start <= t.text.size()) continue;  // the run before reaches past here
            // A few items with gaps before it.
            for (int i = 0; i < 5; ++i) {
                std::string other;
                long v = item(other);
                std::size_t at = t.text.size() + rng() % 8000;
                if (at + other.size() + 1 >= start) break;
                pad(at);
                t.text += other + spaces[rng() % 8];
                count(v);
            }
        }
        pad(start);
        if (!stopped && badAt >= 0 && start >= static_cast<std::size_t>(badAt)) {
            const char* bad[] = {"+ 5", "x", "-+1", "4.5", "-\n"};
            t.stop = static_cast<long long>(t.text.size());
            if (spaceRun) {
                text = "-" + text.substr(0, text.find_first_not_of(' '));
            } else {
                text = bad[rng() % 5];
                if (text == "4.5") {
                    count(4);
                    ++t.stop;
                }
            }
            stopped = true;
        }
        t.text += text + spaces[rng() % 8];
        count(value);
    }
    pad(size);
    return t;
}

// A listing of the addresses a big trace uses, and its profile.
std::string ListingOf100() {
    std::string s;
    for (unsigned a = 0; a < 100; ++a) s += WordLine(a, "NOP") + "\n";
    return s + WordLine(65535, "RTN");
}

std::string ProfileOf100(const Hits& hits) {
    const std::uint64_t total = Total(hits);
    std::string s;
    for (unsigned a = 0; a < 100; ++a) {
        auto it = hits.find(a);
        s += Prefix(it == hits.end() ? 0 : it->second, total) + WordLine(a, "NOP") + "\n";
    }
    auto it = hits.find(65535);
    return s + Prefix(it == hits.end() ? 0 : it->second, total) + WordLine(65535, "RTN") + "\n";
}

TEST(ProfLargeTrace, ParallelEqualsSerial) {
    // Large enough to be split on any machine with two cores or more.
    const std::size_t kSize = 26u << 20;
    const struct {
        const char* name;
        long badAt;
        bool zerosAtEven;
    } cases[] = {
        {"no bad item", -1, true},
        {"bad item at 40 percent", static_cast<long>(kSize * 2 / 5), false},
        {"bad item at 90 percent", static_cast<long>(kSize * 9 / 10), true},
        {"a lone sign right before the middle", static_cast<long>(kSize / 2 - 20000), false},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BigTrace t = MakeBigTrace(kSize, c.badAt, c.zerosAtEven, seed++);
        ScratchDir dir;
        dir.write("t", t.text);
        dir.write("s", ListingOf100());
        const std::string expected = ProfileOf100(t.hits);

        // Split for 1, 2, 3, 4 and 6 threads, as far as there are cores, and
        // for all of them. The report (where reading stopped) is the same too.
        std::string report;
        for (int n : {1, 2, 3, 4, 6, 0}) {
            Cores cores(n);
            if (!cores.ok()) continue;
            SCOPED_TRACE(n == 0 ? "all cores" : std::to_string(n) + " cores");
            std::filesystem::remove(dir.file("p"));
            RunResult r = RunProf(dir, {"t", "s", "p"});
            EXPECT_EQ(r.err, Warnings(t.skipped, t.stop));
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(dir.read("p") == expected);
            r = RunProf(dir, {"--report", "r", "t", "s", "p2"});
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(dir.read("p2") == expected);
            if (report.empty()) report = dir.read("r");
            EXPECT_EQ(dir.read("r"), report);
        }
        EXPECT_EQ(report.find("the trace was read to its end") != std::string::npos, c.badAt < 0) << report;
        // veskprof stops reading at the bad item; the rest of the input
        // meets a closed pipe.
        signal(SIGPIPE, SIG_IGN);
        std::filesystem::remove(dir.file("p"));
        RunResult r = RunProf(dir, {"--report", "r", "/dev/stdin", "s", "p"}, &t.text);
        EXPECT_EQ(r.err, Warnings(t.skipped, t.stop));
        EXPECT_TRUE(dir.read("p") == expected) << "pipe";
        std::string piped = dir.read("r");
        piped.replace(piped.find("/dev/stdin"), 10, "t");
        EXPECT_EQ(piped, report) << "pipe";
    }
}

// ---------------------------------------------------------------------------
// A realistic program: a listing in the assembler's format, a trace of the
// program running, and shares worked out here.

struct ProgramLine {
    int address;  // -1: the line names no word
    std::string text;
};

TEST(ProfProgram, HandWrittenListing) {
    const std::string pad(50, ' ');
    const std::vector<ProgramLine> program = {
        {-1, "; sum.asm: adds a table of words"},
        {-1, "#DEFINE COUNT = 8"},
        {0, "JUMP PC + 0 [ start ]"},
        {-1, "start:"},
        {1, "R0 = 16" + std::string(43, ' ') + " ; table"},
        {2, "R1 = 0"},
        {3, "G0 = 0"},
        {-1, "loop:"},
        {4, "G1 = MEM(R0 + R1)"},
        {5, "G0 = G0 + G1"},
        {6, "R1++"},
        {7, "G1 = R1 - 8"},
        {8, "JUMPNZ PC + -5 [ loop ]"},
        {9, "LCALL PC = 13 [ done ]"},  // two words: 9 and 10
        {11, "RTN"},
        {-1, pad + " ; end of include"},
        {-1, "#SET ADDRESS = 13"},
        {-1, "done:"},
        {13, "MEM(PC+2 [ result ]) = G0"},
        {14, "RTN"},
        {-1, "result:"},
        {-1, "     [  10] .WORD    3 "},
        {-1, "     [  11] .WORD    -1  [COUNT]"},
    };
    std::string listing;
    for (const auto& line : program) {
        listing += (line.address >= 0 ? WordLine(line.address, line.text) : line.text) + "\n";
    }

    // The program runs: start-up, the loop eight times, the long call (its
    // second word is sampled too), the callee; then the host polls 0.
    std::vector<unsigned> trace = {0, 1, 2, 3};
    for (int i = 0; i < 8; ++i) trace.insert(trace.end(), {4, 5, 6, 7, 8, 8});
    trace.insert(trace.end(), {9, 10, 13, 14, 11});
    for (int i = 0; i < 37; ++i) trace.push_back(0);
    std::string text;
    Hits hits;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        text += std::to_string(trace[i]) + (i % 10 == 9 ? "\n" : " ");
        ++hits[trace[i]];
    }

    std::string expected;
    const std::uint64_t total = Total(hits);
    for (const auto& line : program) {
        std::string prefix = "         :  ";
        if (line.address >= 0) prefix = Prefix(hits[static_cast<unsigned>(line.address)], total);
        expected +=
            prefix + (line.address >= 0 ? WordLine(line.address, line.text) : line.text) + "\n";
    }
    expected += Without("");

    ScratchDir dir;
    dir.write("p", std::string(100000, '#'));  // an old profile is replaced
    RunResult r = Profile(dir, text, listing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("p"), expected);
}

// A listing that the assembler wrote, if the assembler works.
TEST(ProfProgram, AssemblerListing) {
    const std::string examples = std::string(SOURCE_DIR) + "/examples";
    if (access(VESKASM_PATH, X_OK) != 0 || !std::filesystem::exists(examples + "/decoder.asm")) {
        GTEST_SKIP() << "no assembler or no example";
    }
    ScratchDir dir;
    RunResult as = RunProgram(VESKASM_PATH, {"examples/decoder", dir.file("decoder")}, SOURCE_DIR);
    const std::string listing = dir.read("decoder.sym");
    if (as.status != 0 || listing.find("     [") == std::string::npos) {
        GTEST_SKIP() << "the assembler did not assemble the example: " << as.err;
    }

    // Every word line names its address after "     [", in a field of four.
    std::vector<std::string> lines;
    for (std::size_t from = 0;;) {
        std::size_t nl = listing.find('\n', from);
        lines.push_back(listing.substr(from, nl - from));
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    std::vector<int> addresses;
    for (const auto& line : lines) {
        int a = -1;
        if (line.rfind("     [", 0) == 0 && line.size() > 11 && line[10] == ']') {
            a = std::stoi(line.substr(6, 4), nullptr, 16);
        }
        addresses.push_back(a);
    }
    std::mt19937 rng(7);
    Hits hits;
    std::string trace;
    for (int i = 0; i < 50000; ++i) {
        unsigned a = rng() % 3 ? rng() % 64 : rng() % 256;
        ++hits[a];
        trace += std::to_string(a) + "\n";
    }
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expected +=
            (addresses[i] >= 0 ? Prefix(hits[static_cast<unsigned>(addresses[i])], Total(hits))
                               : "         :  ") +
            lines[i] + "\n";
    }
    dir.write("t", trace);
    RunResult r = RunProf(dir, {"t", "decoder.sym", "p"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("p"), expected);
}

// A listing larger than the reader's and the writer's buffers, with lines of
// all lengths, and shares of every size.
TEST(ProfProgram, LargeListing) {
    std::mt19937 rng(3);
    Hits hits;
    std::string trace;
    for (unsigned a = 0; a < 3000; ++a) {
        hits[a] = a % 7 == 0 ? 0 : rng() % 400;
        for (std::uint64_t i = 0; i < hits[a]; ++i) trace += std::to_string(a) + "\n";
    }
    std::string listing, expected;
    for (int i = 0; i < 60000; ++i) {
        unsigned a = rng() % 3100;
        std::string line = WordLine(a, std::string(rng() % 200, 'x'));
        if (i % 5 == 0) line = std::string(rng() % 80, ';');
        listing += line + "\n";
        expected +=
            (i % 5 == 0 ? "         :  " : Prefix(hits.count(a) ? hits[a] : 0, Total(hits))) +
            line + "\n";
    }
    expected += Without("");
    ScratchDir dir;
    RunResult r = Profile(dir, trace, listing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(dir.read("p") == expected);
}

}  // namespace
