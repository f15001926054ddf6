#include "format.h"

#include "core/registers.h"
#include "core/tokens.h"
#include "scanner/charclass.h"
#include "scanner/directives.h"
#include "scanner/keywords.h"
#include "scanner/scanner.h"

using vesk::DEFINE;
using vesk::DirectiveWordAt;
using vesk::FindStatementWord;
using vesk::HUFFTABLE;
using vesk::IsLabelChar;
using vesk::kDataWord;
using vesk::kDirNone;
using vesk::kRegisters;
using vesk::LineHeadLabelAt;
using vesk::LineHeadWordAt;
using vesk::Nesting;
using vesk::NestingOf;
using vesk::Register;
using vesk::SETADR;

namespace veskfmt {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
    return true;
}

std::size_t LabelRun(std::string_view s, std::size_t from) {
    while (from < s.size() && IsLabelChar(static_cast<unsigned char>(s[from]))) ++from;
    return from;
}

// Whether the code of a statement starts with a word whose listing line the
// assembler builds from its tokens: an instruction word, a register, an
// operator word or a data word. Any other first word may be a macro's name
// (a call's line is listed as written) or a macro's parameter.
bool ListedFromTokens(std::string_view code) {
    if (StartsWithNoCase(code, kDataWord)) return true;
    const std::string_view word = code.substr(0, LabelRun(code, 0));
    if (word.empty()) return false;
    for (const Register& r : kRegisters)
        if (word.size() == r.name.size() && StartsWithNoCase(word, r.name)) return true;
    return FindStatementWord(word) != nullptr;
}

class Layout {
public:
    explicit Layout(const Options& o) : o_(o) {}

    // The width of a text that starts in column `from`.
    int width(std::string_view s, int from = 0) const {
        int col = from;
        for (char c : s) col = c == '\t' ? (col / o_.tabWidth + 1) * o_.tabWidth : col + 1;
        return col - from;
    }

    std::string indentation(int level) const {
        std::string s = o_.indent <= 0 ? std::string("\t")
                                       : std::string(static_cast<std::size_t>(o_.indent), ' ');
        s.append(static_cast<std::size_t>(level * o_.nest), ' ');
        return s;
    }

    // Blanks after a label (of `labelWidth` columns) up to the column of
    // the statements of the level, at least one.
    std::string afterLabel(int labelWidth, int level) const {
        const int column = width(indentation(level));
        if (labelWidth >= column) return " ";
        if (o_.indent <= 0 && labelWidth < o_.tabWidth)
            return "\t" + std::string(static_cast<std::size_t>(level * o_.nest), ' ');
        return std::string(static_cast<std::size_t>(column - labelWidth), ' ');
    }

    // `code` followed by `comment` in the comment column, or one blank after
    // the code where it reaches that column.
    std::string withComment(std::string code, std::string_view comment) const {
        if (comment.empty()) return code;
        const int w = width(code);
        code.append(w < o_.commentColumn ? static_cast<std::size_t>(o_.commentColumn - w) : 1, ' ');
        code += comment;
        return code;
    }

private:
    const Options& o_;
};

// The code of a line part and its comment (from ";" to the line's end, kept
// as written: the listing copies it).
void SplitComment(std::string_view s, std::string_view* code, std::string_view* comment) {
    const std::size_t semi = s.find(';');
    *code = TrimRight(s.substr(0, semi));
    *comment = semi == std::string_view::npos ? std::string_view() : s.substr(semi);
}

// The formatted text of one line, or the line as it stands.
std::string FormatLine(std::string_view line, int level, const Layout& layout) {
    const std::string kept(line);
    if (line.empty() || line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
        return kept;
    const char first = line[0];
    if (first == ';') return kept;
    if (IsBlank(first)) {
        const std::string_view rest = TrimLeft(line);
        if (rest.empty()) return "";
        if (rest[0] == ';') return layout.indentation(level) + std::string(rest);
        std::string_view code, comment;
        SplitComment(rest, &code, &comment);
        if (!ListedFromTokens(code)) return kept;
        return layout.withComment(layout.indentation(level) + std::string(code), comment);
    }
    // Column 1 as the scanner reads it. A label definition: a name and a
    // colon, then a statement.
    const char* end = line.data() + line.size();
    const std::size_t labelLength = LineHeadLabelAt(line.data(), end);
    if (labelLength == 0) {
        // The directives of the first set are listed from their tokens: only
        // their comment moves. The others are copied into the listing.
        std::size_t len = 0;
        int kind = kDirNone;
        const int word = LineHeadWordAt(line.data(), end, &len, &kind);
        if (word != DEFINE && word != HUFFTABLE && word != SETADR) return kept;
        std::string_view code, comment;
        SplitComment(line, &code, &comment);
        return layout.withComment(std::string(code), comment);
    }
    const std::string label(line.substr(0, labelLength));
    const std::string_view rest = TrimLeft(line.substr(labelLength));
    std::string_view code, comment;
    SplitComment(rest, &code, &comment);
    if (code.empty()) return layout.withComment(label, comment);
    if (!ListedFromTokens(code)) return kept;
    return layout.withComment(
        label + layout.afterLabel(layout.width(label), level) + std::string(code), comment);
}

}  // namespace

std::vector<LineEdit> Format(std::string_view source, const Options& options) {
    std::vector<LineEdit> edits;
    const Layout layout(options);
    int level = 0;
    int number = 0;
    for (std::size_t at = 0; at < source.size(); ++number) {
        const std::size_t nl = source.find('\n', at);
        // A last line without its line feed is no line to the assembler.
        if (nl == std::string_view::npos) break;
        const std::string_view line = source.substr(at, nl - at);
        at = nl + 1;
        std::size_t len = 0;
        const int kind = line.empty() || line[0] != '#'
                             ? kDirNone
                             : DirectiveWordAt(line.data(), line.data() + line.size(), &len);
        const Nesting nesting = NestingOf(kind);
        if (nesting == Nesting::EndIf || nesting == Nesting::EndBody)
            level = level > 0 ? level - 1 : 0;
        std::string text = FormatLine(line, level, layout);
        if (text != line) edits.push_back({number, std::move(text)});
        if (nesting == Nesting::If || nesting == Nesting::Body) ++level;
    }
    return edits;
}

std::string Formatted(std::string_view source, const Options& options) {
    const std::vector<LineEdit> edits = Format(source, options);
    std::string out;
    out.reserve(source.size() + source.size() / 8);
    std::size_t next = 0;
    int number = 0;
    for (std::size_t at = 0; at < source.size(); ++number) {
        std::size_t nl = source.find('\n', at);
        if (nl == std::string_view::npos) nl = source.size();
        if (next < edits.size() && edits[next].line == number) {
            out += edits[next++].text;
        } else {
            out.append(source.substr(at, nl - at));
        }
        if (nl < source.size()) out += '\n';
        at = nl + 1;
    }
    return out;
}

}  // namespace veskfmt
