// The source map reader: a map of the example program, and a table of
// faults, each with the message that names the map and the line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "map/sourcemap.h"
#include "support/run.h"

namespace {

using vesk::map::SourceMap;

const std::string kFixtures = std::string(SOURCE_DIR) + "/tests/map/fixtures";

// The example program's map (examples/decoder with examples/bits included),
// as `veskasm --map` writes it.
TEST(SourceMap, ReadsTheExampleMap) {
    const std::string text = ReadFile(kFixtures + "/decoder.map");
    SourceMap m;
    std::string error;
    ASSERT_TRUE(vesk::map::Parse(text, "decoder.map", m, error)) << error;
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[1].name, "examples/bits.asm");
    EXPECT_EQ(m.files[1].parent, 0);
    EXPECT_EQ(m.files[1].line, 127);
    EXPECT_EQ(m.statements.size(), 107u);
    ASSERT_EQ(m.tables.size(), 1u);
    EXPECT_EQ(m.tables[0].base, 0x70u);

    // The long call's second word belongs to it, the fill words before the
    // table to the #SET ADDRESS; the address after the last word belongs to
    // nothing.
    const auto* lcall = m.statementAt(13);
    ASSERT_NE(lcall, nullptr);
    EXPECT_EQ(lcall->address, 12u);
    EXPECT_EQ(lcall->text, "LCALL PC = 81 [ header ]");
    EXPECT_EQ(lcall->line, 42);
    const auto* fill = m.statementAt(0x6F);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->address, 0x62u);
    EXPECT_EQ(fill->words, 14u);
    EXPECT_EQ(fill->text, "#SET ADDRESS = 112");
    EXPECT_EQ(m.statementAt(0x79), nullptr);
    ASSERT_NE(m.statementAt(0x78), nullptr);
    EXPECT_EQ(m.statementAt(0x78)->text, "ENDNODE (1,15,4)");
    ASSERT_NE(m.statementAt(0), nullptr);
    EXPECT_EQ(m.statementAt(0)->column, 6);  // after a tab, counted as five

    const auto* irq = m.symbol("irq");
    ASSERT_NE(irq, nullptr);
    EXPECT_EQ(irq->kind, vesk::map::Symbol::Kind::Label);
    EXPECT_EQ(irq->value, 0x59);
    EXPECT_EQ(irq->file, 1);
    EXPECT_EQ(m.symbol("IRQ"), nullptr);
    ASSERT_NE(m.symbol("CHECK"), nullptr);
    EXPECT_EQ(m.symbol("CHECK")->kind, vesk::map::Symbol::Kind::Define);
}

// Reading from a descriptor gives what parsing the same bytes gives, also
// when a line crosses the reader's blocks.
TEST(SourceMap, ReadsFromADescriptorAsFromMemory) {
    ScratchDir dir;
    std::string text = "vesk-map\t1\nfile\t0\tp.asm\t-1\t0\n";
    for (int a = 0; a < 3000; ++a)
        text += "stmt\t" + std::to_string(a) + "\t1\t0\t" + std::to_string(a + 1) + "\t6\t" +
                std::to_string(a + 1) + "\t8\t" + std::string(a % 97, 'x') + "\n";
    dir.write("p.map", text);
    const int fd = ::open(dir.file("p.map").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SourceMap fromFd, fromMemory;
    std::string error;
    EXPECT_TRUE(vesk::map::Read(fd, "p.map", fromFd, error)) << error;
    ::close(fd);
    ASSERT_TRUE(vesk::map::Parse(text, "p.map", fromMemory, error)) << error;
    ASSERT_EQ(fromFd.statements.size(), 3000u);
    for (std::size_t i = 0; i < 3000; ++i) {
        EXPECT_EQ(fromFd.statements[i].text, fromMemory.statements[i].text);
        EXPECT_EQ(fromFd.statements[i].line, static_cast<int>(i) + 1);
    }
}

// An endless file of something else is refused at its first bytes.
TEST(SourceMap, RefusesAnEndlessOtherFileAtOnce) {
    const int fd = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(fd, 0);
    SourceMap m;
    std::string error;
    EXPECT_FALSE(vesk::map::Read(fd, "/dev/zero", m, error));
    ::close(fd);
    EXPECT_EQ(error.rfind("/dev/zero:1: not a source map", 0), 0u) << error;
}

TEST(SourceMap, EscapesAndUnknownKinds) {
    const std::string text =
        "vesk-map\t1\n"
        "file\t0\tmy\\tdir\\\\p.asm\t-1\t0\n"
        "source-hash\t0\tabc\n"  // a kind of a later minor version
        "symbol\tx\tlabel\t0\t0\t2\t1\t0\n"
        "symbol\tDEBUG\tdefine\t1\t-1\t0\t0\t3\n"  // given with -D
        "stmt\t0\t1\t0\t2\t3\t2\t5\tG0 = 1 \\r\\n\n"
        "comment\n"
        "table\t0\t0\t4\n";
    SourceMap m;
    std::string error;
    ASSERT_TRUE(vesk::map::Parse(text, "m", m, error)) << error;
    EXPECT_EQ(m.files[0].name, "my\tdir\\p.asm");
    EXPECT_EQ(m.statements[0].text, "G0 = 1 \r\n");
    ASSERT_EQ(m.symbols.size(), 2u);
    EXPECT_EQ(m.symbols[1].file, -1);
    EXPECT_EQ(m.tables.size(), 1u);
}

struct Fault {
    const char* name;
    std::string text;
    std::string error;
};

// A map's header and main file record, then body.
std::string Map(const std::string& body) {
    return "vesk-map\t1\nfile\t0\tp.asm\t-1\t0\n" + body;
}

// Addresses past FFFF, as #SET ADDRESS or a long program gives them: fill
// words and statements up to the last address of 32 bits.
TEST(SourceMap, AddressesPastFFFF) {
    const std::string text =
        Map("stmt\t0\t70000\t0\t1\t1\t1\t20\t#SET ADDRESS = 70000\n"
            "stmt\t70000\t2\t0\t2\t9\t2\t15\tLCALL PC = 0\n"
            "stmt\t4294967294\t1\t0\t3\t1\t3\t20\t#SET ADDRESS = 4294967295\n"
            "stmt\t4294967295\t1\t0\t4\t9\t4\t11\tNOP\n"
            "table\t70000\t0\t2\n");
    SourceMap m;
    std::string error;
    ASSERT_TRUE(vesk::map::Parse(text, "m", m, error)) << error;
    ASSERT_NE(m.statementAt(70001), nullptr);
    EXPECT_EQ(m.statementAt(70001)->address, 70000u);
    EXPECT_EQ(m.statementAt(65536)->words, 70000u);
    ASSERT_NE(m.statementAt(4294967295u), nullptr);
    EXPECT_EQ(m.statementAt(4294967295u)->line, 4);
    EXPECT_EQ(m.tables[0].base, 70000u);
}

TEST(SourceMap, FaultsNameTheLine) {
    const Fault faults[] = {
        {"another major version", "vesk-map\t2\nfile\t0\tp\t-1\t0\n",
         "m:1: map version 2 is not supported (this reader reads version 1)"},
        {"no header", "file\t0\tp.asm\t-1\t0\n",
         "m:1: not a source map (it must begin with \"vesk-map\", a tab and the version)"},
        {"empty file", "", "m:1: empty file, not a source map"},
        {"only the header", "vesk-map\t1\n", "m:1: no file record"},
        {"cut short", Map("stmt\t0\t1\t0\t1\t1\t1\t3\tNOP"),
         "m:3: the last line has no line feed (the map is cut short)"},
        {"empty record", Map("\n"), "m:3: empty record"},
        {"too few fields", Map("stmt\t0\t1\t0\t1\t1\t1\t3\n"),
         "m:3: a stmt record has 9 fields, this one 8"},
        {"too many fields", Map("stmt\t0\t1\t0\t1\t1\t1\t3\tNOP\tx\ty\tz\n"),
         "m:3: a stmt record has 9 fields, this one 12"},
        {"address beyond 32 bits", Map("stmt\t4294967296\t1\t0\t1\t1\t1\t3\tNOP\n"),
         "m:3: bad address \"4294967296\" (0 to 4294967295)"},
        {"a long call at the last address", Map("stmt\t4294967295\t2\t0\t1\t1\t1\t3\tLCALL\n"),
         "m:3: bad word count \"2\""},
        {"a plus sign", Map("stmt\t+1\t1\t0\t1\t1\t1\t3\tNOP\n"),
         "m:3: bad address \"+1\" (0 to 4294967295)"},
        {"statements out of order",
         Map("stmt\t5\t2\t0\t1\t1\t1\t3\tLCALL\nstmt\t6\t1\t0\t2\t1\t2\t3\tNOP\n"),
         "m:4: statement at address 6 overlaps or precedes the one before it"},
        {"unknown file", Map("stmt\t0\t1\t1\t1\t1\t1\t3\tNOP\n"),
         "m:3: file 1 names no file record before it"},
        {"end before start", Map("stmt\t0\t1\t0\t5\t1\t4\t3\tNOP\n"), "m:3: bad end line \"4\""},
        {"bad escape", Map("stmt\t0\t1\t0\t1\t1\t1\t3\ta\\x\n"),
         "m:3: bad escape in the statement text"},
        {"lone backslash", Map("stmt\t0\t1\t0\t1\t1\t1\t3\ta\\\n"),
         "m:3: bad escape in the statement text"},
        {"value beyond 32 bits", Map("symbol\tx\tdefine\t2147483648\t0\t1\t1\t0\n"),
         "m:3: bad value \"2147483648\""},
        {"a label of the command line", Map("symbol\tx\tlabel\t1\t-1\t0\t0\t0\n"),
         "m:3: bad file \"-1\""},
        {"a define of the command line with a line", Map("symbol\tx\tdefine\t1\t-1\t3\t1\t0\n"),
         "m:3: a define of the command line (file -1) has line 0 and column 0"},
        {"bad kind", Map("symbol\tx\tmacro\t1\t0\t1\t1\t0\n"),
         "m:3: bad symbol kind \"macro\" (label or define)"},
        {"twice", Map("symbol\tx\tlabel\t1\t0\t1\t1\t0\nsymbol\tx\tdefine\t1\t0\t2\t1\t0\n"),
         "m:4: symbol \"x\" defined twice"},
        {"file id out of order", Map("file\t2\tq.asm\t0\t3\n"),
         "m:3: file id 2 out of order (expected 1)"},
        {"parent not earlier", Map("file\t1\tq.asm\t1\t3\n"),
         "m:3: the parent of file 1 must be an earlier file"},
        {"groups out of order",
         Map("stmt\t0\t1\t0\t1\t1\t1\t3\tNOP\nsymbol\tx\tlabel\t0\t0\t1\t1\t0\n"),
         "m:4: a symbol record after the stmt records"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        SourceMap m;
        std::string error;
        EXPECT_FALSE(vesk::map::Parse(f.text, "m", m, error));
        EXPECT_EQ(error, f.error);
    }
}

}  // namespace

namespace {

// The manual's example maps are maps.
TEST(SourceMap, ManualExamplesParse) {
    const std::string doc = ReadFile(std::string(SOURCE_DIR) + "/docs/formats.md");
    int examples = 0;
    for (std::size_t at = doc.find("\n```map\n"); at != std::string::npos;
         at = doc.find("\n```map\n", at + 1)) {
        const std::size_t begin = at + 8;
        const std::size_t end = doc.find("\n```", begin);
        ASSERT_NE(end, std::string::npos);
        SourceMap m;
        std::string error;
        EXPECT_TRUE(vesk::map::Parse(doc.substr(begin, end + 1 - begin), "formats.md", m, error))
            << error;
        ++examples;
    }
    EXPECT_GE(examples, 1);
}

}  // namespace
