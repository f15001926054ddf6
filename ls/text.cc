/*
 * Converts between the ways a place in a line is counted (bytes, UTF-16 units, display columns
 * counted from 1), splits a text into lines, applies edits to one and finds the words in a line.
 * The UTF-16 conversions serve both the line index, which turns bytes into positions, and the edit
 * buffer, which turns positions into bytes. The edit buffer holds its text around a gap that
 * follows the edits, so that a change near the last one moves few bytes.
 */
#include "text.h"

#include <algorithm>
#include <cstring>

#include "core/columns.h"
#include "util/utf8.h"

namespace veskls {

namespace {

// The length of a UTF-8 sequence at line[at] and its UTF-16 length; 1 and 1
// for a byte that starts none.
struct Sequence {
    std::size_t bytes;
    int units;
};

Sequence SequenceAt(std::string_view line, std::size_t at) {
    if (static_cast<unsigned char>(line[at]) < 0x80) return {1, 1};
    const std::size_t len = vesk::util::Utf8SequenceLength(line, at);
    if (len == 0) return {1, 1};
    // UTF-16 writes a four-byte sequence as a surrogate pair, hence 2 units; shorter ones take 1.
    // A length of at least 1 keeps the scanning loops moving over malformed bytes.
    return {len, len == 4 ? 2 : 1};
}

}  // namespace

// A count that ends inside a sequence takes in the whole sequence: 1 byte into a two-byte letter
// gives 1 unit.
int Utf16Length(std::string_view line, std::size_t bytes) {
    bytes = std::min(bytes, line.size());
    int units = 0;
    std::size_t i = 0;
    while (i < bytes) {
        Sequence s = SequenceAt(line, i);
        units += s.units;
        i += s.bytes;
    }
    return units;
}

std::size_t ByteOffset(std::string_view line, int character) {
    int units = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        Sequence s = SequenceAt(line, i);
        // A character that falls between the halves of a surrogate pair gives the start of its
        // sequence. A negative one gives 0, one past the end the line's length.
        if (units + s.units > character) break;
        units += s.units;
        i += s.bytes;
    }
    return i;
}

std::size_t ByteAtColumn(std::string_view line, int column) {
    if (column <= 0) return std::string_view::npos;
    long shown = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        shown += vesk::ColumnsOf(line[i]);
        // The byte whose width first reaches the column is the one. A byte that adds no width
        // can't be it, since the sum did not reach the column before it either.
        if (column <= shown) return i;
    }
    return std::string_view::npos;
}

int ColumnOfByte(std::string_view line, std::size_t byte) {
    return 1 + vesk::ColumnsOf(line.substr(0, byte));
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
    // Even an empty text has one line, and a text that ends in a line feed has an empty last one.
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts_.push_back(i + 1);
}

std::string_view LineIndex::line(int index) const {
    if (index < 0 || index >= lines()) return {};
    std::size_t from = starts_[static_cast<std::size_t>(index)];
    std::size_t to = index + 1 < lines() ? starts_[static_cast<std::size_t>(index) + 1] - 1
                                         : text_.size();
    if (to > from && text_[to - 1] == '\r' && to < text_.size()) --to;
    return text_.substr(from, to - from);
}

Position LineIndex::position(int index, std::size_t byte) const {
    return {index, Utf16Length(line(index), byte)};
}

Range LineIndex::range(int index, std::size_t fromByte, std::size_t toByte) const {
    return {position(index, fromByte), position(index, toByte)};
}

// The text is buf_ up to gap_ and again from gapEnd_; what lies between is no part of it. gapLine_
// must equal the line feeds before the gap.
EditBuffer::EditBuffer(std::string_view text) : buf_(text), gap_(0), gapEnd_(0) {}

std::string EditBuffer::text() const {
    std::string out;
    out.reserve(size());
    out.append(buf_, 0, gap_);
    out.append(buf_, gapEnd_);
    return out;
}

// Takes an offset in the text, not in buf_. The line feeds are counted before the move overwrites
// them, and memmove is needed because the ranges overlap when the distance exceeds the gap's
// width.
void EditBuffer::moveGap(std::size_t to) {
    const std::size_t width = gapEnd_ - gap_;
    char* b = buf_.data();
    if (to < gap_) {
        const std::size_t n = gap_ - to;
        gapLine_ -= static_cast<int>(std::count(b + to, b + gap_, '\n'));
        std::memmove(b + gapEnd_ - n, b + to, n);
    } else if (to > gap_) {
        const std::size_t n = to - gap_;
        gapLine_ += static_cast<int>(std::count(b + gapEnd_, b + gapEnd_ + n, '\n'));
        std::memmove(b + gap_, b + gapEnd_, n);
    }
    gap_ = to;
    gapEnd_ = to + width;
}

// Returns an offset in the text, and as a side effect leaves the gap at the start of that line.
std::size_t EditBuffer::offset(Position p) {
    if (p.line < 0) return 0;
    // The start of the line: the gap goes there, over the line feeds
    // between.
    const char* b = buf_.data();
    if (p.line <= gapLine_) {
        std::size_t at = gap_;
        int feeds = gapLine_ - p.line + 1;  // to pass, going back
        while (at > 0 && !(b[at - 1] == '\n' && --feeds == 0)) --at;
        moveGap(at);
    } else {
        std::size_t at = gapEnd_;
        for (int feeds = p.line - gapLine_; feeds > 0; ++at) {
            if (at == buf_.size()) return size();  // past the last line
            if (b[at] == '\n') --feeds;
        }
        moveGap(gap_ + (at - gapEnd_));
    }
    // The line now stands right after the gap.
    std::string_view rest(buf_.data() + gapEnd_, buf_.size() - gapEnd_);
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without this a character past the line's end would land between the carriage return and the
    // line feed.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return gap_ + ByteOffset(line, p.character);
}

void EditBuffer::replace(Position from, Position to, std::string_view text) {
    std::size_t a = offset(from);
    // This may move the gap again, but a stays valid, being an offset in the text.
    std::size_t z = offset(to);
    if (z < a) std::swap(a, z);
    moveGap(a);
    gapEnd_ += z - a;  // the bytes removed join the gap
    if (gapEnd_ - gap_ < text.size()) {
        // A wider gap, in a buffer that grows by half at least: the
        // copies cost the bytes inserted, over many changes.
        const std::size_t tail = buf_.size() - gapEnd_;
        // Inserting 10 bytes into a text of 1000 makes a gap of 4106, into one of 20000 a gap of
        // 10010.
        const std::size_t width = text.size() + std::max<std::size_t>(size() / 2, 4096);
        std::string grown(gap_ + width + tail, '\0');
        std::memcpy(grown.data(), buf_.data(), gap_);
        std::memcpy(grown.data() + gap_ + width, buf_.data() + gapEnd_, tail);
        // Comes after both copies, which read the old buffer. The text inserted must not point
        // into that buffer.
        buf_ = std::move(grown);
        gapEnd_ = gap_ + width;
    }
    std::memcpy(buf_.data() + gap_, text.data(), text.size());
    gap_ += text.size();
    // Only the insertion changes the count: the bytes removed stood after the gap.
    gapLine_ += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

ByteSpan TokenAtCaret(std::string_view line, int column) {
    if (column <= 0) return {0, 0};
    std::size_t b = ByteAtColumn(line, column);
    if (b == std::string_view::npos) return {line.size(), line.size()};
    auto label = [&](std::size_t i) { return IsLabelChar(static_cast<unsigned char>(line[i])); };
    // Inside a comment: from its ";" to the caret.
    std::size_t semi = line.substr(0, b + 1).find(';');
    if (semi != std::string_view::npos) return {semi, b + 1};
    std::size_t first = b, last = b + 1;
    char c = line[b];
    if ((c == '+' || c == '-') && b > 0 && line[b - 1] == c) {
        // An increment form: the register before the two signs.
        first = b - 1;
        while (first > 0 && label(first - 1)) --first;
        // With the caret under the last sign of "x++" the range is all three bytes.
        return {first, last};
    }
    if (!label(b)) return {b, b + 1};
    // The caret stands under a token's last character: the range ends there.
    while (first > 0 && label(first - 1)) --first;
    if (first > 0 && (line[first - 1] == '$' || line[first - 1] == '.')) --first;
    return {first, last};
}

ByteSpan WordAt(std::string_view line, std::size_t byte) {
    if (byte > line.size()) return {line.size(), line.size()};
    if (line.substr(0, byte).find(';') != std::string_view::npos) return {byte, byte};
    auto label = [&](std::size_t i) { return IsLabelChar(static_cast<unsigned char>(line[i])); };
    std::size_t at = byte;
    // The cursor may stand just after the word's last character.
    if ((at == line.size() || !label(at)) && at > 0 && label(at - 1)) --at;
    // A cursor on the dot of ".loop" steps to the "l"; the dot is taken back in below, giving 0 to
    // 5.
    if (at < line.size() && line[at] == '.' && at + 1 < line.size() && label(at + 1)) ++at;
    if (at >= line.size() || !label(at)) return {byte, byte};
    std::size_t first = at, last = at + 1;
    while (first > 0 && label(first - 1)) --first;
    while (last < line.size() && label(last)) ++last;
    if (first > 0 && line[first - 1] == '.') --first;
    return {first, last};
}

std::size_t FindName(std::string_view line, std::string_view name, int column) {
    if (name.empty()) return std::string_view::npos;
    auto whole = [&](std::size_t at) {
        std::size_t end = at + name.size();
        bool before = at == 0 || !IsLabelChar(static_cast<unsigned char>(line[at - 1]));
        bool after = end >= line.size() || !IsLabelChar(static_cast<unsigned char>(line[end]));
        return before && after;
    };
    std::size_t b = ByteAtColumn(line, column);
    if (b != std::string_view::npos && b + 1 >= name.size()) {
        // The last start at which the name still ends at or before the column's byte. The test
        // above keeps the subtraction from wrapping.
        std::size_t at = line.rfind(name, b + 1 - name.size());
        while (at != std::string_view::npos) {
            if (whole(at)) return at;
            // At 0 the next start would wrap to the largest value and the search would begin again
            // from the line's end.
            if (at == 0) break;
            at = line.rfind(name, at - 1);
        }
    }
    // No whole occurrence ends by the column, or the column is outside the line: the first from
    // the left is taken.
    for (std::size_t at = line.find(name); at != std::string_view::npos;
         at = line.find(name, at + 1))
        if (whole(at)) return at;
    return std::string_view::npos;
}

}  // namespace veskls
