// veskdis --map: labels named as the assembler's source map names them, and
// the source still assembles back to the same image, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

const std::string kDis = VESKDIS_PATH;
const std::string kAsm = VESKASM_PATH;

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Hex4(long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04lX", v);
    return buf;
}

// The first label of the listing at each address: a label line stands before
// the statement whose address it takes, or before a "#SET ADDRESS = N".
std::map<long, std::string> ListingLabels(const std::string& listing, long size) {
    std::map<long, std::string> first;
    std::vector<std::string> pending;
    auto place = [&](long address) {
        for (const std::string& name : pending) first.emplace(address, name);
        pending.clear();
    };
    for (const std::string& line : Lines(listing)) {
        if (line.empty()) continue;
        size_t colon = line.find(':');
        if (line[0] != ' ' && line[0] != ';' && line[0] != '#' && colon != std::string::npos) {
            pending.push_back(line.substr(0, colon));
        } else if (line.rfind("#SET ADDRESS = ", 0) == 0) {
            place(std::stol(line.substr(15)));
        } else if (line[0] == ' ' && line.find('[') != std::string::npos &&
                   line.find_first_not_of(' ') == line.find('[')) {
            place(std::stol(line.substr(line.find('[') + 1), nullptr, 16));
        }
    }
    place(size);
    return first;
}

// The text with the blanks before each address comment taken as one: the
// comments stand in a column, after names of any length.
std::string Unpadded(const std::string& text) {
    static const std::regex padding(" +; ");
    return std::regex_replace(text, padding, " ; ");
}

// Every L_xxxx of text replaced by the name named gives for its address
// (unpadded).
std::string Renamed(const std::string& text, const std::map<long, std::string>& named) {
    static const std::regex label("L_([0-9A-F]{4,})");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), label), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        auto found = named.find(std::stol((*it)[1].str(), nullptr, 16));
        out += found == named.end() ? (*it)[0].str() : found->second;
        last = (*it)[0].second;
    }
    out.append(last, text.cend());
    return Unpadded(out);
}

// Disassembles dir/image.bin with and without the map (without it, with the
// options plainOptions), reassembles the one with the map and checks that the
// image comes back; returns both sources.
std::pair<std::string, std::string> WithAndWithout(const ScratchDir& dir, const std::string& map,
                                                   std::vector<std::string> plainOptions = {}) {
    plainOptions.insert(plainOptions.end(), {"image.bin", "plain"});
    RunResult plain = RunProgram(kDis, plainOptions, dir.path());
    EXPECT_EQ(plain.status, 0) << plain.err;
    RunResult named = RunProgram(kDis, {"--map", map, "image.bin", "named"}, dir.path());
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "");
    RunResult as = RunProgram(kAsm, {"named", "re"}, dir.path());
    EXPECT_EQ(as.status, 0) << as.err;
    EXPECT_EQ(as.err, "");
    EXPECT_TRUE(dir.read("re.bin") == dir.read("image.bin")) << "the image did not come back";
    return {dir.read("plain.asm"), dir.read("named.asm")};
}

// The -d and -t options that mark the listing's data words and table nodes:
// a range for each run of them, a table cut where a #HUFFTABLE stands.
std::vector<std::string> ListingRanges(const std::string& listing) {
    std::vector<std::string> options;
    char kind = 0;  // of the run in hand: 'd', 't' or none
    long from = 0, next = -1;
    bool base = false;
    auto close = [&] {
        if (kind)
            options.insert(options.end(),
                           {std::string("-") + kind, Hex4(from) + ":" + Hex4(next - 1)});
        kind = 0;
    };
    for (const std::string& line : Lines(listing)) {
        if (line == "#HUFFTABLE") base = true;
        if (line.rfind("     [", 0) != 0) continue;
        const long address = std::stol(line.substr(6), nullptr, 16);
        const std::string text = line.substr(line.find(']') + 1);
        char k = 0;
        if (text.rfind(" .WORD ", 0) == 0) k = 'd';
        if (text.rfind("          JUMPNODE ", 0) == 0 || text.rfind("          ENDNODE ", 0) == 0)
            k = 't';
        if (k != kind || address != next || (k == 't' && base)) {
            close();
            kind = k;
            from = address;
        }
        base = false;
        next = address + (text.find("LCALL") != std::string::npos ? 2 : 1);
    }
    close();
    return options;
}

// The examples, assembled with their maps: the disassembly with the map and
// without -d or -t is the one without the map with the -d and -t of the
// listing's data words and table nodes, each L_xxxx the listing has a label
// for renamed to it.
TEST(DisMap, ExamplesTakeTheListingsNames) {
    fs::path root = fs::path(SOURCE_DIR) / "examples";
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().extension() == ".asm") sources.push_back(e.path());
    std::sort(sources.begin(), sources.end());
    ASSERT_FALSE(sources.empty());
    for (const fs::path& src : sources) {
        SCOPED_TRACE(src.string());
        ScratchDir dir;
        RunResult as = RunProgram(
            kAsm,
            {"--map", dir.file("prog.map"), "examples/" + src.stem().string(), dir.file("image")},
            SOURCE_DIR);
        ASSERT_EQ(as.status, 0) << as.err;
        const std::vector<std::string> ranges = ListingRanges(dir.read("image.sym"));
        if (src.stem() == "decoder") {
            EXPECT_NE(std::find(ranges.begin(), ranges.end(), "-d"), ranges.end());
            EXPECT_NE(std::find(ranges.begin(), ranges.end(), "-t"), ranges.end());
        }
        auto [plain, named] = WithAndWithout(dir, "prog.map", ranges);
        long size = static_cast<long>(Lines(dir.read("image.bin")).size());
        std::map<long, std::string> labels = ListingLabels(dir.read("image.sym"), size);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(Unpadded(named), Renamed(plain, labels));
        EXPECT_NE(named, plain) << "no label took its name";
        // Every data word of the listing comes back as one.
        const std::string listing = dir.read("image.sym");
        long data = 0, words = 0;
        for (const std::string& l : Lines(listing)) data += l.find("] .WORD ") != std::string::npos;
        for (const std::string& l : Lines(named)) words += l.rfind("\t.WORD ", 0) == 0;
        EXPECT_EQ(words, data);
    }
}

// The map's kinds and the options: -d and -t decide where they are given,
// the map everywhere else; a map of the previous version tells no kinds.
TEST(DisMap, OptionsBeforeTheMapsKinds) {
    ScratchDir dir;
    dir.write("prog.asm",
              "\tNOP\n\t.WORD 0\n\t.WORD 1\n\t.WORD 2\n#HUFFTABLE\n\tENDNODE (1, 2, 3)\n"
              "#HUFFTABLE\n\tENDNODE (1, 2, 3)\n\tNOP\n");
    ASSERT_EQ(RunProgram(kAsm, {"--map", "prog.map", "prog", "image"}, dir.path()).status, 0);
    dir.write("v1.map", "vesk-map\t1\nfile\t0\tprog.asm\t-1\t0\n");
    struct Case {
        std::vector<std::string> args;
        const char* expected;  // the statements from address 1 on
    };
    const Case cases[] = {
        {{"--map", "prog.map"},
         ".WORD 0|.WORD 1|.WORD 2|#HUFFTABLE|ENDNODE (1, 2, 3)|#HUFFTABLE|ENDNODE (1, 2, 3)|NOP"},
        {{"--map", "prog.map", "-t", "2:2"},
         ".WORD 0|#HUFFTABLE|ENDNODE (1, 0, 1)|.WORD 2|#HUFFTABLE|ENDNODE (1, 2, 3)|#HUFFTABLE|"
         "ENDNODE (1, 2, 3)|NOP"},
        {{"--map", "v1.map"},
         "G0 = G0 + G0|G0 = G0 + G1|G0 = G0 + R0|G0 = R0 + R1|G0 = R0 + R1|NOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"image.bin", "out"});
        RunResult r = RunProgram(kDis, args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string got;
        bool first = true;
        for (const std::string& l : Lines(dir.read("out.asm"))) {
            if (l.empty() || l[0] == ';' || (l[0] != '\t' && l[0] != '#')) continue;
            if (first && l[0] == '\t') {  // the NOP at 0
                first = false;
                continue;
            }
            std::string stmt = l.substr(l[0] == '\t' ? 1 : 0);
            stmt = stmt.substr(0, stmt.find(" ;"));
            stmt = stmt.substr(0, stmt.find_last_not_of(' ') + 1);
            if (!got.empty()) got += '|';
            got += stmt;
        }
        EXPECT_EQ(got, c.expected);
        ASSERT_EQ(RunProgram(kAsm, {"out", "re"}, dir.path()).status, 0);
        EXPECT_TRUE(dir.read("re.bin") == dir.read("image.bin"));
    }
}

// Names from the assembler's own map that cannot stand for their address in
// a source: they fall back to L_xxxx, the rest keep their names.
TEST(DisMap, NamesThatWouldNotReadBack) {
    ScratchDir dir;
    dir.write("prog.asm",
              "\tJUMP $0004\n"
              "\tJUMP $0005\n"
              "\tJUMP $0006\n"
              "\tJUMP good\n"
              "sub:\n"  // an operator word: a statement naming it fails
              "\tNOP\n"
              "L_0006:\n"  // the L_xxxx of the next label
              "\tNOP\n"
              "\tNOP\n"
              "good:\n"
              "also:\n"  // a second name at 7: the first is taken
              "\tJUMP $0008\n"
              "r3:\n"  // a register in lower case
              "\tJUMP x<y\n"
              "x<y:\n"
              "\tJUMP caf\xc3\xa9\n"
              "caf\xc3\xa9:\n"
              "\tJUMP end\n"
              "#SET ADDRESS = $10\n"
              "end:\n");
    RunResult as = RunProgram(kAsm, {"--map", "prog.map", "prog", "image"}, dir.path());
    ASSERT_EQ(as.status, 0) << as.err;
    auto [plain, named] = WithAndWithout(dir, "prog.map");
    EXPECT_EQ(Unpadded(named),
              Renamed(plain, {{7, "good"}, {9, "x<y"}, {10, "caf\xc3\xa9"}, {16, "end"}}));
    for (const char* line : {"L_0004:", "L_0005:", "L_0006:", "L_0008:", "good:", "end:"})
        EXPECT_NE(named.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    EXPECT_EQ(named.find("also"), std::string::npos);
}

// Names a map may hold though no source defines them so: each is checked by
// the rules of label names before it is used.
TEST(DisMap, NamesOfAWrittenMap) {
    struct Case {
        const char* name;
        bool used;
    };
    const Case cases[] = {
        {"loop", true},  {"12ab", true}, {"a?b!", true},   {"L_0001", true}, {"NoP", false},
        {"fifo", false}, {"Add", false}, {"R8", false},    {"123", false},   {"#x", false},
        {"a b", false},  {"a:b", false}, {"a\\tb", false}, {"<<", false},    {"L_0010", false},
    };
    const long n = sizeof cases / sizeof cases[0];
    ScratchDir dir;
    std::string source, map = "vesk-map\t1\nfile\t0\tprog.asm\t-1\t0\n";
    for (long i = 0; i < n; ++i) source += "\tJUMP $" + Hex4(n + i) + "\n";
    for (long i = 0; i < n; ++i) source += "\tNOP\n";
    for (long i = 0; i < n; ++i)
        map += std::string("symbol\t") + cases[i].name + "\tlabel\t" + std::to_string(n + i) +
               "\t0\t1\t1\t0\n";
    // Defines, labels outside the image and later names at a named address
    // name nothing.
    map += "symbol\tdef\tdefine\t" + std::to_string(n) + "\t0\t1\t1\t0\n";
    map += "symbol\tfar\tlabel\t5000\t0\t1\t1\t0\nsymbol\tneg\tlabel\t-1\t0\t1\t1\t0\n";
    map += "symbol\tagain\tlabel\t" + std::to_string(n) + "\t0\t1\t1\t0\n";
    dir.write("prog.asm", source);
    dir.write("prog.map", map);
    ASSERT_EQ(RunProgram(kAsm, {"prog", "image"}, dir.path()).status, 0);
    auto [plain, named] = WithAndWithout(dir, "prog.map");
    std::map<long, std::string> expected;
    for (long i = 0; i < n; ++i)
        if (cases[i].used) expected[n + i] = cases[i].name;
    EXPECT_EQ(Unpadded(named), Renamed(plain, expected));
    for (const char* absent : {"def", "far", "neg", "again"})
        EXPECT_EQ(named.find(absent), std::string::npos) << absent;
}

// A map that cannot be read, or an output that is the map: the message, status
// 1, and no source written.
TEST(DisMap, BadMaps) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"--map", "missing.map", "image.bin", "out"},
         "veskdis: cannot open missing.map: No such file or directory\n"},
        {{"--map", "text.map", "image.bin", "out"},
         "veskdis: text.map:1: not a source map (it must begin with \"vesk-map\", a tab and the "
         "version)\n"},
        {{"--map=bad.map", "image.bin", "out"}, "veskdis: bad.map:2: bad value \"zz\"\n"},
        {{"image.bin", "--map", "cut.map", "out"},
         "veskdis: cut.map:1: the last line has no line feed (the map is cut short)\n"},
        {{"--map", "out.asm", "image.bin", "out"}, "Output file is also an input file: out.asm\n"},
        {{"--map", "link.asm", "image.bin", "out"}, "Output file is also an input file: out.asm\n"},
        {{"--map", "sub", "image.bin", "out"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ScratchDir dir;
        dir.write("image.bin", "1111110111000000\n");
        dir.write("text.map", "not a map\n");
        dir.write("bad.map", "vesk-map\t1\nsymbol\tx\tlabel\tzz\t0\t1\t1\t0\n");
        dir.write("cut.map", "vesk-map\t1");
        fs::create_directory(dir.file("sub"));
        const std::string map = "vesk-map\t1\n";
        RunResult r;
        if (c.args[1] == "out.asm" || c.args[1] == "link.asm") {
            dir.write(c.args[1], map);
            if (c.args[1] == "link.asm")
                fs::create_hard_link(dir.file("link.asm"), dir.file("out.asm"));
            r = RunProgram(kDis, c.args, dir.path());
            EXPECT_EQ(dir.read("out.asm"), map);
        } else {
            r = RunProgram(kDis, c.args, dir.path());
            EXPECT_FALSE(dir.exists("out.asm"));
        }
        EXPECT_EQ(r.status, 1);
        if (c.err)
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_EQ(r.err.rfind("veskdis: sub: ", 0), 0u) << r.err;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                  5 + (c.args[1] == "out.asm") + 2 * (c.args[1] == "link.asm"))
            << "a file was left behind";
    }
    // Without its value the option is named, and nothing is read.
    ScratchDir dir;
    RunResult r = RunProgram(kDis, {"--map"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("option '--map' requires an argument"), std::string::npos) << r.err;
}

}  // namespace
