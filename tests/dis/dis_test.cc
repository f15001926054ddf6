// veskdis end to end: images are disassembled, the sources are assembled
// again by veskasm, and the new images must equal the old ones byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

const std::string kDis = VESKDIS_PATH;
const std::string kAsm = VESKASM_PATH;

constexpr int64_t kHigh = 0x10000;  // a base above every 16-bit address

std::string Bits(uint16_t w) {
    std::string s(16, '0');
    for (int i = 0; i < 16; ++i)
        if (w & (0x8000 >> i)) s[i] = '1';
    return s;
}

// The text of an image, built word by word.
class ImageText {
  public:
    ImageText& Word(uint16_t w) {
        text_ += Bits(w) + "\n";
        ++size_;
        return *this;
    }
    ImageText& Fill(int64_t n) {
        for (int64_t i = 0; i < n; ++i) Word(0xFFFF);
        return *this;
    }
    ImageText& LongCall(uint16_t target) {
        Word(0xFE40);
        text_ += std::string(20, ' ') + Bits(target) + "\n";
        ++size_;
        return *this;
    }
    const std::string& text() const { return text_; }
    int64_t size() const { return size_; }

  private:
    std::string text_;
    int64_t size_ = 0;
};

std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Hex4(int64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(v));
    return buf;
}

// Where two images first differ, with the statement that was written for the
// word there (statement lines end in "; " and the word's address).
std::string Mismatch(const std::string& want, const std::string& got, const std::string& source) {
    std::vector<std::string> w = SplitLines(want), g = SplitLines(got);
    size_t i = 0;
    while (i < w.size() && i < g.size() && w[i] == g[i]) ++i;
    std::string report = "images differ at line " + std::to_string(i + 1) + " (address " +
                         Hex4(static_cast<int64_t>(i)) + "): expected '" +
                         (i < w.size() ? w[i] : "<end>") + "', got '" +
                         (i < g.size() ? g[i] : "<end>") + "'";
    std::string tag = "; " + Hex4(static_cast<int64_t>(i));
    for (const std::string& line : SplitLines(source))
        if (line.size() >= tag.size() &&
            line.compare(line.size() - tag.size(), tag.size(), tag) == 0)
            report += "\n  statement: " + line;
    return report;
}

struct Trip {
    std::string source;    // what veskdis wrote
    std::string warnings;  // its standard error
};

// Disassembles image (with the given options), reassembles the source and
// checks that the image comes back unchanged.
Trip RoundTrip(const std::string& image, const std::vector<std::string>& options = {}) {
    ScratchDir dir;
    dir.write("image.bin", image);
    std::vector<std::string> args = options;
    args.push_back("image.bin");
    args.push_back("dis");
    RunResult dis = RunProgram(kDis, args, dir.path());
    EXPECT_EQ(dis.status, 0) << dis.err;
    Trip trip{dir.read("dis.asm"), dis.err};
    if (dis.status != 0) return trip;
    RunResult as = RunProgram(kAsm, {"dis", "re"}, dir.path());
    EXPECT_EQ(as.status, 0) << as.err;
    EXPECT_EQ(as.err, "") << "the assembler reported something";
    std::string back = dir.read("re.bin");
    if (back != image) ADD_FAILURE() << Mismatch(image, back, trip.source);
    return trip;
}

size_t CountLabels(const std::string& source) {
    size_t n = 0;
    for (const std::string& line : SplitLines(source))
        if (line.rfind("L_", 0) == 0 && line.back() == ':') ++n;
    return n;
}

ImageText EveryWord(int64_t base) {
    ImageText img;
    img.Fill(base);
    for (uint32_t w = 0; w <= 0xFFFF; ++w) img.Word(static_cast<uint16_t>(w));
    return img;
}

TEST(DisRoundTrip, EveryWordInOrder) {
    std::string image = EveryWord(0).text();
    Trip trip = RoundTrip(image);
    // Far more than 1023 addresses are jumped to: the assembler's symbol table
    // takes no more, and the rest are written as numbers.
    EXPECT_EQ(CountLabels(trip.source), 1023u);
    EXPECT_NE(trip.source.find("\tR3 = R1 "), std::string::npos);      // 2533 as the move
    EXPECT_NE(trip.source.find("\t.WORD 65088 "), std::string::npos);  // FE40 without its pair
}

TEST(DisRoundTrip, EveryWordAsTableOrData) {
    std::string image = EveryWord(0).text();
    Trip table = RoundTrip(image, {"-t", "0:FFFF"});
    EXPECT_LT(table.source.find("#HUFFTABLE"), table.source.find("\tENDNODE (1, 0, 0) "));
    EXPECT_NE(table.source.find("\tENDNODE (4, 15, 15) "), std::string::npos);
    EXPECT_NE(table.source.find("\t.WORD 256 "), std::string::npos);  // 0100: bits 12-8 not zero
    Trip data = RoundTrip(image, {"-d", "0:ffff"});
    EXPECT_EQ(CountLabels(data.source), 0u);
    EXPECT_EQ(data.source.find("MEM"), std::string::npos);
}

TEST(DisRoundTrip, EveryWordAtAHighAddress) {
    Trip trip = RoundTrip(EveryWord(kHigh).text());
    EXPECT_NE(trip.source.find("#SET ADDRESS = $10000\n"), std::string::npos);
    EXPECT_NE(trip.source.find("\nL_1"), std::string::npos);
}

TEST(DisRoundTrip, EveryLongCallTarget) {
    for (int64_t base : {int64_t(0), kHigh}) {
        SCOPED_TRACE("base " + Hex4(base));
        ImageText img;
        img.Fill(base);
        for (uint32_t t = 0; t <= 0xFFFF; ++t) img.LongCall(static_cast<uint16_t>(t));
        img.Word(0xFDC0);
        Trip trip = RoundTrip(img.text());
        EXPECT_EQ(CountLabels(trip.source), 1023u);
    }
}

TEST(DisRoundTrip, LongCallsInsideMarkedRanges) {
    ImageText img;
    img.LongCall(3).Word(0x8000).LongCall(0).Word(0x0000);
    // The table starts on the second word of a long call; it begins after it.
    Trip trip = RoundTrip(img.text(), {"-t", "1:3", "-d", "4:5"});
    EXPECT_NE(trip.warnings.find("long call at 0000"), std::string::npos) << trip.warnings;
    EXPECT_NE(trip.warnings.find("long call at 0003"), std::string::npos) << trip.warnings;
    EXPECT_NE(trip.source.find("#HUFFTABLE\n\tJUMPNODE (1, L_0002)"), std::string::npos)
        << trip.source;
}

// The words whose statements name an address relative to their own: the
// relative jumps and the call, and the loads and stores based on PC.
struct Family {
    const char* name;
    uint16_t (*word)(bool negative, unsigned magnitude);
    unsigned max;
};
template <uint16_t kPrefix>
uint16_t Jump(bool negative, unsigned m) {
    return static_cast<uint16_t>(kPrefix | negative << 8 | m);
}
template <uint16_t kPrefix>
uint16_t PcBased(bool negative, unsigned m) {
    return static_cast<uint16_t>(kPrefix | negative << 6 | m);
}
const Family kFamilies[] = {
    {"JUMP", Jump<0xF000>, 255},         {"JUMPLZ", Jump<0xF200>, 255},
    {"JUMPNZ", Jump<0xF400>, 255},       {"CALL", Jump<0xF600>, 255},
    {"G0 = MEM", PcBased<0xCC00>, 63},   {"G1 = MEM", PcBased<0xCC80>, 63},
    {"MEM() = G0", PcBased<0xDC00>, 63}, {"MEM() = G1", PcBased<0xDC80>, 63},
};

// Every such word placed so that its target lies outside the image, as if it
// stood alone: forward ones aim one past the end, backward ones before the
// image's first word (below address 0, or into the fill below a high base).
TEST(DisRoundTrip, TargetsOutsideTheImage) {
    for (const Family& f : kFamilies) {
        for (int64_t base : {int64_t(0), kHigh}) {
            SCOPED_TRACE(std::string(f.name) + " at base " + Hex4(base));
            ImageText forward;
            forward.Fill(base);
            for (unsigned a = 0; a < f.max; ++a) forward.Word(f.word(false, f.max - a));
            Trip fwd = RoundTrip(forward.text());
            EXPECT_EQ(CountLabels(fwd.source), 0u);

            ImageText backward;
            backward.Fill(base);
            for (unsigned a = 0; a + 2 <= f.max; ++a) backward.Word(f.word(true, a + 2));
            Trip back = RoundTrip(backward.text());
            EXPECT_EQ(CountLabels(back.source), base ? 1u : 0u);
        }
    }
}

// Single words at address 0: the statement written for each.
TEST(DisWords, StatementForEachForm) {
    struct Case {
        uint16_t word;
        const char* statement;
    };
    const Case cases[] = {
        {0x0534, "R3 = R1 + R2"},
        {0x1534, "R3 = R1 - R2"},
        {0x2534, "R3 = R1 AND R2"},
        {0x2533, "R3 = R1"},
        {0x2C33, "PC = R1"},
        {0x3534, "R3 = R1 OR R2"},
        {0x4EEE, "FIFO = FIFO XOR FIFO"},
        {0x5534, "R3 = R1 << R2"},
        {0x6534, "R3 = R1 >> R2"},
        {0x2F33, ".WORD 12083"},
        {0x253F, ".WORD 9535"},
        {0x7034, "G0 = MEM(R1 + R2)"},
        {0x77DF, "R5 = MEM(SP)"},
        {0x7F34, ".WORD 32564"},
        {0x7F3F, ".WORD 32575"},
        {0x8534, "MEM(R1 + R2) = R3"},
        {0x81DF, "MEM(SP) = G1"},
        {0x8FDF, ".WORD 36831"},
        {0x853F, "MEM(R1) = R3"},
        {0x953F, "R3 = R1 << 15"},
        {0xA534, "R3 = R1 >> 4"},
        {0x9F30, ".WORD 40752"},
        {0xB33F, "G0 = R1 + 63"},
        {0xB2C5, "G1 = R0 - 5"},
        {0xB345, "G0 = R1 - 5"},
        {0xB300, "G0 = R1 + 0"},
        {0xB340, ".WORD 45888"},  // sign without magnitude: never written
        {0xBF05, ".WORD 48901"},
        {0xCD85, "G1 = MEM(SP + 5)"},
        {0xCD45, "G0 = MEM(SP - 5)"},
        {0xCD40, "G0 = MEM(SP - 0)"},
        {0xCF00, ".WORD 52992"},
        {0xD343, "MEM(R1 - 3) = G0"},
        {0xD380, "MEM(R1 + 0) = G1"},
        {0xCC00, "G0 = MEM(L_0001)"},  // the word after: the end of the image
        {0xCC41, "G0 = MEM(L_0000)"},
        {0xCC05, "G0 = MEM(PC + 5)"},
        {0xCC45, "G0 = MEM(PC - 5)"},
        {0xCC40, "G0 = MEM(PC - 0)"},
        {0xDC89, "MEM(PC + 9) = G1"},
        {0xE2FF, "R0 = 255"},
        {0xEB00, "SR = 0"},
        {0xEF00, ".WORD 61184"},
        {0xF000, "JUMP L_0001"},
        {0xF101, "JUMP L_0000"},
        {0xF005, "JUMP $0006"},
        {0xF1FF, "JUMP 0 - $00FE"},
        {0xF100, ".WORD 61696"},
        {0xF3FF, "JUMPLZ 0 - $00FE"},
        {0xF4FF, "JUMPNZ $0100"},
        {0xF610, "CALL $0011"},
        {0xF700, ".WORD 63232"},
        {0xF834, "R1 = READFIFO ( R2 )"},
        {0xF8F4, ".WORD 63732"},
        {0xF83F, ".WORD 63551"},
        {0xF90F, "G0 = READFIFO ( 15 )"},
        {0xF9F0, ".WORD 63984"},
        {0xFB10, "G1 = POPFIFO ( 0 )"},
        {0xFA98, "R7 = POPFIFO ( R6 )"},
        {0xFBF8, "SHIFTFIFO ( 8 )"},
        {0xFAF2, "SHIFTFIFO ( R0 )"},
        {0xFAFF, ".WORD 64255"},
        {0xFC03, "MASK ( R1++, 64 )"},
        {0xFC33, "MASK ( R1++, 512 )"},
        {0xFC43, "MASK ( R1++, 1024 )"},
        {0xFC73, "MASK ( R1++, 8192 )"},
        {0xFC0A, "MASK ( R8++, 64 )"},  // BS has no increment name but R8++
        {0xFC0B, ".WORD 64523"},
        {0xFC83, "PUSH ( R1 )"},
        {0xFC8C, "PUSH ( PC )"},
        {0xFC8F, ".WORD 64655"},
        {0xFC93, ".WORD 64659"},  // bits 5-4 set
        {0xFCC0, "G0 = POP()"},
        {0xFCCB, "SR = POP()"},
        {0xFCCC, "RTN"},
        {0xFCCF, ".WORD 64719"},
        {0xFD02, "R0++"},
        {0xFD0A, "R8++"},
        {0xFD0B, ".WORD 64779"},
        {0xFD41, "G1--"},
        {0xFD4A, "R8--"},
        {0xFD4D, ".WORD 64845"},
        {0xFD80, "RESETFIFO"},
        {0xFD81, ".WORD 64897"},
        {0xFDC0, "NOP"},
        {0xFDE0, ".WORD 64992"},
        {0xFE00, "RTI"},
        {0xFE40, ".WORD 65088"},  // a long call's first word without its second
        {0xFE41, ".WORD 65089"},
        {0xFE80, ".WORD 65152"},
        {0xFFC0, ".WORD 65472"},
        {0xFFFF, ".WORD 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("word " + Hex4(c.word));
        Trip trip = RoundTrip(ImageText().Word(c.word).text());
        std::vector<std::string> lines = SplitLines(trip.source);
        std::string statement;
        for (const std::string& line : lines)
            if (!line.empty() && line[0] == '\t') statement = line.substr(1, line.find(';') - 1);
        while (!statement.empty() && statement.back() == ' ') statement.pop_back();
        EXPECT_EQ(statement, c.statement);
    }
}

TEST(DisWords, TableNodes) {
    ImageText img;
    img.Word(0xFDC0).Word(0x0000).Word(0x60FF).Word(0x203A).Word(0xA005).Word(0x0100).Word(0xFFFF);
    Trip trip = RoundTrip(img.text(), {"-t", "1:6"});
    EXPECT_NE(trip.source.find("\tNOP"), std::string::npos);
    const char* expected[] = {"#HUFFTABLE",
                              "\tENDNODE (1, 0, 0)",
                              "\tENDNODE (4, 15, 15)",
                              "\tENDNODE (2, 3, 10)",
                              "\tJUMPNODE (2, L_0006)",
                              "\t.WORD 256",
                              "L_0006:",
                              "\tJUMPNODE (4, $2000)"};
    size_t at = 0;
    for (const char* e : expected) {
        at = trip.source.find(e, at);
        ASSERT_NE(at, std::string::npos) << e << " missing or out of order in\n" << trip.source;
    }
}

TEST(DisWords, TargetsWithoutALabel) {
    // No label can stand on a long call's second word: the long call itself,
    // a jump and a PC-based load that aim there name it otherwise.
    ImageText img;
    img.LongCall(1).Word(0xF102).Word(0xCC43);
    Trip trip = RoundTrip(img.text());
    EXPECT_EQ(CountLabels(trip.source), 0u) << trip.source;
    for (const char* e : {"\tLCALL $0001 ", "\tJUMP $0001 ", "\tG0 = MEM(PC - 3) "})
        EXPECT_NE(trip.source.find(e), std::string::npos) << e << " in\n" << trip.source;

    // The empty image: a comment line and nothing that makes a word.
    Trip empty = RoundTrip("");
    EXPECT_EQ(SplitLines(empty.source).size(), 1u) << empty.source;
}

TEST(DisWords, FillRuns) {
    ImageText img;
    img.Word(0xF004).Fill(10).Word(0xFDC0).Fill(3).Word(0xFDC0).Fill(0x10000);
    Trip trip = RoundTrip(img.text());
    // Ten fill words ending at code: an address directive, split at the label
    // of the jump's target inside. Three: data words. At the end: data words.
    EXPECT_NE(trip.source.find("#SET ADDRESS = $0005\nL_0005:\n#SET ADDRESS = $000B\n\tNOP"),
              std::string::npos)
        << trip.source;
    size_t words = 0;
    for (const std::string& line : SplitLines(trip.source))
        if (line.rfind("\t.WORD 65535", 0) == 0) ++words;
    EXPECT_EQ(words, 3u + 0x10000);

    // A gap before a table placed at a fixed address is a directive too; fill
    // words inside a data range stay data words.
    ImageText table;
    table.Word(0xFDC0).Fill(6).Word(0x8000).Fill(4).Word(0xFDC0);
    Trip marked = RoundTrip(table.text(), {"-t", "7:7", "-d", "8:B"});
    EXPECT_NE(marked.source.find("#SET ADDRESS = $0007\nL_0007:\n#HUFFTABLE\n"), std::string::npos)
        << marked.source;
    EXPECT_EQ(SplitLines(marked.source).size(), 11u) << marked.source;
}

// Images of the example programs and of the assembler's test fixtures: every
// source that assembles without a report, as found in the tree.
std::vector<fs::path> SourcesInTree() {
    std::vector<fs::path> found;
    for (const char* sub : {"examples", "tests"}) {
        fs::path root = fs::path(SOURCE_DIR) / sub;
        if (!fs::is_directory(root)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().extension() == ".asm") found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The ranges of Huffman nodes (after a #HUFFTABLE) and of data words in a listing.
std::vector<std::string> RangesFromListing(const std::string& listing) {
    std::vector<std::string> options;
    int64_t from = -1, last = -1;
    char open = 0;  // 't' or 'd' while a range is open
    bool after_table = false;
    auto close = [&] {
        if (open)
            options.insert(options.end(), {std::string("-") + open, Hex4(from) + ":" + Hex4(last)});
        open = 0;
    };
    for (const std::string& line : SplitLines(listing)) {
        size_t lead = line.find_first_not_of(' ');
        if (lead == std::string::npos) continue;
        if (line.compare(lead, 10, "#HUFFTABLE") == 0) {
            close();
            after_table = true;
            continue;
        }
        if (line[lead] != '[') continue;
        size_t end = line.find(']', lead);
        int64_t address = std::stoll(line.substr(lead + 1, end - lead - 1), nullptr, 16);
        size_t text = line.find_first_not_of(' ', end + 1);
        std::string what = text == std::string::npos ? "" : line.substr(text);
        char kind = 0;
        if (after_table && (what.rfind("JUMPNODE", 0) == 0 || what.rfind("ENDNODE", 0) == 0))
            kind = 't';
        else if (what.rfind(".WORD", 0) == 0)
            kind = 'd';
        if (kind != 't') after_table = false;
        if (kind != open || address != last + 1) close();
        if (kind && !open) {
            open = kind;
            from = address;
        }
        last = address;
    }
    close();
    return options;
}

TEST(DisRoundTrip, ExamplesAndFixtures) {
    std::vector<fs::path> sources = SourcesInTree();
    if (sources.empty()) GTEST_SKIP() << "no example programs or fixtures yet";
    int assembled = 0;
    for (const fs::path& src : sources) {
        SCOPED_TRACE(src.string());
        ScratchDir dir;
        // Include names are relative to where the assembler runs: the tree's
        // root for the examples, or the source's own directory.
        std::string out = dir.file("orig");
        fs::path rel = fs::relative(src, SOURCE_DIR);
        RunResult as =
            RunProgram(kAsm, {(rel.parent_path() / rel.stem()).string(), out}, SOURCE_DIR);
        if (as.status != 0)
            as = RunProgram(kAsm, {src.stem().string(), out}, src.parent_path().string());
        if (as.status != 0) continue;  // a fixture of an error
        ++assembled;
        std::string image = dir.read("orig.bin");
        RoundTrip(image);
        std::vector<std::string> ranges = RangesFromListing(dir.read("orig.sym"));
        if (!ranges.empty()) RoundTrip(image, ranges);
    }
    if (assembled == 0) GTEST_SKIP() << "none of the sources assembles yet";
}

TEST(DisRoundTrip, RangesFromListing) {
    std::string listing =
        "     [   0]          NOP\n"
        "#HUFFTABLE\n"
        "     [   1]          JUMPNODE (1,1) [  ]\n"
        "table:\n"
        "     [   2]          ENDNODE (1,2,3)\n"
        "     [   3] .WORD    7 \n"
        "     [   4] .WORD    8  [x]\n"
        "                                                   ; comment [ 9]\n"
        "     [   5]          NOP\n"
        "     [   6]          ENDNODE (1,2,3)\n";
    std::vector<std::string> want = {"-t", "0001:0002", "-d", "0003:0004"};
    EXPECT_EQ(RangesFromListing(listing), want);
}

// Malformed images: the line named, status 1, and no file left behind.
TEST(DisErrors, MalformedImages) {
    const std::string w = "0000000000000000\n";
    const std::string pair = "1111111001000000\n" + std::string(20, ' ') + "0000000000000001\n";
    struct Case {
        std::string image;
        const char* message;
    };
    const Case cases[] = {
        {"0101\n", "line 1: 4 bits; a word has sixteen"},
        {w + "00000000000000000\n", "line 2: 17 bits; a word has sixteen"},
        {w + "\n" + w, "line 2: empty line; a word has sixteen bits"},
        {"000000000000000x\n", "line 1: stray 'x' in column 16"},
        {"0000000000000000\r\n", "line 1: stray byte 0x0D in column 17"},
        {"00000000 00000000\n", "line 1: stray blank in column 9"},
        {w + w + "0000000000000002\n", "line 3: stray '2' in column 16"},
        {std::string(20, ' ') + "0000000000000000\n",
         "line 1: twenty-blank line does not follow a long call's first word"},
        {w + std::string(20, ' ') + "0000000000000000\n",
         "line 2: twenty-blank line does not follow a long call's first word"},
        {pair + std::string(20, ' ') + "1111111001000000\n",
         "line 3: twenty-blank line does not follow a long call's first word"},
        {"1111111001000000\n" + std::string(19, ' ') + "0000000000000000\n",
         "line 2: 19 leading blanks; only a long call's second word is indented, by twenty"},
        {"1111111001000000\n" + std::string(20, ' ') + "00000000000000001\n",
         "line 2: 17 bits; a word has sixteen"},
        {w + "0000000000000000", "line 2: no line feed at the end"},
        {std::string("0000000") + '\0' + "00000000\n", "line 1: stray byte 0x00 in column 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        dir.write("image.bin", c.image);
        RunResult r = RunProgram(kDis, {"image.bin"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("veskdis: image.bin: ") + c.message + "\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "only the image may be left";
        // An explicitly named output that exists stays as it was.
        dir.write("keep.asm", "old\n");
        r = RunProgram(kDis, {"image.bin", "keep"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(dir.read("keep.asm"), "old\n");
    }
}

TEST(DisCommandLine, OutputNames) {
    ScratchDir dir;
    const std::string nop = "1111110111000000\n";
    dir.write("prog.bin", nop);
    fs::create_directory(dir.file("sub"));
    dir.write("sub/img", nop);

    EXPECT_EQ(RunProgram(kDis, {"prog.bin"}, dir.path()).status, 0);
    EXPECT_NE(dir.read("prog.asm").find("\tNOP"), std::string::npos);

    // The default name is never replaced: it is likely the program's own source.
    dir.write("prog.asm", "; the original\n");
    RunResult r = RunProgram(kDis, {"prog.bin"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskdis: prog.asm exists; name it as the output to replace it\n");
    EXPECT_EQ(dir.read("prog.asm"), "; the original\n");

    // A named one is; ".asm" is added only when missing.
    EXPECT_EQ(RunProgram(kDis, {"prog.bin", "prog"}, dir.path()).status, 0);
    EXPECT_NE(dir.read("prog.asm").find("\tNOP"), std::string::npos);
    EXPECT_EQ(RunProgram(kDis, {"prog.bin", "named.asm"}, dir.path()).status, 0);
    EXPECT_TRUE(dir.exists("named.asm"));
    EXPECT_FALSE(dir.exists("named.asm.asm"));

    // Without ".bin" the name gets ".asm"; the directory is kept.
    EXPECT_EQ(RunProgram(kDis, {"sub/img"}, dir.path()).status, 0);
    EXPECT_TRUE(dir.exists("sub/img.asm"));

    // The image itself is never the output.
    dir.write("self.asm", nop);
    r = RunProgram(kDis, {"self.asm", "self"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file is also an input file: self.asm\n");
    EXPECT_EQ(dir.read("self.asm"), nop);

    r = RunProgram(kDis, {"missing.bin"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskdis: cannot open missing.bin: No such file or directory\n");
}

TEST(DisCommandLine, OptionsAndOperands) {
    ScratchDir dir;
    dir.write("p.bin", "1111110111000000\n");
    RunResult help = RunProgram(kDis, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: veskdis ", 0), 0u);
    EXPECT_EQ(help.err, "");
    RunResult version = RunProgram(kDis, {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("veskdis ", 0), 0u);
    EXPECT_EQ(SplitLines(version.out).size(), 1u);

    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{}, "veskdis: no image given; try 'veskdis --help'\n"},
        {{"p.bin", "a", "b"}, "veskdis: too many operands; try 'veskdis --help'\n"},
        {{"-t", "5:1", "p.bin", "o"},
         "veskdis: -t 5:1: expected FROM:TO, hexadecimal word addresses with FROM <= TO\n"},
        {{"-d", "12", "p.bin", "o"},
         "veskdis: -d 12: expected FROM:TO, hexadecimal word addresses with FROM <= TO\n"},
        {{"-d", "g:1", "p.bin", "o"},
         "veskdis: -d g:1: expected FROM:TO, hexadecimal word addresses with FROM <= TO\n"},
        {{"-t", "0:10", "-d", "10:20", "p.bin", "o"}, "veskdis: ranges 0:10 and 10:20 overlap\n"},
    };
    for (const Case& c : cases) {
        RunResult r = RunProgram(kDis, c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(dir.exists("o.asm"));
    }
    // Options may follow the operands, addresses may carry 0x, and a range may
    // reach past the end of the image.
    EXPECT_EQ(RunProgram(kDis, {"p.bin", "o", "-d", "0x0:0XFFFF"}, dir.path()).status, 0);
    EXPECT_NE(dir.read("o.asm").find("\t.WORD 64960"), std::string::npos);
}

// Addresses as plain hexadecimal, after "0x", or after "$" as the source
// language writes them: all mark the same words. A range wholly outside the
// image marks nothing and says so.
TEST(DisCommandLine, RangeNumbersAndRangesOutside) {
    ScratchDir dir;
    ImageText img;
    for (int i = 0; i < 0x70; ++i) img.Word(0xFDC0);  // NOP
    img.Word(0x0102).Word(0x0304);
    dir.write("p.bin", img.text());
    RunResult plain = RunProgram(kDis, {"-d", "70:71", "p.bin", "plain"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const std::string want = dir.read("plain.asm");
    EXPECT_NE(want.find("\t.WORD 258"), std::string::npos);
    const std::pair<const char*, const char*> same[] = {
        {"$70:$71", "70:71"}, {"0x70:0x71", "70:71"}, {"$70:0X71", "70:71"}, {"$6f:$71", "6F:71"}};
    for (const auto& [range, plain_range] : same) {
        SCOPED_TRACE(range);
        RunResult r = RunProgram(kDis, {"-d", range, "p.bin", "o"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(RunProgram(kDis, {"-d", plain_range, "p.bin", "same"}, dir.path()).status, 0);
        EXPECT_EQ(dir.read("o.asm"), dir.read("same.asm"));
    }
    for (const char* range : {"$:71", "$$70:71", "$0x70:71", "70:$", "-1:5"}) {
        RunResult r = RunProgram(kDis, {"-t", range, "p.bin", "o"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("veskdis: -t ") + range +
                             ": expected FROM:TO, hexadecimal word addresses with FROM <= TO\n");
    }
    RunResult r = RunProgram(kDis, {"-t", "$60:$70", "-d", "72:100", "-t", "0x200:0x2FF", "p.bin", "o"},
                             dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "veskdis: warning: -d 72:100 lies wholly outside the image (114 words): it marks "
              "nothing\n"
              "veskdis: warning: -t 0x200:0x2FF lies wholly outside the image (114 words): it marks "
              "nothing\n");
}

}  // namespace
