// End-to-end tests of veskprof's options: the report, the counts and their
// merging, the source map, the lcov tracefile and the picture. Each output is
// read by the program that consumes it (lcov, genhtml, xmllint, rsvg-convert)
// where it is installed, and the report's figures are checked against ones
// this test works out from the trace and the listing on its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;

const std::string kProf = VESKPROF_PATH;
const std::string kSource = SOURCE_DIR;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Share(std::uint64_t hits, std::uint64_t total) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(hits) * 100.0 / static_cast<double>(total));
    return buf;
}

// ---------------------------------------------------------------------------
// What the test works out itself: a trace's counts, and the routines of a
// listing.

struct Expected {
    std::map<unsigned, std::uint64_t> hits;
    std::uint64_t total = 0, outside = 0;
};

// Counts a trace of plain values (optionally signed) and a final bad item.
Expected CountValues(const std::vector<long>& values) {
    Expected e;
    for (long v : values) {
        if (v < 0 || v > 65535) {
            ++e.outside;
        } else {
            ++e.hits[static_cast<unsigned>(v)];
            ++e.total;
        }
    }
    return e;
}

std::string TraceText(const std::vector<long>& values) {
    std::string t;
    for (std::size_t i = 0; i < values.size(); ++i) t += std::to_string(values[i]) + (i % 7 == 6 ? "\n" : " ");
    return t + "\n";
}

struct ExpectedRoutine {
    std::string name;
    std::uint64_t samples = 0;
    unsigned words = 0, executed = 0;
};

struct ListingFacts {
    std::vector<ExpectedRoutine> routines;  // in listing order, only those with words
    std::vector<unsigned> words;            // listed addresses
    std::vector<unsigned> data;             // of them, data words and table nodes (withMap)
    bool withMap = false;
};

// withMap: the source map tells data words and table nodes, which count
// apart from the code, and a label before them starts no routine (the
// listing shows them as .WORD, JUMPNODE and ENDNODE).
ListingFacts ReadListing(const std::string& listing, const Expected& e, bool withMap = false) {
    static const std::regex word(R"(^ *\[ *([0-9A-F]+)\].*)");
    static const std::regex label(R"(^([A-Za-z_][A-Za-z0-9_]*):( .*)?$)");
    static const std::regex notCode(R"(^ *\[ *[0-9A-F]+\] *(\.WORD|JUMPNODE|ENDNODE).*)");
    ListingFacts f;
    std::vector<bool> dropped;  // of f.routines: starts with data
    for (const std::string& line : Lines(listing)) {
        std::smatch m;
        if (std::regex_match(line, m, label)) {
            f.routines.push_back({m[1], 0, 0, 0});
            dropped.push_back(false);
        } else if (std::regex_match(line, m, word)) {
            if (!f.routines.empty() && f.routines.back().words == 0)
                dropped.back() = withMap && std::regex_match(line, notCode);
            const unsigned a = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
            if (f.routines.empty()) {
                f.routines.push_back({"(start)", 0, 0, 0});
                dropped.push_back(withMap && std::regex_match(line, notCode));
            }
            auto it = e.hits.find(a);
            const std::uint64_t h = it == e.hits.end() ? 0 : it->second;
            const bool data = withMap && std::regex_match(line, notCode);
            f.routines.back().samples += h;
            if (!data) {
                ++f.routines.back().words;
                f.routines.back().executed += h > 0;
            } else {
                f.data.push_back(a);
            }
            f.words.push_back(a);
        }
    }
    std::vector<ExpectedRoutine> kept;
    for (std::size_t i = 0; i < f.routines.size(); ++i)
        if (f.routines[i].words > 0 && !dropped[i]) kept.push_back(f.routines[i]);
    f.routines = kept;
    f.withMap = withMap;
    return f;
}

// ---------------------------------------------------------------------------
// Reading the report.

// The first number on the row of the report that starts with label.
std::string Figure(const std::string& report, const std::string& label) {
    for (const std::string& line : Lines(report)) {
        if (line.rfind("  " + label + " ", 0) != 0) continue;
        std::istringstream in(line.substr(label.size() + 2));
        std::string v;
        in >> v;
        return v;
    }
    return "(no row \"" + label + "\")";
}

// The percentage on that row.
std::string Percent(const std::string& report, const std::string& label) {
    for (const std::string& line : Lines(report)) {
        if (line.rfind("  " + label + " ", 0) != 0) continue;
        std::istringstream in(line.substr(label.size() + 2));
        std::string v, p;
        in >> v >> p;
        return p;
    }
    return "";
}

struct ReportedRoutine {
    std::string share, name;
    std::uint64_t samples = 0;
    unsigned words = 0, executed = 0;
};

std::vector<ReportedRoutine> Routines(const std::string& report) {
    std::vector<ReportedRoutine> rs;
    bool in = false;
    for (const std::string& line : Lines(report)) {
        if (line == "Routines by samples") {
            in = true;
            continue;
        }
        if (!in) continue;
        if (line.empty()) break;
        if (line.find("samples") != std::string::npos && line.find("routine") != std::string::npos) continue;
        std::istringstream s(line);
        ReportedRoutine r;
        std::string percent;
        s >> r.share >> percent >> r.samples >> r.words >> r.executed >> r.name;
        rs.push_back(r);
    }
    return rs;
}

void ExpectReportFits(const std::string& report, const Expected& e, const ListingFacts& f) {
    EXPECT_EQ(Figure(report, "samples read"), std::to_string(e.total));
    std::uint64_t onListed = 0, executed = 0;
    for (unsigned a : f.words) {
        auto it = e.hits.find(a);
        if (it != e.hits.end()) {
            onListed += it->second;
            ++executed;
        }
    }
    EXPECT_EQ(Figure(report, "on listed words"), std::to_string(onListed));
    EXPECT_EQ(Figure(report, "on addresses the listing lacks"), std::to_string(e.total - onListed));
    EXPECT_EQ(Figure(report, "values outside 0 to 65535"), std::to_string(e.outside));
    // With the map, data words and table nodes count apart from the code.
    std::uint64_t dataExecuted = 0;
    for (unsigned a : f.data) dataExecuted += e.hits.count(a);
    const std::uint64_t code = f.words.size() - f.data.size(),
                        codeExecuted = executed - dataExecuted;
    const std::string words = f.withMap ? "code words" : "words";
    EXPECT_EQ(Figure(report, words + " listed"), std::to_string(code));
    EXPECT_EQ(Figure(report, words + " executed"), std::to_string(codeExecuted));
    if (f.withMap) {
        EXPECT_EQ(Figure(report, "data words listed"), std::to_string(f.data.size()));
        EXPECT_EQ(Figure(report, "data words executed"), std::to_string(dataExecuted));
        EXPECT_EQ(report.find("  words listed"), std::string::npos) << report;
    }
    if (e.total > 0) {
        EXPECT_EQ(Percent(report, "on listed words"), Share(onListed, e.total));
        EXPECT_EQ(Percent(report, words + " executed"), Share(codeExecuted, code));
    }

    // The routines, by samples (ties in listing order), with their figures.
    std::vector<ExpectedRoutine> want = f.routines;
    std::stable_sort(want.begin(), want.end(),
                     [](const ExpectedRoutine& a, const ExpectedRoutine& b) { return a.samples > b.samples; });
    const std::vector<ReportedRoutine> got = Routines(report);
    ASSERT_EQ(got.size(), want.size()) << report;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].samples, want[i].samples);
        EXPECT_EQ(got[i].words, want[i].words);
        EXPECT_EQ(got[i].executed, want[i].executed);
        if (e.total > 0) {
            EXPECT_EQ(got[i].share, Share(want[i].samples, e.total));
        }
    }
    std::uint64_t run = 0;
    for (const auto& r : want) run += r.samples > 0;
    EXPECT_EQ(Figure(report, "routines"), std::to_string(want.size()));
    EXPECT_EQ(Figure(report, "routines executed"), std::to_string(run));
}

// ---------------------------------------------------------------------------
// The example program, assembled, and a trace of it.

class ExampleRun : public ::testing::Test {
protected:
    // The example assembled with its source map.
    void SetUp() override {
        RunResult as =
            RunProgram(VESKASM_PATH, {"--map", map, "examples/decoder", dir.file("decoder")}, kSource);
        ASSERT_EQ(as.status, 0) << as.err;
        listing = dir.read("decoder.sym");
    }

    // A trace over the program's words, the gap before the table, the second
    // word of the long call at 12, some values outside 0 to 65535, and, if
    // tail, an item that is no number after them.
    std::vector<long> MakeTrace(unsigned seed, std::size_t n) {
        std::mt19937 rng(seed);
        const long pool[] = {0, 1, 2, 3, 4, 5, 12, 13, 0x11, 0x12, 0x13, 0x14, 0x34, 0x35, 0x39,
                             0x3A, 0x3B, 0x44, 0x45, 0x51, 0x59, 0x5A, 0x62, 0x68, 0x70, 0x72, 70000, -3};
        std::vector<long> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(pool[rng() % std::size(pool)]);
        return v;
    }

    // Runs veskprof from the source root, where the map's file names lie.
    RunResult Prof(const std::vector<std::string>& options, const std::string& trace,
                   const std::string& profile = "p") {
        std::vector<std::string> args;
        for (const std::string& o : options) args.push_back(o);
        args.push_back(dir.file(trace));
        args.push_back(dir.file("decoder.sym"));
        args.push_back(dir.file(profile));
        return RunProgram(kProf, args, kSource);
    }

    ScratchDir dir;
    const std::string map = dir.file("decoder.map");
    std::string listing;
};

// The example's maps of each version (the fixtures of the map reader, all of
// this listing) give the same report, counts, lcov tracefile and picture,
// byte for byte; so does the map the assembler writes now, but for the
// directory the lcov tracefile names.
TEST_F(ExampleRun, MapsOfEveryVersionGiveTheSameOutputs) {
    std::string trace;
    for (long v : MakeTrace(3, 5000)) trace += std::to_string(v) + "\n";
    dir.write("t", trace);
    const std::string fixtures = kSource + "/tests/map/fixtures/";
    std::vector<std::string> outputs;
    for (const std::string& m : {fixtures + "decoder-v2.map", fixtures + "decoder-v3.map", map}) {
        SCOPED_TRACE(m);
        dir.write("m.map", ReadFile(m));  // one name for the report to give
        const RunResult r = Prof({"--map", dir.file("m.map"), "--report", dir.file("r"), "--counts",
                                  dir.file("c"), "--lcov", dir.file("i"), "--svg", dir.file("s")},
                                 "t");
        ASSERT_EQ(r.status, 0) << r.err;
        std::string info = dir.read("i");
        if (m == map) {
            const std::string here = fs::canonical(kSource).string();
            for (std::size_t at; (at = info.find("SF:" + here)) != std::string::npos;)
                info.replace(at + 3, here.size(), "/home/me/vesk");
        }
        outputs.push_back(dir.read("p") + dir.read("r") + dir.read("c") + info + dir.read("s"));
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
}

// The report of the example: every figure against the test's own.
TEST_F(ExampleRun, ReportFigures) {
    const std::vector<long> values = MakeTrace(1, 20000);
    dir.write("t", TraceText(values) + "ab\xff" "cd 5 6\n");
    RunResult r = Prof({"--report", dir.file("r"), "--map", map}, "t");
    ASSERT_EQ(r.status, 0) << r.err;
    const Expected e = CountValues(values);
    const std::string text = TraceText(values);
    EXPECT_EQ(r.err,
              "Warning: " + std::to_string(e.outside) +
                  " trace values outside 0 to 65535 ignored\nWarning: reading stopped at byte " +
                  std::to_string(text.size()) +
                  " of the trace, at an item that is not a decimal integer\n");
    const std::string report = dir.read("r");
    ExpectReportFits(report, e, ReadListing(listing, e, true));
    EXPECT_NE(report.find("reading stopped at byte " + std::to_string(text.size()) +
                          " of the trace, at the item \"ab\\xFFcd\""),
              std::string::npos)
        << report;
    // The hottest words name their source line.
    EXPECT_NE(report.find("  (examples/decoder.asm:"), std::string::npos) << report;
    // The profile is the one the run without options writes.
    RunResult plain = Prof({}, "t", "plain");
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(dir.read("p") == dir.read("plain"));
}

// Traces of every kind show in the totals: one read to its end, one that
// stops early, one with values outside, one with samples outside the program.
TEST_F(ExampleRun, TotalsOfEveryKindOfTrace) {
    struct Case {
        const char* name;
        std::string trace;
        Expected want;
        std::string stop;  // "" when read to its end
    };
    auto e = [](std::vector<long> v) { return CountValues(v); };
    const Case cases[] = {
        {"read to its end", "0 1 2 3\n", e({0, 1, 2, 3}), ""},
        {"stops early", "0 1 2\n3 x4 5 6\n", e({0, 1, 2, 3}), "byte 8 of the trace, at the item \"x4\""},
        {"stops at a lone sign", "0 1 -", e({0, 1}), "byte 4 of the trace, at the item \"-\""},
        {"stops at a sign before a blank", "0 1 + 2", e({0, 1}), "byte 4 of the trace, at the item \"+\""},
        {"values outside", "0 -1 70000 1 99999999999999999999 2\n", e({0, -1, 70000, 1, -1, 2}), ""},
        {"samples outside the program", "0 13 98 99 4096 65535 1\n", e({0, 13, 98, 99, 4096, 65535, 1}), ""},
        {"empty", "", e({}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("t", c.trace);
        RunResult r = Prof({"--report", dir.file("r")}, "t");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string report = dir.read("r");
        ExpectReportFits(report, c.want, ReadListing(listing, c.want));
        if (c.stop.empty()) {
            EXPECT_NE(report.find("the trace was read to its end"), std::string::npos) << report;
        } else {
            EXPECT_NE(report.find("reading stopped at " + c.stop + ", which is not a decimal integer"),
                      std::string::npos)
                << report;
        }
    }
}

// A generated program and a large trace, counted on several threads: the
// report's figures still fit, and the stop is found in the chunk that has it.
TEST(ProfReport, GeneratedProgramAndTrace) {
    ScratchDir dir;
    std::mt19937 rng(11);
    std::string listing;
    unsigned address = 0;
    for (int r = 0; r < 60; ++r) {
        listing += "r" + std::to_string(r) + ":\n";
        const unsigned words = 1 + rng() % 40;
        for (unsigned w = 0; w < words; ++w) {
            char line[64];
            std::snprintf(line, sizeof line, "     [%4X]          NOP", address++);
            listing += line;
            listing += w % 5 == 0 ? std::string(26, ' ') + " ; a comment\n" : "\n";
        }
        if (r % 9 == 0) address += 3;  // words that no line lists
    }
    std::vector<long> values;
    std::string trace;
    for (int i = 0; i < 3000000; ++i) {
        long v = static_cast<long>(rng() % (address + 10));
        if (rng() % 500 == 0) v = 65536 + static_cast<long>(rng() % 1000);
        values.push_back(v);
        trace += std::to_string(v) + "\n";
    }
    const std::size_t stopAt = trace.size();
    trace += "stop " + std::string(1 << 22, '7') + "\n";
    dir.write("t", trace);
    dir.write("s", listing);
    RunResult r = RunProgram(kProf, {"--report", "r", "t", "s", "p"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Expected e = CountValues(values);
    const std::string report = dir.read("r");
    ExpectReportFits(report, e, ReadListing(listing, e));
    EXPECT_NE(report.find("reading stopped at byte " + std::to_string(stopAt) + " of the trace, at the item \"stop\""),
              std::string::npos);
}

// A local label (".loop:") lies inside its routine: the routine keeps its
// loop's words and samples.
TEST(ProfReport, LocalLabelsStartNoRoutine) {
    ScratchDir dir;
    dir.write("s",
              "main:\n"
              "     [   0]          R0 = 3\n"
              ".loop:\n"
              "     [   1]          R0--\n"
              "     [   2]          JUMPNZ PC + -2 [ .loop ]\n"
              "other:\n"
              "     [   3]          RTN\n");
    dir.write("t", "0\n1\n2\n1\n2\n3\n");
    RunResult r = RunProgram(kProf, {"--report", "r", "t", "s", "p"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ReportedRoutine> rs = Routines(dir.read("r"));
    ASSERT_EQ(rs.size(), 2u) << dir.read("r");
    EXPECT_EQ(rs[0].name, "main");
    EXPECT_EQ(rs[0].words, 3u);
    EXPECT_EQ(rs[0].samples, 5u);
    EXPECT_EQ(rs[1].name, "other");
}

// ---------------------------------------------------------------------------
// Counts: written, added, merged.

// The counts of several traces added to one run give the profile of all
// traces concatenated, byte for byte; so do counts of counts.
TEST_F(ExampleRun, AddedCountsGiveTheProfileOfTheConcatenatedTraces) {
    const std::vector<long> a = MakeTrace(2, 5000), b = MakeTrace(3, 7000), c = MakeTrace(4, 100);
    dir.write("a", TraceText(a));
    dir.write("b", TraceText(b));
    dir.write("c", TraceText(c));
    dir.write("abc", TraceText(a) + TraceText(b) + TraceText(c));
    ASSERT_EQ(Prof({"--counts", dir.file("a.counts")}, "a").status, 0);
    ASSERT_EQ(Prof({"--counts", dir.file("b.counts")}, "b").status, 0);
    RunResult merged = Prof({"--add-counts", dir.file("a.counts"), "--add-counts", dir.file("b.counts"),
                             "--counts", dir.file("abc.counts"), "--report", dir.file("r")},
                            "c", "merged");
    ASSERT_EQ(merged.status, 0) << merged.err;
    RunResult whole = Prof({"--counts", dir.file("whole.counts")}, "abc", "whole");
    ASSERT_EQ(whole.status, 0);
    EXPECT_TRUE(dir.read("merged") == dir.read("whole"));
    EXPECT_EQ(merged.err, whole.err);  // the warning counts the values of all runs
    EXPECT_EQ(dir.read("abc.counts"), dir.read("whole.counts"));
    const Expected e = CountValues([&] {
        std::vector<long> all = a;
        all.insert(all.end(), b.begin(), b.end());
        all.insert(all.end(), c.begin(), c.end());
        return all;
    }());
    ExpectReportFits(dir.read("r"), e, ReadListing(listing, e));
    EXPECT_EQ(Figure(dir.read("r"), "from the trace"), std::to_string(CountValues(c).total));

    // The counts file as documented: a header with the totals, then
    // ascending addresses with their counts.
    const std::vector<std::string> lines = Lines(dir.read("abc.counts"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "vesk-counts 1 samples " + std::to_string(e.total) + " outside " + std::to_string(e.outside));
    std::size_t i = 1;
    for (const auto& [address, n] : e.hits) {
        ASSERT_LT(i, lines.size());
        EXPECT_EQ(lines[i++], std::to_string(address) + " " + std::to_string(n));
    }
    EXPECT_EQ(i, lines.size());

    // An empty trace and added counts: the profile of the counted trace.
    dir.write("empty", "");
    ASSERT_EQ(Prof({"--add-counts", dir.file("a.counts")}, "empty", "again").status, 0);
    ASSERT_EQ(Prof({}, "a", "once").status, 0);
    EXPECT_TRUE(dir.read("again") == dir.read("once"));
}

TEST(ProfCounts, FaultyCountsFiles) {
    const struct {
        const char* name;
        std::string counts;
        std::string err;
    } cases[] = {
        {"not counts", "0 1\n", "veskprof: c:1: not a counts file (it must begin with \"vesk-counts 1\")\n"},
        {"empty", "", "veskprof: c:1: empty file, not a counts file\n"},
        {"another version", "vesk-counts 3 samples 0 outside 0\n",
         "veskprof: c:1: counts version \"3\" is not supported (this reader reads versions 1 and 2)\n"},
        {"bad header", "vesk-counts 1 samples 1\n1 1\n",
         "veskprof: c:1: bad header (vesk-counts 1 samples TOTAL outside OUTSIDE)\n"},
        {"wrong total", "vesk-counts 1 samples 3 outside 0\n1 1\n2 1\n",
         "veskprof: c:1: the counts add up to 2, not to the 3 samples of the header\n"},
        {"out of order", "vesk-counts 1 samples 2 outside 0\n2 1\n1 1\n", "veskprof: c:3: addresses out of order\n"},
        {"address outside", "vesk-counts 1 samples 1 outside 0\n65536 1\n",
         "veskprof: c:2: address 65536 outside 0 to 65535\n"},
        {"a zero count", "vesk-counts 1 samples 0 outside 0\n5 0\n",
         "veskprof: c:2: a count of 0 (only counted addresses are listed)\n"},
        {"bad line", "vesk-counts 1 samples 1 outside 0\n5  1\n", "veskprof: c:2: bad line (ADDRESS COUNT)\n"},
        {"negative", "vesk-counts 1 samples 1 outside 0\n-5 1\n", "veskprof: c:2: bad line (ADDRESS COUNT)\n"},
        {"cut short", "vesk-counts 1 samples 1 outside 0\n5 1",
         "veskprof: c:2: the last line has no line feed (cut short)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("t", "5\n");
        dir.write("s", "     [   5]          NOP\n");
        dir.write("c", c.counts);
        RunResult r = RunProgram(kProf, {"--add-counts", "c", "--report", "r", "t", "s", "p"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(dir.exists("p"));
        EXPECT_FALSE(dir.exists("r"));
    }
}

// ---------------------------------------------------------------------------
// The lcov tracefile, read by lcov and genhtml.

// lcov's summary: "lines......: 17.9% (19 of 106 lines)" -> {19, 106}.
std::pair<std::string, std::string> LcovFigures(const std::string& summary, const std::string& what) {
    std::smatch m;
    const std::regex re(what + R"(\.*: [0-9.]+% \(([0-9]+) of ([0-9]+) )");
    if (!std::regex_search(summary, m, re)) return {"?", "?"};
    return {m[1], m[2]};
}

TEST_F(ExampleRun, LcovTracefileReadByLcovAndGenhtml) {
    REQUIRE_TOOL("lcov");
    REQUIRE_TOOL("genhtml");
    dir.write("t", TraceText(MakeTrace(5, 4000)));
    RunResult r = Prof({"--map", map, "--lcov", dir.file("run.info"), "--report", dir.file("r")}, "t");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = dir.read("r");

    RunResult summary = Sh("lcov --summary run.info", dir.path());
    ASSERT_EQ(summary.status, 0) << summary.err;
    const std::string all = summary.out + summary.err;
    const auto lines = LcovFigures(all, "lines");
    const auto functions = LcovFigures(all, "functions");
    EXPECT_EQ(lines.first, Figure(report, "source lines executed")) << all;
    EXPECT_EQ(lines.second, Figure(report, "source lines")) << all;
    EXPECT_EQ(functions.first, Figure(report, "routines executed")) << all;
    EXPECT_EQ(functions.second, Figure(report, "routines")) << all;

    // Absolute paths of the sources, which genhtml reads to annotate them.
    const std::string info = dir.read("run.info");
    EXPECT_NE(info.find("SF:" + (fs::path(kSource) / "examples/decoder.asm").string() + "\n"), std::string::npos);
    EXPECT_NE(info.find("SF:" + (fs::path(kSource) / "examples/bits.asm").string() + "\n"), std::string::npos);
    // The #SET ADDRESS at line 131 of the example wrote fill words, the
    // table's nodes (134 on) and the .WORD lines (82 to 87) are data: none
    // of them is a line of code in the tracefile; the long call at 42 is.
    for (const char* line : {"DA:131,", "DA:134,", "DA:135,", "DA:82,", "DA:83,", "DA:87,"})
        EXPECT_EQ(info.find(line), std::string::npos) << line;
    EXPECT_NE(info.find("DA:42,"), std::string::npos);
    // Nor does a label before them start a routine.
    EXPECT_EQ(info.find("FN:132,codes\n"), std::string::npos);
    EXPECT_EQ(info.find(",blocks\n"), std::string::npos);
    // The map says where the assembler ran: veskprof run elsewhere writes
    // the same paths.
    RunResult elsewhere = RunProgram(
        kProf, {"--map", map, "--lcov", "here.info", dir.file("t"), dir.file("decoder.sym"), "p2"},
        dir.path());
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(dir.read("here.info"), info);
    RunResult html = Sh("genhtml --quiet -o html run.info", dir.path());
    EXPECT_EQ(html.status, 0) << html.err;
    EXPECT_EQ(html.err, "") << "genhtml warned";
    EXPECT_TRUE(dir.exists("html/index.html"));
    const std::string page = dir.read("html/examples/decoder.asm.gcov.html");
    EXPECT_NE(page.find("JUMPNZ store"), std::string::npos) << "the annotated source is missing";
}

// lcov's own merge of two runs' tracefiles equals the tracefile of one run
// whose counts add the other's.
TEST_F(ExampleRun, LcovMergeEqualsAddedCounts) {
    REQUIRE_TOOL("lcov");
    dir.write("t1", TraceText(MakeTrace(6, 3000)));
    dir.write("t2", TraceText(MakeTrace(7, 500)));
    ASSERT_EQ(Prof({"--map", map, "--lcov", dir.file("1.info"), "--counts", dir.file("1.counts")}, "t1").status, 0);
    ASSERT_EQ(Prof({"--map", map, "--lcov", dir.file("2.info")}, "t2").status, 0);
    ASSERT_EQ(Prof({"--map", map, "--add-counts", dir.file("1.counts"), "--lcov", dir.file("12.info")}, "t2")
                  .status,
              0);
    RunResult a = Sh("lcov --quiet -a 1.info -a 2.info -o sum.info && lcov --quiet -a 12.info -o one.info", dir.path());
    ASSERT_EQ(a.status, 0) << a.err;
    // lcov writes the records of a file in an order of its own: compared
    // record by record, each record's lines sorted.
    auto records = [](const std::string& info) {
        std::vector<std::vector<std::string>> rs(1);
        for (const std::string& line : Lines(info)) {
            rs.back().push_back(line);
            if (line == "end_of_record") {
                std::sort(rs.back().begin(), rs.back().end());
                rs.emplace_back();
            }
        }
        return rs;
    };
    EXPECT_GT(records(dir.read("sum.info")).size(), 2u);
    EXPECT_EQ(records(dir.read("sum.info")), records(dir.read("one.info")));
}

// ---------------------------------------------------------------------------
// The picture.

TEST_F(ExampleRun, SvgIsWellFormedAndRenders) {
    REQUIRE_TOOL("xmllint");
    REQUIRE_TOOL("rsvg-convert");
    dir.write("t", TraceText(MakeTrace(8, 3000)));
    RunResult r = Prof({"--svg", dir.file("p.svg")}, "t");
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult lint = Sh("xmllint --noout p.svg", dir.path());
    EXPECT_EQ(lint.status, 0) << lint.err;
    RunResult png = Sh("rsvg-convert -o p.png p.svg", dir.path());
    EXPECT_EQ(png.status, 0) << png.err;
    const std::string image = dir.read("p.png");
    ASSERT_GT(image.size(), 1000u);
    EXPECT_EQ(image.substr(1, 3), "PNG");
    // Labelled: the routines by name, the axis and the legend.
    const std::string svg = dir.read("p.svg");
    for (const char* text : {">decode<", ">reset<", "word address", "never executed", "Share of the samples"})
        EXPECT_NE(svg.find(text), std::string::npos) << text;
}

// Names that XML must escape, bytes that are no UTF-8 or no character, a
// listing without words: the picture stays well-formed.
TEST(ProfSvg, HostileNamesStayWellFormed) {
    REQUIRE_TOOL("xmllint");
    for (const std::string& listing :
         {std::string("a<&>\"'b:\n     [   0]          NOP <x> & \"y\"\nc\xff\xfe\x01:\n     [   1]          NOP\n"),
          // Routines whose names hold sequences of the shape of UTF-8 that
          // spell no character: overlong, a surrogate, past U+10FFFF.
          std::string("o\xE0\x80\x80v\xF0\x80\x80\x80:\n     [   0]          NOP\n"
                      "s\xED\xA0\x80:\n     [   1]          NOP\n"
                      "p\xF4\x90\x80\x80q\xF5\x80\x80\x80:\n     [   2]          NOP\n"),
          std::string("; no words\n")}) {
        ScratchDir dir;
        dir.write("t", "0 1 1\n");
        dir.write("s", listing);
        RunResult r = RunProgram(kProf, {"--svg", "p.svg", "--report", "r", "t", "s", "p"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        RunResult lint = Sh("xmllint --noout p.svg", dir.path());
        EXPECT_EQ(lint.status, 0) << lint.err;
    }
}

// ---------------------------------------------------------------------------
// Data apart from code: a program with words before its first label, a macro
// called in a loop, a repetition, code that never runs, data words and a
// table, assembled with its map.

class DataAndCode : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("prog.asm",
                  "; a loop around a macro call, data and a table\n"  // 1
                  "#MACRO BUMP x\n"
                  "\tG1 = G1 + x\n"  // 3: [2]
                  "\tG0 = G1\n"      // 4: [3]
                  "#ENDMACRO\n"
                  "\tR0 = 3\n"       // 6: [0], before the first label
                  "\tG1 = 0\n"       // 7: [1]
                  "loop:\tBUMP 2\n"  // 8
                  "\tR0--\n"         // 9: [4]
                  "\tJUMPNZ loop\n"  // 10: [5]
                  "#REPEAT 2\n"      // 11
                  "\tR3 = 1\n"       // 12: [6], [7]
                  "#ENDREPEAT\n"
                  "park:\tJUMP park\n"  // 14: [8]
                  "\tNOP\n"             // 15: [9], never run
                  "table:\t.WORD 5\n"   // 16: [A]
                  "\t.WORD 6\n"         // 17: [B]
                  "codes:\n"
                  "#HUFFTABLE\n"
                  "\tENDNODE (1, 0, 1)\n"  // 20: [C]
                  "\tENDNODE (1, 1, 1)\n"  // 21: [D]
        );
        RunResult as = RunProgram(VESKASM_PATH, {"--map", "prog.map", "prog"}, dir.path());
        ASSERT_EQ(as.status, 0) << as.err;
        // The loop runs three times, the repetition once, park five times.
        std::string trace = "0\n1\n";
        for (int i = 0; i < 3; ++i) trace += "2\n3\n4\n5\n";
        trace += "6\n7\n";
        for (int i = 0; i < 5; ++i) trace += "8\n";
        dir.write("t", trace);
        dir.write("astray", trace + "11\n");  // and a jump into the data
    }

    RunResult Prof(const std::vector<std::string>& options, const std::string& trace) {
        std::vector<std::string> args = options;
        for (const std::string& f : {trace, std::string("prog.sym"), std::string("p")})
            args.push_back(f);
        return RunProgram(kProf, args, dir.path());
    }

    // The strip's cells: address -> {fill, tooltip}.
    static std::map<unsigned, std::pair<std::string, std::string>> Cells(const std::string& svg) {
        static const std::regex cell(
            R"re(<rect [^>]*fill="(#[0-9a-f]{6})"><title>(([0-9A-F]{4})[^<]*)</title></rect>)re");
        std::map<unsigned, std::pair<std::string, std::string>> cells;
        for (std::sregex_iterator it(svg.begin(), svg.end(), cell), end; it != end; ++it)
            cells[static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16))] = {(*it)[1], (*it)[2]};
        return cells;
    }

    ScratchDir dir;
};

// The report's and the picture's coverage are the tracefile's, data words
// and table nodes are drawn and counted as data (data that ran as such), and
// the words before the first label are (start) in all of them.
TEST_F(DataAndCode, ReportPictureAndTracefileAgree) {
    REQUIRE_TOOL("lcov");
    REQUIRE_TOOL("xmllint");
    REQUIRE_TOOL("rsvg-convert");
    for (const std::string trace : {"t", "astray"}) {
        SCOPED_TRACE(trace);
        const bool astray = trace == "astray";
        RunResult r = Prof(
            {"--map", "prog.map", "--report", "r", "--svg", "p.svg", "--lcov", "p.info"}, trace);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string report = dir.read("r"), svg = dir.read("p.svg"),
                          info = dir.read("p.info");

        RunResult summary = Sh("lcov --summary p.info", dir.path());
        ASSERT_EQ(summary.status, 0) << summary.err;
        const auto lines = LcovFigures(summary.out + summary.err, "lines");
        const auto functions = LcovFigures(summary.out + summary.err, "functions");
        EXPECT_EQ(lines, std::make_pair(std::string("10"), std::string("11")));
        EXPECT_EQ(functions, std::make_pair(std::string("3"), std::string("3")));
        EXPECT_EQ(Figure(report, "source lines executed"), lines.first);
        EXPECT_EQ(Figure(report, "source lines"), lines.second);
        EXPECT_EQ(Figure(report, "routines executed"), functions.first);
        EXPECT_EQ(Figure(report, "routines"), functions.second);
        EXPECT_NE(svg.find(">" + lines.first + " of " + lines.second +
                           " source lines executed (90.9 %); " + functions.first + " of " +
                           functions.second + " routines executed; 4 data words" +
                           (astray ? ", of which 1 ran<" : "<")),
                  std::string::npos)
            << svg;

        // Code words only in the coverage; the data apart.
        EXPECT_EQ(Figure(report, "code words listed"), "10");
        EXPECT_EQ(Figure(report, "code words executed"), "9");
        EXPECT_EQ(Percent(report, "code words executed"), "90.00");
        EXPECT_EQ(Figure(report, "data words listed"), "4");
        EXPECT_EQ(Figure(report, "data words executed"), astray ? "1" : "0");
        EXPECT_EQ(report.find("  words executed"), std::string::npos);
        EXPECT_NE(svg.find("; 9 of 10 listed code words executed (90.0 %); "), std::string::npos);
        EXPECT_EQ(report.find("data that ran") != std::string::npos, astray) << report;
        if (astray) {
            EXPECT_NE(report.find("[   B]  .WORD    6  (prog.asm:17)  data that ran\n"),
                      std::string::npos);
        }

        // Every cell a tooltip; the data never drawn as never executed.
        const auto cells = Cells(svg);
        ASSERT_EQ(cells.size(), 14u) << svg;
        EXPECT_EQ(cells.at(5).second, "0005 JUMPNZ PC + -4 [ loop ]: 3 samples");
        EXPECT_EQ(cells.at(9), std::make_pair(std::string("#bbbbbb"),
                                              std::string("0009 NOP: 0 samples, never executed")));
        for (unsigned a : {0xAu, 0xBu, 0xCu, 0xDu}) {
            SCOPED_TRACE(a);
            const bool ran = astray && a == 0xB;
            EXPECT_EQ(cells.at(a).first, ran ? "#c51b8a" : "#a6d96a");
            EXPECT_NE(
                cells.at(a).second.find(ran ? " (data that ran): 1 sample" : " (data): 0 samples"),
                std::string::npos)
                << cells.at(a).second;
        }
        for (const auto& [a, c] : cells)
            if (a != 9) {
                EXPECT_EQ(c.second.find("never executed"), std::string::npos) << c.second;
            }
        EXPECT_NE(svg.find(">data: .WORD and table nodes (no code)<"), std::string::npos);
        EXPECT_NE(svg.find(">data that ran (marked below the strip)<"), std::string::npos);
        // The mark below the strip of data that ran.
        EXPECT_EQ(svg.find("height=\"5\" fill=\"#c51b8a\"") != std::string::npos, astray);

        // (start) everywhere.
        EXPECT_EQ(Routines(report).back().name, "(start)") << report;
        EXPECT_NE(info.find("FN:6,(start)\n"), std::string::npos) << info;
        EXPECT_NE(info.find("FNDA:2,(start)\n"), std::string::npos) << info;
        EXPECT_NE(svg.find(">(start)</text>"), std::string::npos);
        EXPECT_NE(svg.find("<title>(start): "), std::string::npos);

        EXPECT_EQ(Sh("xmllint --noout p.svg", dir.path()).status, 0);
        EXPECT_EQ(Sh("rsvg-convert -o p.png p.svg", dir.path()).status, 0);
    }

    // Without the map, the listing does not tell data from code: every word
    // counts as one that may run, as it always did.
    RunResult r = Prof({"--report", "r", "--svg", "p.svg"}, "t");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Figure(dir.read("r"), "words listed"), "14");
    EXPECT_EQ(Figure(dir.read("r"), "words executed"), "9");
    EXPECT_EQ(dir.read("r").find("data words"), std::string::npos);
    const auto rs = Routines(dir.read("r"));
    EXPECT_TRUE(std::any_of(rs.begin(), rs.end(),
                            [](const ReportedRoutine& x) { return x.name == "(start)"; }));
    const std::string svg = dir.read("p.svg");
    EXPECT_EQ(svg.find("data"), std::string::npos);
    EXPECT_EQ(Cells(svg).at(0xA).first, "#bbbbbb");
    EXPECT_NE(svg.find("; 9 of 14 listed words executed (64.3 %); "), std::string::npos);
}

// A line's count in the tracefile is the times it ran: the macro call in the
// loop has the loop's count (its two words' samples stay in the report), the
// repetition's line its one entry, its body's line both rounds; genhtml
// shows the counts.
TEST_F(DataAndCode, LcovCountsRunsOfLines) {
    REQUIRE_TOOL("genhtml");
    RunResult r = Prof({"--map", "prog.map", "--lcov", "p.info", "--report", "r"}, "t");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string da;
    for (const std::string& line : Lines(dir.read("p.info")))
        if (line.rfind("DA:", 0) == 0) da += line + " ";
    EXPECT_EQ(da,
              "DA:3,3 DA:4,3 DA:6,1 DA:7,1 DA:8,3 DA:9,3 DA:10,3 DA:11,1 DA:12,2 DA:14,5 DA:15,0 ");
    EXPECT_NE(dir.read("r").find("14       6         6  loop "), std::string::npos)
        << dir.read("r");
    RunResult html = Sh("genhtml --quiet -o html p.info", dir.path());
    ASSERT_EQ(html.status, 0) << html.err;
    EXPECT_EQ(html.err, "") << "genhtml warned";
    const std::string page =
        dir.read("html/" + fs::path(dir.path()).filename().string() + "/prog.asm.gcov.html");
    EXPECT_NE(page.find("<span class=\"lineCov\">          3 : loop:   BUMP 2</span>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<span class=\"lineCov\">          1 : #REPEAT 2</span>"),
              std::string::npos)
        << page;
}

// Expansions told apart: a call in a macro's body is entered once per
// expansion of that macro, a call in a repetition once per round, a
// repetition in a body once per expansion. Every word runs once here.
TEST(ProfLcov, EachExpansionIsEnteredOnce) {
    ScratchDir dir;
    dir.write("prog.asm",
              "#MACRO TWO\n"    // 1
              "\tNOP\n"         // 2
              "\tNOP\n"         // 3
              "#ENDMACRO\n"     // 4
              "#MACRO OUTER\n"  // 5
              "\tTWO\n"         // 6
              "#REPEAT 2\n"     // 7
              "\tR0 = 1\n"      // 8
              "#ENDREPEAT\n"    // 9
              "#ENDMACRO\n"     // 10
              "\tOUTER\n"       // 11
              "\tOUTER\n"       // 12
              "#REPEAT 3\n"     // 13
              "\tTWO\n"         // 14
              "#ENDREPEAT\n"    // 15
              "\tRTN\n");       // 16
    ASSERT_EQ(RunProgram(VESKASM_PATH, {"--map", "prog.map", "prog"}, dir.path()).status, 0);
    std::string trace;
    for (int a = 0; a < 15; ++a)
        trace += std::to_string(a) + "\n";  // 2 x (2 + 2) + 3 x 2 + 1 words
    dir.write("t", trace);
    RunResult r = RunProgram(kProf, {"--map", "prog.map", "--lcov", "p.info", "t", "prog.sym", "p"},
                             dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string da;
    for (const std::string& line : Lines(dir.read("p.info")))
        if (line.rfind("DA:", 0) == 0) da += line + " ";
    EXPECT_EQ(da, "DA:2,5 DA:3,5 DA:6,2 DA:7,2 DA:8,4 DA:11,1 DA:12,1 DA:13,1 DA:14,3 DA:16,1 ");
}

// ---------------------------------------------------------------------------
// The command line, and outputs that would be inputs.

TEST(ProfOptions, CommandLineFaults) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"a value missing at the end",
         {"t", "s", "p", "--report"},
         "USAGE: veskprof tracefile symfile outputfile\n"},
        {"an option without its value",
         {"--report"},
         "veskprof: option '--report' needs a file name\n"},
        {"an empty value",
         {"--counts=", "t", "s", "p"},
         "veskprof: option '--counts' needs a file name\n"},
        {"another option as the value",
         {"--report", "--svg", "x", "t", "s", "p"},
         "veskprof: option '--report' needs a file name\n"},
        {"twice",
         {"--svg", "a", "--svg=b", "t", "s", "p"},
         "veskprof: option '--svg' given twice\n"},
        {"lcov without map",
         {"--lcov", "l", "t", "s", "p"},
         "veskprof: --lcov needs --map (the source lines come from the map)\n"},
        {"options and two files",
         {"--report", "r", "t", "s"},
         "USAGE: veskprof [options] tracefile symfile outputfile\n"},
        {"a missing map",
         {"--map", "m", "--report", "r", "t", "s", "p"},
         "Could not open map file: m\n"},
        {"a missing counts file",
         {"--add-counts", "c", "t", "s", "p"},
         "Could not open counts file: c\n"},
        {"a faulty map",
         {"--map", "t", "--report", "r", "t", "s", "p"},
         "veskprof: t:1: not a source map (it must begin with \"vesk-map\", a tab and the "
         "version)\n"},
        {"two outputs of one name",
         {"--report", "r", "--counts", "r", "t", "s", "p"},
         "veskprof: two outputs are the same file: r\n"},
        {"the report is the profile",
         {"--report", "p", "t", "s", "p"},
         "veskprof: two outputs are the same file: p\n"},
        {"an unknown trace format", {"--trace-format", "octal", "t", "s", "p"},
         "veskprof: unknown trace format 'octal' (decimal, hex, u16le, u16be, u32le or vcd)\n"},
        {"a trace format without its value", {"--trace-format=", "t", "s", "p"},
         "veskprof: option '--trace-format' needs a value\n"},
        {"a trace format given twice", {"--trace-format", "hex", "--trace-format=hex", "t", "s", "p"},
         "veskprof: option '--trace-format' given twice\n"},
        {"vcd without a clock", {"--trace-format", "vcd", "--signal", "pc", "t", "s", "p"},
         "veskprof: --trace-format vcd needs --signal (the program counter) and --clock\n"},
        {"a signal without vcd", {"--trace-format", "hex", "--signal", "pc", "t", "s", "p"},
         "veskprof: --signal, --clock and --enable are for --trace-format vcd\n"},
        {"a clock whose value is an option", {"--trace-format", "vcd", "--signal", "pc", "--clock", "--enable", "e", "t", "s", "p"},
         "veskprof: option '--clock' needs a value\n"},
        {"two spellings of one new file",
         {"--report", "./p", "t", "s", "p"},
         "veskprof: two outputs are the same file: ./p\n"},
        {"two spellings of one new option file",
         {"--counts", "././r", "--report", "r", "t", "s", "p"},
         "veskprof: two outputs are the same file: ././r\n"},
        {"a report that cannot be created",
         {"--report", "none/r", "t", "s", "p"},
         "Could not open report file: none/r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("t", "1\n");
        dir.write("s", "     [   1]          NOP\n");
        RunResult r = RunProgram(kProf, c.args, dir.path());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        for (const char* f : {"p", "r", "l", "a", "b", "x"}) EXPECT_FALSE(dir.exists(f)) << f;
    }
}

// Several outputs may go to one device.
TEST(ProfOptions, OutputsToOneDevice) {
    ScratchDir dir;
    dir.write("t", "1\n");
    dir.write("s", "     [   1]          NOP\n");
    RunResult r = RunProgram(kProf, {"--report", "/dev/null", "--svg", "/dev/null", "--counts=/dev/stdout", "t", "s", "p"},
                             dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "vesk-counts 1 samples 1 outside 0\n1 1\n");
    EXPECT_EQ(dir.read("p"), "100.00 % :       [   1]          NOP\n         :  \n");
}

// An output that is an input, by name, through a link or another path, is
// refused before anything is created, and every file stays as it was.
TEST(ProfOptions, OutputThatIsAnInputIsRefused) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {"profile is the listing", {"t", "s", "s"}, "s"},
        {"profile is the trace", {"t", "s", "t"}, "t"},
        {"profile is the trace through a link", {"t", "s", "link-to-t"}, "link-to-t"},
        {"profile is the listing through another path", {"t", "s", "./sub/../s"}, "./sub/../s"},
        {"profile is a hard link of the trace", {"t", "s", "hard-t"}, "hard-t"},
        {"report is the listing", {"--report", "s", "t", "s", "p"}, "s"},
        {"counts is an added counts file", {"--add-counts", "c", "--counts", "c", "t", "s", "p"}, "c"},
        {"lcov is the map", {"--map", "m", "--lcov", "m", "t", "s", "p"}, "m"},
        {"svg is the trace", {"--svg", "link-to-t", "t", "s", "p"}, "link-to-t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string trace = "1\n", listing = "     [   1]          NOP\n", counts = "vesk-counts 1 samples 0 outside 0\n",
                          map = "vesk-map\t1\nfile\t0\tp.asm\t-1\t0\nstmt\t1\t1\t0\t1\t1\t1\t3\tNOP\n";
        dir.write("t", trace);
        dir.write("s", listing);
        dir.write("c", counts);
        dir.write("m", map);
        fs::create_directory(dir.file("sub"));
        fs::create_symlink("t", dir.file("link-to-t"));
        fs::create_hard_link(dir.file("t"), dir.file("hard-t"));
        RunResult r = RunProgram(kProf, c.args, dir.path());
        EXPECT_EQ(r.err, "Output file is also an input file: " + c.output + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(dir.read("t"), trace);
        EXPECT_EQ(dir.read("s"), listing);
        EXPECT_EQ(dir.read("c"), counts);
        EXPECT_EQ(dir.read("m"), map);
        EXPECT_FALSE(dir.exists("p"));
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().filename() != "sub";
        EXPECT_EQ(files, 6u) << "a file was created";
    }
}

// A map must fit the listing word for word: a map of another build is
// refused with the first place where they part, and nothing is written.
TEST(ProfMap, MapOfAnotherBuildIsRefused) {
    const std::string base = "        NOP\nloop:   R0--\n        JUMPNZ loop\n        RTN\n";
    const struct {
        const char* name;
        std::string listed;  // the source of the listing
        std::string mapped;  // the source of the map
        std::string err;     // "" when the map fits
    } cases[] = {
        {"the same build", base, base, ""},
        {"fill words where the address was set", base + "#SET ADDRESS = 8\n        NOP\n",
         base + "#SET ADDRESS = 8\n        NOP\n", ""},
        {"one more word of code at the end", base, base + "        NOP\n",
         "the map has a statement at address 4 that the listing does not list"},
        {"one more word of code in the middle", base,
         "        NOP\n        NOP\n" + base.substr(12),
         "the map has a statement at address 4 that the listing does not list"},
        {"one word in the map where the listing has two",
         "        NOP\n        LCALL far\nfar:    RTN\n",
         "        NOP\n        NOP\n        NOP\nfar:    RTN\n",
         "the map's statement at address 1 has 1 word, but the listing's next word is at address "
         "3"},
        {"fill words where the listing has code", base + "        NOP\n        NOP\n",
         base + "#SET ADDRESS = 5\n        NOP\n",
         "the map's statement at address 4 is fill words of #SET ADDRESS, where the listing lists "
         "a word"},
        {"code where the listing has fill words", base + "#SET ADDRESS = 6\n        NOP\n",
         base + "        NOP\n        NOP\n        NOP\n",
         "the map has a statement at address 4 that the listing does not list"},
        {"one word fewer in the map", base + "        NOP\n", base,
         "the listing lists a word at address 4 that the map has no statement for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("a.asm", c.listed);
        dir.write("b.asm", c.mapped);
        ASSERT_EQ(RunProgram(VESKASM_PATH, {"a"}, dir.path()).status, 0);
        ASSERT_EQ(RunProgram(VESKASM_PATH, {"--map", "b.map", "b"}, dir.path()).status, 0);
        dir.write("t", "0 1 2 3\n");
        RunResult r =
            RunProgram(kProf, {"--map", "b.map", "--report", "r", "t", "a.sym", "p"}, dir.path());
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "veskprof: the map b.map does not fit the listing a.sym: " + c.err + "\n");
        EXPECT_FALSE(dir.exists("p"));
        EXPECT_FALSE(dir.exists("r"));
    }
}

// A run that fails after the outputs were opened leaves every earlier
// output as it was, and no temporary file behind.
TEST_F(ExampleRun, FailedRunsLeaveEarlierOutputs) {
    const std::string earlier = "an earlier output\n";
    // A map of another program: the listing names words it lacks.
    dir.write("other.map", "vesk-map\t1\nfile\t0\tx.asm\t-1\t0\nstmt\t0\t1\t0\t1\t1\t1\t3\tNOP\n");
    dir.write("t", "0 1 2\n");
    for (const char* f : {"p", "r", "l"}) dir.write(f, earlier);
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string trace;
        std::string err;
    } cases[] = {
        {"the map does not fit", {"--map", dir.file("other.map"), "--lcov", dir.file("l"), "--report", dir.file("r")}, "t",
         "veskprof: the map " + dir.file("other.map") + " does not fit the listing " + dir.file("decoder.sym") +
             ": the listing lists a word at address 1 that the map has no statement for\n"},
        {"the trace cannot be read", {"--report", dir.file("r")}, "/proc/self/mem",
         "Could not read pc trace file: /proc/self/mem\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.push_back(c.trace[0] == '/' ? c.trace : dir.file(c.trace));
        args.push_back(dir.file("decoder.sym"));
        args.push_back(dir.file("p"));
        RunResult r = RunProgram(kProf, args, kSource);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        for (const char* f : {"p", "r", "l"}) EXPECT_EQ(dir.read(f), earlier) << f;
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
}

}  // namespace

namespace {

// The fenced blocks of a part of a manual page: info string and text.
std::vector<std::pair<std::string, std::string>> Blocks(const std::string& doc, const std::string& from,
                                                         const std::string& to) {
    std::vector<std::pair<std::string, std::string>> blocks;
    const std::size_t begin = doc.find(from);
    const std::size_t end = doc.find(to, begin);
    std::istringstream in(doc.substr(begin, end - begin));
    std::string line, info, text;
    bool open = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (open) blocks.emplace_back(info, text);
            open = !open;
            info = line.substr(3);
            text.clear();
            continue;
        }
        if (open) text += line + "\n";
    }
    return blocks;
}

// A map written in dir as the manual shows it, written in /home/me/prog.
std::string InHome(const ScratchDir& dir, std::string map) {
    const std::string written = "\ndir\t" + fs::canonical(dir.path()).string() + "\n";
    const std::size_t at = map.find(written);
    if (at != std::string::npos) map.replace(at, written.size(), "\ndir\t/home/me/prog\n");
    return map;
}

// The example of the manual's part on the profiler's further outputs is what
// the programs write.
TEST(ProfManual, FurtherOutputsExampleIsWhatTheProgramsWrite) {
    const std::string doc = ReadFile(kSource + "/docs/formats.md");
    const auto blocks = Blocks(doc, "## The profiler's further outputs", "### The picture");
    ASSERT_EQ(blocks.size(), 6u);
    ScratchDir dir;
    dir.write("prog.asm", blocks[0].second);
    ASSERT_EQ(RunProgram(VESKASM_PATH, {"--map", "prog.map", "prog"}, dir.path()).status, 0);
    EXPECT_EQ(InHome(dir, dir.read("prog.map")), blocks[2].second)
        << "the manual's map is not what veskasm writes";
    dir.write("prog.trace", "0\n1\n2\n1\n2\n1\n2\n3\n70000\n200\nend\n");
    std::string command = blocks[1].second;
    command.replace(command.find("veskprof"), 8, kProf);
    RunResult r = Sh(command, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Warning: 1 trace values outside 0 to 65535 ignored\n"
              "Warning: reading stopped at byte 26 of the trace, at an item that is not a decimal "
              "integer\n");
    EXPECT_EQ(dir.read("prog.report"), blocks[3].second);
    EXPECT_EQ(dir.read("prog.counts"), blocks[4].second);
    std::string info = blocks[5].second;
    info.replace(info.find("/home/me/prog"), 13, fs::canonical(dir.path()).string());
    EXPECT_EQ(dir.read("prog.info"), info);
}

// The source map section's example is what `veskasm --map` writes.
TEST(ProfManual, SourceMapExampleIsWhatTheAssemblerWrites) {
    const std::string doc = ReadFile(kSource + "/docs/formats.md");
    const auto blocks = Blocks(doc, "## The source map", "## The PC trace");
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_EQ(blocks[0].first, "asm");
    ASSERT_EQ(blocks[2].first, "map");
    ScratchDir dir;
    dir.write("prog.asm", blocks[0].second);
    ASSERT_EQ(RunProgram(VESKASM_PATH, {"--map", "prog.map", "prog"}, dir.path()).status, 0);
    EXPECT_EQ(InHome(dir, dir.read("prog.map")), blocks[2].second);
}

// The trace formats' examples are the profile section's samples: each gives
// its profile.
TEST(ProfManual, TraceFormatExamplesGiveTheExampleProfile) {
    const std::string doc = ReadFile(kSource + "/docs/formats.md");
    const auto formats = Blocks(doc, "### Trace formats", "## The profile");
    const auto example = Blocks(doc, "## The profile", "Things to know");
    ASSERT_EQ(formats.size(), 3u);
    ASSERT_EQ(example.size(), 4u);
    ASSERT_EQ(formats[0].first, "hextrace");
    ASSERT_EQ(formats[1].first, "vcd");
    ASSERT_EQ(example[3].first, "profile");
    ScratchDir dir;
    dir.write("prog.asm", example[0].second);
    ASSERT_EQ(RunProgram(VESKASM_PATH, {"prog"}, dir.path()).status, 0);
    dir.write("prog.hex", formats[0].second);
    RunResult r = RunProgram(kProf, {"--trace-format", "hex", "prog.hex", "prog.sym", "hex.prof"},
                             dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("hex.prof"), example[3].second);
    dir.write("prog.vcd", formats[1].second);
    std::vector<std::string> args;
    std::istringstream command(formats[2].second);
    for (std::string word; command >> word;) args.push_back(word);
    ASSERT_EQ(args.front(), "veskprof");
    args.erase(args.begin());
    r = RunProgram(kProf, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("prog.prof"), example[3].second);
}

// The trace formats as the program lists them (from its table of formats)
// are the ones its help and its manual page name, in that order.
TEST(ProfManual, HelpAndManualListTheTraceFormatsOfTheTable) {
    ScratchDir dir;
    const std::string err =
        RunProgram(kProf, {"--trace-format", "nosuch", "t", "s", "p"}, dir.path()).err;
    const std::string lead = "veskprof: unknown trace format 'nosuch' (";
    ASSERT_EQ(err.rfind(lead, 0), 0u) << err;
    const std::vector<std::string> formats =
        Choices(err.substr(lead.size(), err.size() - lead.size() - 2));
    EXPECT_EQ(formats.size(), 6u) << err;

    // The help's paragraph of --trace-format joined, without its notes.
    const std::string help = std::regex_replace(RunProgram(kProf, {"--help"}, dir.path()).out,
                                                std::regex("\n {4,}"), " ");
    const std::regex paragraph("--trace-format FORMAT +how the trace is written: ([^\n]*)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(help, m, paragraph));
    EXPECT_EQ(Choices(std::regex_replace(m[1].str(), std::regex(" \\([^)]*\\)"), "")), formats);

    // The manual: the names in bold of its paragraph on --trace-format.
    const std::string man = ReadFile(kSource + "/man/veskprof.1");
    const std::size_t from = man.find(".BI \\-\\-trace\\-format"), to = man.find("\n.TP", from);
    ASSERT_NE(from, std::string::npos);
    const std::string text = man.substr(from, to - from);
    std::vector<std::string> bold;
    const std::regex name("\n\\.BR? ([a-z0-9]+)(?= ,\n|\n)");
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
        bold.push_back((*it)[1].str());
    EXPECT_EQ(bold, formats);

    // The page's choice of formats.
    const std::string page = ReadFile(kSource + "/web/index.html");
    const std::size_t select = page.find("<select id=\"trace-format\"");
    ASSERT_NE(select, std::string::npos);
    const std::string options = page.substr(select, page.find("</select>", select) - select);
    std::vector<std::string> offered;
    const std::regex option("<option value=\"([^\"]*)\">");
    for (std::sregex_iterator it(options.begin(), options.end(), option), end; it != end; ++it)
        offered.push_back((*it)[1].str());
    EXPECT_EQ(offered, formats);
}

}  // namespace
