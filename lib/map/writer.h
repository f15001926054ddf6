// The writer of the source map (docs/formats.md, "The source map"): records
// from plain values, in the bytes sourcemap.h reads back. It keeps a block
// of records and hands each full block to its output, so memory holds one
// block whatever the program's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "map/format.h"
#include "map/sourcemap.h"

namespace vesk::map {

namespace detail {

// Pieces of a statement's record, four bytes stored and the size of them kept.
struct FieldText {
    char text[4];
    unsigned char size;
};

// The record's head: the kind's letter, the word count (1 to 9) unless it
// is 1, a tab and the line (0 to 9 below the last statement's).
inline constexpr auto kHeads = [] {
    std::array<std::array<std::array<FieldText, 10>, 9>, 4> t{};
    for (int k = 0; k < 4; ++k)
        for (int w = 1; w <= 9; ++w)
            for (int d = 0; d <= 9; ++d) {
                FieldText& f = t[k][w - 1][d];
                unsigned n = 0;
                f.text[n++] = kKindLetters[k];
                if (w != 1) f.text[n++] = static_cast<char>('0' + w);
                f.text[n++] = '\t';
                f.text[n++] = static_cast<char>('0' + d);
                f.size = static_cast<unsigned char>(n);
            }
    return t;
}();

// A column below 100 between a tab and the character after it: the tab of
// the empty ENDLINE after COLUMN, the line feed after ENDCOLUMN.
constexpr std::array<FieldText, 100> ColumnFields(char after) {
    std::array<FieldText, 100> t{};
    for (unsigned v = 0; v < 100; ++v) {
        unsigned n = 0;
        t[v].text[n++] = '\t';
        if (v >= 10) t[v].text[n++] = static_cast<char>('0' + v / 10);
        t[v].text[n++] = static_cast<char>('0' + v % 10);
        t[v].text[n++] = after;
        t[v].size = static_cast<unsigned char>(n);
    }
    return t;
}
inline constexpr auto kColumnField = ColumnFields('\t');
inline constexpr auto kEndColumnField = ColumnFields('\n');

}  // namespace detail

class Writer {
public:
    // Where the records go: each full block, and what is left at flush().
    using Output = std::function<void(std::string_view)>;

    // A macro call or a repetition that led to a statement.
    struct Call {
        std::string_view name;  // the macro's, or kRepeatCall
        int file;
        int line;
    };

    explicit Writer(Output output) : output_(std::move(output)) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The first records: the version, and the directory the files' relative
    // names start from.
    void header(std::string_view directory);
    // The next file, numbered in the order of the calls from 0 (returned):
    // parent is the including file's number, -1 (line 0) for the main source.
    int file(std::string_view name, int parent, int line);
    // A statement of kind Code, Data, Node or Fill at address. Statements
    // come in ascending order of their addresses.
    void statement(std::uint32_t address, std::uint32_t words, Statement::Kind kind, int file,
                   int line, int column, int endLine, int endColumn);
    void table(std::uint32_t base, int file, int line);
    void skip(int file, int first, int last);
    void macro(std::string_view name, int file, int line, int column, int endLine,
               std::span<const std::string> params);
    // The calls, outermost first, of the statement written last (at address).
    void expansion(std::uint32_t address, std::span<const Call> calls);
    void symbol(std::string_view name, Symbol::Kind kind, std::int32_t value, int file, int line,
                int column, std::int64_t refs);
    // Hands what is left to the output.
    void flush();

private:
    // A statement's record, whatever its fields.
    [[gnu::noinline]] void statementRecord(std::uint32_t address, std::uint32_t words,
                                           Statement::Kind kind, int file, int line, int column,
                                           int endLine, int endColumn);
    // Appends the record (or records) in rec_ to the block and empties rec_.
    void add();

    Output output_;
    int fileCount_ = 0;
    // Records not yet handed on: kBlock bytes and room for one more record
    // of a statement.
    static constexpr std::size_t kBlock = 1 << 16, kRoom = 128;
    std::unique_ptr<char[]> block_ = std::make_unique<char[]>(kBlock + kRoom);
    std::size_t used_ = 0;
    // Where the next statement stands if it follows the last one, the last
    // one's file (0 before the first) and the line it starts on.
    std::uint32_t nextAddress_ = 0;
    int lastFile_ = 0;
    int lastLine_ = 0;
    std::string rec_;  // a record of another kind, being formatted
};

inline void Writer::statement(std::uint32_t address, std::uint32_t words, Statement::Kind kind,
                              int file, int line, int column, int endLine, int endColumn) {
    // Most statements follow the last one, in its file, on one line at most
    // nine lines on, with one to nine words and columns below 100: their
    // record is written here without a call, the others' by
    // statementRecord().
    const unsigned down = static_cast<unsigned>(line) - static_cast<unsigned>(lastLine_);
    const unsigned first = static_cast<unsigned>(column);
    const unsigned last = static_cast<unsigned>(endColumn);
    if (address != nextAddress_ || words - 1 >= 9 || file != lastFile_ || endLine != line ||
        down > 9 || first >= 100 || last >= 100) [[unlikely]]
        return statementRecord(address, words, kind, file, line, column, endLine, endColumn);
    // Three pieces of at most four bytes, each from a table: the kind, the
    // word count and the line, then each column with what follows it (on
    // the generated 100k program 14 instructions a statement fewer than
    // writing them a character or two at a time).
    char* p = block_.get() + used_;
    const detail::FieldText& head =
        detail::kHeads[(static_cast<unsigned>(kind) - 1) & 3][words - 1][down];
    const detail::FieldText& from = detail::kColumnField[first];
    const detail::FieldText& to = detail::kEndColumnField[last];
    std::memcpy(p, head.text, 4);
    p += head.size;
    std::memcpy(p, from.text, 4);
    p += from.size;
    std::memcpy(p, to.text, 4);
    p += to.size;
    used_ = static_cast<std::size_t>(p - block_.get());
    nextAddress_ = address + words;
    lastLine_ = line;
    if (used_ >= kBlock) flush();
}

}  // namespace vesk::map
