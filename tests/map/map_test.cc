// The source map reader: a map of the example program, and a table of
// faults, each with the message that names the map and the line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "map/sourcemap.h"
#include "support/run.h"

namespace {

using vesk::map::SourceMap;

// Feeds map text to vesk::map::Parse, or an open descriptor to vesk::map::Read, and checks the
// SourceMap and the error string that come back. The text comes from the fixtures here, from
// strings built in the tests, from a run of veskasm and from the manual. Good maps are checked
// through the vectors of SourceMap and its lookups statementAt and symbol; bad ones through a
// false result and the message. An ASSERT stands before an index or a pointer that a wrong result
// would make invalid, since an EXPECT lets the test run on. The builders Map, MapV2 and MapV1 put
// the same file record under the header of each version.
const std::string kFixtures = std::string(SOURCE_DIR) + "/tests/map/fixtures";

// The example program's map (examples/decoder with examples/bits included),
// as `veskasm --map` writes it.
TEST(SourceMap, ReadsTheExampleMap) {
    const std::string text = ReadFile(kFixtures + "/decoder.map");
    SourceMap m;
    std::string error;
    ASSERT_TRUE(vesk::map::Parse(text, "decoder.map", m, error)) << error;
    // Checked before files[1] is read: a map with one file would otherwise be indexed past its
    // end.
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[1].name, "examples/bits.asm");
    // The parent is the id of an earlier file, here the main source. The main source itself has
    // parent -1 in its record.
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
    // Address 13 is inside a statement of two words that starts at 12, so the lookup must search
    // by range and not by equal start.
    EXPECT_EQ(lcall->address, 12u);
    EXPECT_EQ(lcall->text, "LCALL PC = 81 [ header ]");
    EXPECT_EQ(lcall->line, 42);
    const auto* fill = m.statementAt(0x6F);
    ASSERT_NE(fill, nullptr);
    // 0x62 is 98, and 98 + 14 words = 112 = 0x70, the base of the table. Address 0x6F is therefore
    // the last fill word, and the lookup gives the start of the whole run.
    EXPECT_EQ(fill->address, 0x62u);
    EXPECT_EQ(fill->words, 14u);
    EXPECT_EQ(fill->text, "#SET ADDRESS = 112");
    // 0x78 is the last word of the program, so 0x79 is the first address past it. The pair pins
    // the end of the last statement from both sides; null is the answer for an address without a
    // statement.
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
    // Symbol lookup minds the case of letters: "irq" is found above, "IRQ" is not.
    EXPECT_EQ(m.symbol("IRQ"), nullptr);
    ASSERT_NE(m.symbol("CHECK"), nullptr);
    EXPECT_EQ(m.symbol("CHECK")->kind, vesk::map::Symbol::Kind::Define);
}

// The same program's map in the later versions: the statements of version 1
// with the kinds of their words, the directory, and the records in the order
// of the pass; version 3 gives what version 2 gives.
TEST(SourceMap, ReadsEachVersionAsTheOneBefore) {
    SourceMap v1, v2, v3;
    std::string error;
    ASSERT_TRUE(vesk::map::Parse(ReadFile(kFixtures + "/decoder.map"), "decoder.map", v1, error))
        << error;
    ASSERT_TRUE(
        vesk::map::Parse(ReadFile(kFixtures + "/decoder-v2.map"), "decoder-v2.map", v2, error))
        << error;
    ASSERT_TRUE(
        vesk::map::Parse(ReadFile(kFixtures + "/decoder-v3.map"), "decoder-v3.map", v3, error))
        << error;
    EXPECT_EQ(v1.version, 1);
    EXPECT_EQ(v2.version, 2);
    EXPECT_EQ(v3.version, 3);
    EXPECT_EQ(v1.directory, "");
    EXPECT_EQ(v2.directory, "/home/me/vesk");
    EXPECT_EQ(v3.directory, "/home/me/vesk");
    // The loop below walks three vectors with one index, so their sizes must agree before it
    // starts.
    ASSERT_EQ(v2.statements.size(), v1.statements.size());
    ASSERT_EQ(v3.statements.size(), v1.statements.size());
    for (std::size_t i = 0; i < v1.statements.size(); ++i) {
        const auto &a = v1.statements[i], &b = v2.statements[i], &c = v3.statements[i];
        SCOPED_TRACE(a.text);
        // Version 1 records carry the text of a statement but no kind, and versions 2 and 3 the
        // kind but no text. Unknown here and the empty text on the next line are how the reader
        // shows what a record did not hold.
        EXPECT_EQ(a.kind, vesk::map::Statement::Kind::Unknown);
        EXPECT_EQ(b.text, "");
        // std::tie compares all the fields at once without copying them. Kind and text stay out of
        // it because they differ between versions 1 and 2 by design.
        EXPECT_EQ(std::tie(a.address, a.words, a.file, a.line, a.column, a.endLine, a.endColumn),
                  std::tie(b.address, b.words, b.file, b.line, b.column, b.endLine, b.endColumn));
        // Between versions 2 and 3 the kind is compared too, as both write it.
        EXPECT_EQ(
            std::tie(b.address, b.words, b.kind, b.file, b.line, b.column, b.endLine, b.endColumn),
            std::tie(c.address, c.words, c.kind, c.file, c.line, c.column, c.endLine, c.endColumn));
        // The kind, by the form as version 1's text shows it.
        using K = vesk::map::Statement::Kind;
        // rfind(prefix, 0) == 0 tests for a prefix, as the search may only match at position 0.
        // Whatever matches none of the prefixes counts as code: "LCALL PC = 81 [ header ]" falls
        // through to Code, "ENDNODE (1,15,4)" is a Node.
        const K kind = a.text.rfind(".WORD", 0) == 0 ? K::Data
                       : a.text.rfind("JUMPNODE", 0) == 0 || a.text.rfind("ENDNODE", 0) == 0
                           ? K::Node
                       : a.text.rfind("#SET ADDRESS", 0) == 0 ? K::Fill
                                                              : K::Code;
        EXPECT_EQ(b.kind, kind);
    }
    // Pointers, so that the loop visits the maps already parsed and doesn't copy them.
    for (const SourceMap* later : {&v2, &v3}) {
        ASSERT_EQ(later->files.size(), v1.files.size());
        for (std::size_t i = 0; i < v1.files.size(); ++i)
            EXPECT_EQ(later->files[i].name, v1.files[i].name);
        ASSERT_EQ(later->symbols.size(), v1.symbols.size());
        for (const auto& sym : v1.symbols) {
            // Looked up by name and not by index, since the later versions may list symbols in
            // another order. With equal sizes, and names that can't be defined twice in a map,
            // finding each name of version 1 shows that the sets are the same.
            ASSERT_NE(later->symbol(sym.name), nullptr) << sym.name;
            EXPECT_EQ(later->symbol(sym.name)->value, sym.value);
            EXPECT_EQ(later->symbol(sym.name)->refs, sym.refs);
        }
        ASSERT_EQ(later->tables.size(), 1u);
        EXPECT_EQ(later->tables[0].base, 0x70u);
    }
}

// Reading from a descriptor gives what parsing the same bytes gives, also
// when a line crosses the reader's blocks.
TEST(SourceMap, ReadsFromADescriptorAsFromMemory) {
    ScratchDir dir;
    std::string text = "vesk-map\t1\nfile\t0\tp.asm\t-1\t0\n";
    // Statement a covers address a alone and stands on line a + 1, so no two overlap. The text
    // grows from 0 to 96 letters and starts again, which keeps the record lengths changing: the
    // 227,000 or so bytes put line ends at shifting offsets, and a block border is likely to fall
    // inside a record.
    for (int a = 0; a < 3000; ++a)
        text += "stmt\t" + std::to_string(a) + "\t1\t0\t" + std::to_string(a + 1) + "\t6\t" +
                std::to_string(a + 1) + "\t8\t" + std::string(a % 97, 'x') + "\n";
    dir.write("p.map", text);
    const int fd = ::open(dir.file("p.map").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SourceMap fromFd, fromMemory;
    std::string error;
    // An EXPECT and not an ASSERT, so that a failed read still reaches the close below.
    EXPECT_TRUE(vesk::map::Read(fd, "p.map", fromFd, error)) << error;
    ::close(fd);
    ASSERT_TRUE(vesk::map::Parse(text, "p.map", fromMemory, error)) << error;
    // Guards the indexing in the loop: a read that stopped early would leave fewer than 3000
    // statements.
    ASSERT_EQ(fromFd.statements.size(), 3000u);
    for (std::size_t i = 0; i < 3000; ++i) {
        EXPECT_EQ(fromFd.statements[i].text, fromMemory.statements[i].text);
        EXPECT_EQ(fromFd.statements[i].line, static_cast<int>(i) + 1);
    }
}

// An endless file of something else is refused at its first bytes.
TEST(SourceMap, RefusesAnEndlessOtherFileAtOnce) {
    // /dev/zero never reports an end of file and holds no line feed. A reader that first gathered
    // the whole input, or a whole line, would not return, and the test would hang instead of
    // failing.
    const int fd = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(fd, 0);
    SourceMap m;
    std::string error;
    EXPECT_FALSE(vesk::map::Read(fd, "/dev/zero", m, error));
    ::close(fd);
    // Only the start of the message is compared; what follows "not a source map" is left open
    // here. FaultsNameTheLine checks the full wording.
    EXPECT_EQ(error.rfind("/dev/zero:1: not a source map", 0), 0u) << error;
}

TEST(SourceMap, EscapesAndUnknownKinds) {
    // The doubled backslashes reach the parser as escapes. The file name holds backslash-t and two
    // backslashes, which must become one tab and one backslash; the statement text ends in an
    // escaped carriage return and line feed, followed by the real line feed that ends the record.
    const std::string text =
        "vesk-map\t1\n"
        "file\t0\tmy\\tdir\\\\p.asm\t-1\t0\n"
        "source-hash\t0\tabc\n"  // a kind of a later minor version
        "symbol\tx\tlabel\t0\t0\t2\t1\t0\n"
        "symbol\tDEBUG\tdefine\t1\t-1\t0\t0\t3\n"  // given with -D
        "stmt\t0\t1\t0\t2\t3\t2\t5\tG0 = 1 \\r\\n\n"
        "comment\n"
        "macro\tM\n"  // a kind that came with version 2
        "table\t0\t0\t4\n";
    SourceMap m;
    std::string error;
    ASSERT_TRUE(vesk::map::Parse(text, "m", m, error)) << error;
    EXPECT_EQ(m.files[0].name, "my\tdir\\p.asm");
    EXPECT_EQ(m.statements[0].text, "G0 = 1 \r\n");
    ASSERT_EQ(m.symbols.size(), 2u);
    // File -1 marks a define of the command line, which has no place in any source; its line and
    // column are 0.
    EXPECT_EQ(m.symbols[1].file, -1);
    // The table is the last record, after three of kinds unknown to version 1. Finding it shows
    // that such records are passed over one by one and don't end the reading.
    EXPECT_EQ(m.tables.size(), 1u);
    // The macro record has only two fields, which version 2 would refuse. In a version 1 map it
    // must be skipped before its fields are counted.
    EXPECT_TRUE(m.macros.empty());
}

// Each version's own statement records: version 3's are later kinds to a
// map of version 2, and its "stmt" records one of another version.
TEST(SourceMap, StatementRecordsOfOtherVersionsAreSkipped) {
    // The foreign records would show if they were read. In the first map "at 9" would move the
    // address to 9 and "in 3" names a file that has no record; in the second, "stmt 9" would put a
    // statement at 9. "x2" has the shape of a statement record, letter and word count, but its
    // letter is no kind and it is skipped as well.
    for (const char* text : {"vesk-map\t2\nfile\t0\tp.asm\t-1\t0\nat\t9\nin\t3\nc\t1\t1\t\t3\n"
                             "stmt\t\t1\tc\t0\t1\t1\t\t3\n",
                             "vesk-map\t3\nfile\t0\tp.asm\t-1\t0\nstmt\t9\t1\tc\t0\t1\t1\t\t3\n"
                             "c\t1\t1\t\t3\nx2\t1\n"}) {
        SCOPED_TRACE(text);
        SourceMap m;
        std::string error;
        ASSERT_TRUE(vesk::map::Parse(text, "m", m, error)) << error;
        ASSERT_EQ(m.statements.size(), 1u);
        // An empty address in version 2, or none in version 3, means the end of the statement
        // before. With nothing before it, that is 0, and it stays 0 only if the skipped records
        // left no trace.
        EXPECT_EQ(m.statements[0].address, 0u);
    }
}

// The skipped branches and the macros of a map that veskasm writes, in an
// included file as in the main source.
TEST(SourceMap, ReadsSkippedBranchesAndMacros) {
    ScratchDir dir;
    dir.write("p.asm",
              "#MACRO PUT a, b\n"  // 1
              "\t.WORD a\n"
              "\t.WORD b\n"
              "#ENDMACRO\n"  // 4
              "#IF 0\n"
              "\tNOP\n"  // 6
              "\tNOP\n"  // 7
              "#ELSE\n"
              "\tPUT 1, 2\n"
              "#ENDIF\n"
              "#IF 1\n"
              "#ENDIF\n"  // an empty branch: nothing skipped
              "#INCLUDE q\n");
    dir.write("q.asm",
              "#MACRO NONE\n"
              "\tNOP\n"
              "#ENDMACRO\n"
              "#IFDEF NOWHERE\n"
              "\tNONE\n"  // 5
              "#ENDIF\n"
              "\tNONE\n");
    // The map comes from the assembler itself, so this test fails if writer and reader disagree on
    // the format.
    const RunResult r = RunProgram(VESKASM_PATH, {"--map", "p.map", "p"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    SourceMap m;
    std::string error;
    ASSERT_TRUE(vesk::map::Parse(dir.read("p.map"), "p.map", m, error)) << error;
    ASSERT_EQ(m.skips.size(), 2u);
    EXPECT_EQ(std::tie(m.skips[0].file, m.skips[0].first, m.skips[0].last),
              std::make_tuple(0, 6, 7));
    // File 1 is q.asm, and its line numbers start again at 1.
    EXPECT_EQ(std::tie(m.skips[1].file, m.skips[1].first, m.skips[1].last),
              std::make_tuple(1, 5, 5));
    ASSERT_EQ(m.macros.size(), 2u);
    const vesk::map::Macro& put = m.macros[0];
    EXPECT_EQ(put.name, "PUT");
    EXPECT_EQ(std::tie(put.file, put.line, put.column, put.endLine), std::make_tuple(0, 1, 10, 4));
    EXPECT_EQ(put.params, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.macros[1].name, "NONE");
    EXPECT_EQ(m.macros[1].file, 1);
    // A macro without parameters has an empty list, not a list of one empty name.
    EXPECT_TRUE(m.macros[1].params.empty());
    // PUT 1, 2 gives two words and the last NONE one. The NONE inside the skipped branch gives
    // nothing, so a fourth statement would mean that it was assembled.
    ASSERT_EQ(m.statements.size(), 3u);
    // The first statement comes from the body of PUT, called once from the main source, so one
    // call is recorded.
    EXPECT_EQ(m.statements[0].calls.size(), 1u);
}

// One bad map and the answer to it. The name appears only in the trace of a failing case; the text
// is the whole map with its header, as some faults lie in the header itself; the error must match
// to the last character.
struct Fault {
    const char* name;
    std::string text;
    std::string error;
};

// A map's header and main file record, then body: of this version, or of
// an earlier one.
std::string Map(const std::string& body) {
    return "vesk-map\t3\ndir\t/p\nfile\t0\tp.asm\t-1\t0\n" + body;
}
// Three lines as in Map, so the line numbers of the faults agree between versions 2 and 3.
std::string MapV2(const std::string& body) {
    return "vesk-map\t2\ndir\t/p\nfile\t0\tp.asm\t-1\t0\n" + body;
}
std::string MapV1(const std::string& body) { return "vesk-map\t1\nfile\t0\tp.asm\t-1\t0\n" + body; }

// Addresses past FFFF, as #SET ADDRESS or a long program gives them: fill
// words and statements up to the last address of 32 bits.
TEST(SourceMap, AddressesPastFFFF) {
    // Both maps hold the same four statements: fill words at 0 to 69999, code at 70000 and 70001,
    // one fill word at 4294967294 and a node at 4294967295. Version 3 names an address only at the
    // jump, with "at"; version 2 leaves the address field empty where a statement follows the one
    // before, and the file field empty where the file stays the same.
    for (const std::string& text : {Map("f70000\t1\t1\t\t20\n"
                                        "c2\t1\t9\t\t15\n"
                                        "table\t70002\t0\t3\n"
                                        "at\t4294967294\n"
                                        "f\t1\t1\t0\t20\n"
                                        "n\t1\t9\t0\t11\n"),
                                    MapV2("stmt\t\t70000\tf\t0\t1\t1\t\t20\n"
                                          "stmt\t\t2\tc\t\t2\t9\t\t15\n"
                                          "table\t70002\t0\t3\n"
                                          "stmt\t4294967294\t1\tf\t0\t3\t1\t3\t20\n"
                                          "stmt\t\t1\tn\t\t4\t9\t4\t11\n")}) {
        SourceMap m;
        std::string error;
        ASSERT_TRUE(vesk::map::Parse(text, "m", m, error)) << error;
        ASSERT_NE(m.statementAt(70001), nullptr);
        // Cut to 16 bits, 70001 would be 4465, an address among the fill words, and the lookup
        // would give address 0.
        EXPECT_EQ(m.statementAt(70001)->address, 70000u);
        EXPECT_EQ(m.statementAt(65536)->words, 70000u);
        // This statement ends at 2^32, one more than 32 bits can hold. An end computed in 32 bits
        // would wrap to 0 and the last address would seem to belong to nothing.
        ASSERT_NE(m.statementAt(4294967295u), nullptr);
        EXPECT_EQ(m.statementAt(4294967295u)->line, 4);
        EXPECT_EQ(m.statementAt(4294967295u)->kind, vesk::map::Statement::Kind::Node);
        EXPECT_EQ(m.tables[0].base, 70002u);
        // The end line of this record is empty, which means the line on which the statement
        // starts.
        EXPECT_EQ(m.statementAt(70000)->endLine, 2);
    }
}

// Version 3 counts lines from the last statement's, across files and back
// up a macro's body; the file of a statement is the last "in"'s, file 0
// before any.
TEST(SourceMap, ReadsLinesAndFilesOfVersion3) {
    const std::string text =
        Map("file\t1\tq.asm\t0\t7\n"
            "c\t12\t6\t\t9\n"  // 12
            "in\t1\n"
            "d\t-9\t3\t2\t4\n"  // 3 to 5, in q.asm
            "in\t0\n"
            "c2\t0\t100\t\t120\n"        // 3 again
            "c\t2147483644\t1\t\t1\n");  // the last line there is
    SourceMap m;
    std::string error;
    ASSERT_TRUE(vesk::map::Parse(text, "m", m, error)) << error;
    ASSERT_EQ(m.statements.size(), 4u);
    using S = vesk::map::Statement;
    // Gathers the position of a statement into one tuple, so that a single comparison covers it
    // and the expected values read as one row.
    auto place = [](const S& s) {
        return std::make_tuple(s.address, s.words, s.file, s.line, s.column, s.endLine,
                               s.endColumn);
    };
    EXPECT_EQ(place(m.statements[0]), std::make_tuple(0u, 1u, 0, 12, 6, 12, 9));
    EXPECT_EQ(place(m.statements[1]), std::make_tuple(1u, 1u, 1, 3, 3, 5, 4));
    // Two words from address 2 on, which is why the next statement starts at 4.
    EXPECT_EQ(place(m.statements[2]), std::make_tuple(2u, 2u, 0, 3, 100, 3, 120));
    EXPECT_EQ(place(m.statements[3]), std::make_tuple(4u, 1u, 0, 2147483647, 1, 2147483647, 1));
    EXPECT_EQ(m.statements[1].kind, S::Kind::Data);
}

TEST(SourceMap, FaultsNameTheLine) {
    // Word counts are checked against the room left below 2^32. After "at 4294967295" one word
    // fits, so "c2" is refused, and so is any statement after a single "c" there. An overlap is a
    // fault of its own: a statement of two words at 5 covers 5 and 6, so one at 6 overlaps it.
    const Fault faults[] = {
        {"a later major version", "vesk-map\t4\nfile\t0\tp\t-1\t0\n",
         "m:1: map version 4 is not supported (this reader reads versions 1 to 3)"},
        {"an earlier one", "vesk-map\t0\nfile\t0\tp\t-1\t0\n",
         "m:1: map version 0 is not supported (this reader reads versions 1 to 3)"},
        {"no header", "file\t0\tp.asm\t-1\t0\n",
         "m:1: not a source map (it must begin with \"vesk-map\", a tab and the version)"},
        {"empty file", "", "m:1: empty file, not a source map"},
        {"only the header", "vesk-map\t3\n", "m:1: no file record"},
        // Version 3.
        {"v3 cut short", Map("c\t1\t1\t\t3"),
         "m:4: the last line has no line feed (the map is cut short)"},
        {"v3 too few fields", Map("c\t1\t1\t3\n"),
         "m:4: a statement record has 5 fields, this one 4"},
        {"v3 no words", Map("c0\t1\t1\t\t3\n"), "m:4: bad word count \"0\""},
        {"v3 words past 2^32", Map("at\t4294967295\nc2\t1\t1\t\t3\n"), "m:5: bad word count \"2\""},
        {"v3 a statement after the last address",
         Map("at\t4294967295\nc\t1\t1\t\t3\nd\t1\t1\t\t3\n"), "m:6: bad word count \"1\""},
        {"v3 line 0", Map("c\t1\t1\t\t3\nc\t-1\t1\t\t3\n"), "m:5: bad line \"-1\""},
        {"v3 a line past 32 bits", Map("c\t2147483647\t1\t\t3\nc\t1\t1\t\t3\n"),
         "m:5: bad line \"1\""},
        {"v3 a plus sign", Map("c\t+1\t1\t\t3\n"), "m:4: bad line \"+1\""},
        {"v3 column 0", Map("c\t1\t0\t\t3\n"), "m:4: bad column \"0\""},
        {"v3 an end above the start", Map("c\t1\t1\t-1\t3\n"), "m:4: bad end line \"-1\""},
        {"v3 no end column", Map("c\t1\t1\t\t\n"), "m:4: bad end column \"\""},
        {"v3 an unknown file", Map("in\t1\n"), "m:4: file 1 names no file record before it"},
        {"v3 statements without a file", "vesk-map\t3\ndir\t/p\nc\t1\t1\t\t3\n",
         "m:3: file 0 names no file record before it"},
        {"v3 an address before the last statement's end", Map("c2\t1\t1\t\t3\nat\t1\n"),
         "m:5: statement at address 1 overlaps or precedes the one before it"},
        {"v3 an at record without its address", Map("at\n"),
         "m:4: an at record has 2 fields, this one 1"},
        {"v3 an in record with two files", Map("in\t0\t0\n"),
         "m:4: an in record has 2 fields, this one 3"},
        {"v3 an expand record of another address", Map("c\t1\t1\t\t3\nexpand\t1\tM\t0\t1\n"),
         "m:5: an expand record that follows no statement record of its address"},
        {"cut short", MapV2("stmt\t0\t1\tc\t0\t1\t1\t1\t3"),
         "m:4: the last line has no line feed (the map is cut short)"},
        {"empty record", MapV2("\n"), "m:4: empty record"},
        {"too few fields", MapV2("stmt\t0\t1\tc\t0\t1\t1\t1\n"),
         "m:4: a stmt record has 9 fields, this one 8"},
        {"the text of version 1", MapV2("stmt\t0\t1\tc\t0\t1\t1\t1\t3\tNOP\n"),
         "m:4: a stmt record has 9 fields, this one 10"},
        {"no kind", MapV2("stmt\t0\t1\t0\t1\t1\t1\t3\tNOP\n"),
         "m:4: bad statement kind \"0\" (c, d, n or f)"},
        {"bad kind", MapV2("stmt\t0\t1\tcode\t0\t1\t1\t1\t3\n"),
         "m:4: bad statement kind \"code\" (c, d, n or f)"},
        {"a second dir", MapV2("dir\t/q\n"), "m:4: a second dir record"},
        {"a dir without its field", "vesk-map\t2\ndir\n",
         "m:2: a dir record has 2 fields, this one 1"},
        {"address beyond 32 bits", MapV2("stmt\t4294967296\t1\tc\t0\t1\t1\t1\t3\n"),
         "m:4: bad address \"4294967296\" (0 to 4294967295)"},
        {"a long call at the last address", MapV2("stmt\t4294967295\t2\tc\t0\t1\t1\t1\t3\n"),
         "m:4: bad word count \"2\""},
        {"a plus sign", MapV2("stmt\t+1\t1\tc\t0\t1\t1\t1\t3\n"),
         "m:4: bad address \"+1\" (0 to 4294967295)"},
        {"statements out of order",
         MapV2("stmt\t5\t2\tc\t0\t1\t1\t1\t3\nstmt\t6\t1\tc\t0\t2\t1\t2\t3\n"),
         "m:5: statement at address 6 overlaps or precedes the one before it"},
        {"unknown file", MapV2("stmt\t0\t1\tc\t1\t1\t1\t1\t3\n"),
         "m:4: file 1 names no file record before it"},
        {"a file named before its record",
         MapV2("stmt\t0\t1\tc\t1\t1\t1\t1\t3\nfile\t1\tq.asm\t0\t3\n"),
         "m:4: file 1 names no file record before it"},
        {"the first statement without its file", MapV2("stmt\t\t1\tc\t\t1\t1\t\t3\n"),
         "m:4: bad file \"\""},
        {"an empty address after the last one",
         MapV2("stmt\t4294967295\t1\tc\t0\t1\t1\t\t3\nstmt\t\t1\tc\t\t2\t1\t\t3\n"),
         "m:5: bad word count \"1\""},
        {"end before start", MapV2("stmt\t0\t1\tc\t0\t5\t1\t4\t3\n"), "m:4: bad end line \"4\""},
        {"bad escape", "vesk-map\t2\ndir\t/a\\x\n", "m:2: bad escape in the directory"},
        {"value beyond 32 bits", MapV2("symbol\tx\tdefine\t2147483648\t0\t1\t1\t0\n"),
         "m:4: bad value \"2147483648\""},
        {"a label of the command line", MapV2("symbol\tx\tlabel\t1\t-1\t0\t0\t0\n"),
         "m:4: bad file \"-1\""},
        {"a define of the command line with a line", MapV2("symbol\tx\tdefine\t1\t-1\t3\t1\t0\n"),
         "m:4: a define of the command line (file -1) has line 0 and column 0"},
        {"bad symbol kind", MapV2("symbol\tx\tmacro\t1\t0\t1\t1\t0\n"),
         "m:4: bad symbol kind \"macro\" (label or define)"},
        {"twice", MapV2("symbol\tx\tlabel\t1\t0\t1\t1\t0\nsymbol\tx\tdefine\t1\t0\t2\t1\t0\n"),
         "m:5: symbol \"x\" defined twice"},
        {"file id out of order", MapV2("file\t2\tq.asm\t0\t3\n"),
         "m:4: file id 2 out of order (expected 1)"},
        {"parent not earlier", MapV2("file\t1\tq.asm\t1\t3\n"),
         "m:4: the parent of file 1 must be an earlier file"},
        {"a skip record without its last line", MapV2("skip\t0\t3\n"),
         "m:4: a skip record has 4 fields, this one 3"},
        {"a skip of another file", MapV2("skip\t1\t3\t4\n"),
         "m:4: file 1 names no file record before it"},
        {"a skip from line 0", MapV2("skip\t0\t0\t4\n"), "m:4: bad first line \"0\""},
        {"a skip that ends before it starts", MapV2("skip\t0\t5\t4\n"), "m:4: bad last line \"4\""},
        {"a macro record without its parameters", MapV2("macro\tM\t0\t1\t8\t3\n"),
         "m:4: a macro record has 7 fields, this one 6"},
        {"a macro without a name", MapV2("macro\t\t0\t1\t8\t3\ta\n"), "m:4: bad macro name"},
        {"a macro at column 0", MapV2("macro\tM\t0\t1\t0\t3\ta\n"), "m:4: bad column \"0\""},
        {"a macro that ends on its own line", MapV2("macro\tM\t0\t3\t8\t3\ta\n"),
         "m:4: bad end line \"3\""},
        {"an empty parameter", MapV2("macro\tM\t0\t1\t8\t3\ta,,b\n"), "m:4: bad macro parameters"},
        {"a parameter list ending in a comma", MapV2("macro\tM\t0\t1\t8\t3\ta,\n"),
         "m:4: bad macro parameters"},
        {"a macro defined twice", MapV2("macro\tM\t0\t1\t8\t3\t\nmacro\tM\t0\t4\t8\t6\t\n"),
         "m:5: macro \"M\" defined twice"},
        // Version 1: the text field, and the groups each whole and in order.
        {"version 1 without the text", MapV1("stmt\t0\t1\t0\t1\t1\t1\t3\n"),
         "m:3: a stmt record has 9 fields, this one 8"},
        {"version 1 bad escape", MapV1("stmt\t0\t1\t0\t1\t1\t1\t3\ta\\x\n"),
         "m:3: bad escape in the statement text"},
        {"version 1 groups out of order",
         MapV1("stmt\t0\t1\t0\t1\t1\t1\t3\tNOP\nsymbol\tx\tlabel\t0\t0\t1\t1\t0\n"),
         "m:4: a symbol record after the stmt records"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        // New for each case, so that nothing read or reported for one map can reach the next.
        SourceMap m;
        std::string error;
        // EXPECT lets the loop go on, so one run reports all the cases that fail.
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
    // The leading line feed in the search makes the fence count only at the start of a line.
    // Searching again from at + 1 is enough, since the same fence can't match twice.
    for (std::size_t at = doc.find("\n```map\n"); at != std::string::npos;
         at = doc.find("\n```map\n", at + 1)) {
        // The opening fence with both its line feeds is 8 characters, so begin is the first byte
        // of the map.
        const std::size_t begin = at + 8;
        const std::size_t end = doc.find("\n```", begin);
        // Without a closing fence the length below would be worked out from npos and mean nothing.
        ASSERT_NE(end, std::string::npos);
        SourceMap m;
        std::string error;
        // end is at the line feed before the closing fence, and end + 1 takes it into the map.
        // Without it the last line would have no line feed and be refused as cut short.
        EXPECT_TRUE(vesk::map::Parse(doc.substr(begin, end + 1 - begin), "formats.md", m, error))
            << error;
        ++examples;
    }
    // Without this the test would pass on a manual in which no example was found, for instance
    // after the fences were renamed.
    EXPECT_GE(examples, 1);
}

}  // namespace
