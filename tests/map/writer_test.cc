// The source map's writer against its reader: what one writes the other
// reads back, field for field, across the writer's blocks.

#include "map/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "map/sourcemap.h"

namespace {

using vesk::map::SourceMap;
using vesk::map::Statement;
using vesk::map::Symbol;
using vesk::map::Writer;

// Feeds known records to a Writer whose callback joins the blocks into one string, then parses
// that string and compares the resulting SourceMap with what went in. One list of Stmt both drives
// the statement calls and serves as the expected answer, so the two sides cannot drift apart. In
// both tests a file is declared before any record refers to it by index, and flush comes before
// the text is parsed.
struct Stmt {
    std::uint32_t address, words;
    Statement::Kind kind;
    int file, line, column, endLine, endColumn;
};

// A failed parse is recorded with the parser's message but does not stop the test, so callers
// check sizes before they index into the map.
SourceMap ReadBack(const std::string& text) {
    SourceMap m;
    std::string error;
    EXPECT_TRUE(vesk::map::Parse(text, "written.map", m, error)) << error;
    return m;
}

// The size check must be fatal because the loop indexes both lists by the same i. It leaves only
// this function; the calling test goes on.
void ExpectStatements(const SourceMap& m, const std::vector<Stmt>& want) {
    ASSERT_EQ(m.statements.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Statement& s = m.statements[i];
        const Stmt& w = want[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.address, w.address);
        EXPECT_EQ(s.words, w.words);
        EXPECT_EQ(s.kind, w.kind);
        EXPECT_EQ(s.file, w.file);
        EXPECT_EQ(s.line, w.line);
        EXPECT_EQ(s.column, w.column);
        EXPECT_EQ(s.endLine, w.endLine);
        EXPECT_EQ(s.endColumn, w.endColumn);
    }
}

// Every kind of record, with the text fields holding each byte that is
// escaped (and a backslash before a letter of an escape), and statements
// that take each shape of their record: following the last one or not, in
// another file, above the last one, over lines, with many words, wide
// columns, addresses past 2^31.
TEST(MapWriter, WhatItWritesIsReadBack) {
    // Holds a real tab, CR and LF, and also a backslash followed by the letter n. If the backslash
    // itself were not escaped, that pair would come back as a line feed.
    const std::string dir = "/work/a\tb\\n/c\r\nd";
    const std::string main = "m\\ain.asm";
    const std::string inc = "inc/\tx\ny\rz\\t.asm";
    const std::vector<std::string> params = {"reg\\", "va\tl", "\xC3\xA9t\xC3\xA9"};
    // The first four statements adjoin (0+1=1, 1+9=10, 10+10=20), then 40 leaves a gap after 21
    // and 42 adjoins again. Words 9 and 10 and columns 99 and 100 sit on either side of a change
    // in digit count. The last one ends at 0xFFFFFFFF, still within 32 bits.
    const std::vector<Stmt> stmts = {
        {0, 1, Statement::Kind::Code, 0, 1, 1, 1, 9},
        {1, 9, Statement::Kind::Data, 0, 10, 99, 10, 99},
        {10, 10, Statement::Kind::Node, 0, 11, 100, 11, 100},
        {20, 1, Statement::Kind::Fill, 0, 3, 1, 7, 2},
        {40, 2, Statement::Kind::Code, 1, 1, 5, 1, 12},
        {42, 1, Statement::Kind::Code, 0, 2000000, 1, 2000001, 1},
        {0x80000000u, 0x7FFFFFFFu, Statement::Kind::Fill, 1, 4, 1, 4, 3},
    };
    std::string text;
    Writer w([&](std::string_view block) { text.append(block); });
    w.header(dir);
    EXPECT_EQ(w.file(main, -1, 0), 0);
    EXPECT_EQ(w.file(inc, 0, 7), 1);
    w.macro("GET\\\t", 0, 2, 8, 5, params);
    w.macro("NONE", 1, 1, 1, 2, {});
    for (const Stmt& s : stmts)
        w.statement(s.address, s.words, s.kind, s.file, s.line, s.column, s.endLine, s.endColumn);
    const std::vector<Writer::Call> calls = {{vesk::map::kRepeatCall, 0, 30}, {"GET\\\t", 1, 2}};
    // The address is that of the last statement, on which the calls are looked for after parsing.
    w.expansion(0x80000000u, calls);
    w.table(0xFFFFFFF0u, 1, 9);
    w.skip(0, 4, 4);
    w.symbol("a\\b\tc\nd\re", Symbol::Kind::Label, 0x10000, 1, 3, 2, 0);
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // literal. File -1 goes with line and column 0.
    w.symbol("N", Symbol::Kind::Define, -2147483647 - 1, -1, 0, 0, 12);
    w.symbol("M", Symbol::Kind::Define, 7, 0, 1, 9, 2147483647);
    w.flush();

    const SourceMap m = ReadBack(text);
    EXPECT_EQ(m.version, vesk::map::kVersion);
    EXPECT_EQ(m.directory, dir);
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[0].name, main);
    EXPECT_EQ(m.files[0].parent, -1);
    EXPECT_EQ(m.files[1].name, inc);
    EXPECT_EQ(m.files[1].parent, 0);
    EXPECT_EQ(m.files[1].line, 7);
    ASSERT_EQ(m.macros.size(), 2u);
    EXPECT_EQ(m.macros[0].name, "GET\\\t");
    EXPECT_EQ(m.macros[0].params, params);
    EXPECT_EQ(m.macros[0].column, 8);
    EXPECT_EQ(m.macros[0].endLine, 5);
    EXPECT_TRUE(m.macros[1].params.empty());
    ExpectStatements(m, stmts);
    const auto& last = m.statements.back().calls;
    ASSERT_EQ(last.size(), 2u);
    EXPECT_TRUE(last[0].repeat);
    EXPECT_EQ(last[0].line, 30);
    EXPECT_FALSE(last[1].repeat);
    EXPECT_EQ(last[1].file, 1);
    ASSERT_EQ(m.tables.size(), 1u);
    EXPECT_EQ(m.tables[0].base, 0xFFFFFFF0u);
    ASSERT_EQ(m.skips.size(), 1u);
    EXPECT_EQ(m.skips[0].last, 4);
    ASSERT_EQ(m.symbols.size(), 3u);
    const Symbol* label = m.symbol("a\\b\tc\nd\re");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->kind, Symbol::Kind::Label);
    EXPECT_EQ(label->value, 0x10000);
    EXPECT_EQ(label->column, 2);
    const Symbol* n = m.symbol("N");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, Symbol::Kind::Define);
    EXPECT_EQ(n->value, -2147483647 - 1);
    EXPECT_EQ(n->file, -1);
    EXPECT_EQ(n->refs, 12);
    EXPECT_EQ(m.symbol("M")->refs, 2147483647);
}

// Many statements and a name longer than a block: records cross the blocks
// the writer hands on, and nothing is lost or doubled at their seams.
TEST(MapWriter, RecordsCrossItsBlocks) {
    std::string text;
    std::size_t blocks = 0;
    Writer w([&](std::string_view block) {
        text.append(block);
        ++blocks;
    });
    w.header("/");
    w.file("main.asm", -1, 0);
    w.file("inc.asm", 0, 1);
    // 200,002 characters, with the two that need escaping in the middle, far from either end of
    // the name.
    const std::string longName = std::string(100000, 'n') + "\\\t" + std::string(100000, 'm');
    std::vector<Stmt> stmts;
    std::uint32_t address = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::uint32_t words = 1 + static_cast<std::uint32_t>(i % 13);
        // Lines rise unevenly: i = 4, 5, 6 give 10, 11, 14, so the step is 1, 2 or 3.
        const int line = 2 + i * 2 - (i % 5 == 0 ? 1 : 0);
        const int column = 1 + i % 120;
        // Every 97th statement, the first included, starts 3 words past the end of the one before;
        // the rest adjoin.
        stmts.push_back({address + (i % 97 == 0 ? 3u : 0u), words,
                         static_cast<Statement::Kind>(1 + i % 4),
                         i % 700 == 0 && i ? 1 + (i > 15000) : 0, line, column,
                         line + (i % 11 == 0), column + 1});
        address = stmts.back().address + words;
        // Declares file 2 in the middle of the statements. The first statement to use it is i =
        // 15400, the next multiple of 700, so the index is known by then.
        if (i == 15000) w.file(longName, 1, 1);
        const Stmt& s = stmts.back();
        w.statement(s.address, s.words, s.kind, s.file, s.line, s.column, s.endLine, s.endColumn);
    }
    w.symbol(longName, Symbol::Kind::Label, 1, 2, 1, 1, 1);
    w.flush();
    // Without several blocks there would be no seams to cross, and the comparisons below would
    // pass without testing them.
    EXPECT_GT(blocks, 4u);

    const SourceMap m = ReadBack(text);
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_EQ(m.files[2].name, longName);
    EXPECT_NE(m.symbol(longName), nullptr);
    ExpectStatements(m, stmts);
}

}  // namespace
