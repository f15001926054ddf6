// Positions in a source text. The assembler names a place by line (1-based)
// and column (1-based, a tab counting five, every other byte one); the
// protocol by line (0-based) and character (UTF-16 code units). A line ends
// at a line feed only, as the assembler reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/charclass.h"

namespace veskls {

struct Position {
    int line = 0;       // 0-based
    int character = 0;  // UTF-16 code units
    bool operator==(const Position&) const = default;
};

struct Range {
    Position start, end;
    bool operator==(const Range&) const = default;
};

// A label character, as the scanner classes it.
using vesk::IsLabelChar;

// The UTF-16 length of the first `bytes` bytes of a line; a byte that is no
// part of a well-formed UTF-8 sequence counts one (the client sees it as one
// replacement character).
int Utf16Length(std::string_view line, std::size_t bytes);
// The byte offset of a UTF-16 offset (clamped to the line; inside a
// surrogate pair it rounds down).
std::size_t ByteOffset(std::string_view line, int character);

// The byte whose display span holds the assembler's column, or npos when the
// column is 0 or lies past the line's end.
std::size_t ByteAtColumn(std::string_view line, int column);
// The display column (1-based) of a byte.
int ColumnOfByte(std::string_view line, std::size_t byte);

// A text split into lines.
class LineIndex {
public:
    explicit LineIndex(std::string_view text);
    int lines() const { return static_cast<int>(starts_.size()); }
    // The line's text without its line feed (and without one carriage
    // return before it, which the client takes as part of the line end);
    // empty past the last line.
    std::string_view line(int index) const;  // 0-based
    // A range of bytes of one line as a protocol range.
    Range range(int index, std::size_t fromByte, std::size_t toByte) const;
    Position position(int index, std::size_t byte) const;

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

// A text that ranged changes edit in place. Its bytes stand before and
// after a gap, kept where the last change was made: a change costs the
// bytes between it and the one before, and those it removes and inserts,
// not the whole text. Lines end at line feeds, as LineIndex has them.
class EditBuffer {
public:
    explicit EditBuffer(std::string_view text);
    // Replaces the text between two positions (in either order) by `text`.
    // A line before the first is the text's start, one past the last its
    // end; a character past the end of its line is the line's end.
    void replace(Position from, Position to, std::string_view text);
    std::string text() const;
    std::size_t size() const { return buf_.size() - (gapEnd_ - gap_); }

private:
    std::size_t offset(Position p);  // where a position stands; moves the gap to its line
    void moveGap(std::size_t to);
    std::string buf_;
    std::size_t gap_ = 0, gapEnd_ = 0;  // the gap: buf_[gap_, gapEnd_)
    int gapLine_ = 0;                   // the line feeds before the gap
};

// The bytes [first, last) of the token whose last character stands under a
// report's caret: a name or number (with a leading "$" or "."), an increment
// form (R0++), a comment up to the caret, or the single character there.
// An empty range at the line's end when the caret is past it, at its start
// for column 0.
struct ByteSpan {
    std::size_t first = 0, last = 0;
};
ByteSpan TokenAtCaret(std::string_view line, int column);

// The run of label characters around a byte (a name, keyword or number),
// with a leading "." or "#" kept (".WORD", "#DEFINE"); empty when the byte is
// none of them or lies in a comment.
ByteSpan WordAt(std::string_view line, std::size_t byte);

// Where `name` stands as a whole word on the line: the occurrence that ends
// at or before the column's byte, else the first one; npos when it is not on
// the line.
std::size_t FindName(std::string_view line, std::string_view name, int column);

}  // namespace veskls
