#include "map/writer.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

namespace vesk::map {

namespace {

// Which bytes a text field escapes, and the letter of each.
constexpr auto kEscapeLetter = [] {
    std::array<char, 256> t{};
    for (const Escape& e : kEscapes) t[static_cast<unsigned char>(e.byte)] = e.letter;
    return t;
}();

void AppendText(std::string& out, std::string_view s) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char letter = kEscapeLetter[static_cast<unsigned char>(s[i])];
        if (!letter) continue;
        out.append(s.data() + from, i - from);
        out += '\\';
        out += letter;
        from = i + 1;
    }
    out.append(s.data() + from, s.size() - from);
}

void AppendNum(std::string& out, long long v) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// One record: its fields, tab-separated, and a line feed. Text fields are
// escaped, numbers written in decimal.
template <class... T>
void Fields(std::string& out, const T&... f) {
    bool first = true;
    auto one = [&](const auto& v) {
        if (!first) out += '\t';
        first = false;
        if constexpr (std::is_convertible_v<decltype(v), std::string_view>)
            AppendText(out, v);
        else
            AppendNum(out, v);
    };
    (one(f), ...);
    out += '\n';
}

// The two digits of each number below 100.
constexpr auto kDigits = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// Writes the n digits of v (n at most 6) from p on, two at a time.
[[gnu::always_inline]] inline char* PutDigits(char* p, std::uint32_t v, int n) {
    char* end = p + n;
    char* q = end;
    while (q - p >= 2) {
        q -= 2;
        std::memcpy(q, &kDigits[2 * (v % 100)], 2);
        v /= 100;
    }
    if (q != p) *p = static_cast<char>('0' + v);
    return end;
}

// A number of a statement's record: most have one to four digits, written
// without a call.
[[gnu::always_inline]] inline char* PutNumber(char* p, std::uint32_t v) {
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    if (v < 100) {
        std::memcpy(p, &kDigits[2 * v], 2);
        return p + 2;
    }
    if (v < 1000000) return PutDigits(p, v, v < 1000 ? 3 : v < 10000 ? 4 : v < 100000 ? 5 : 6);
    return std::to_chars(p, p + 10, v).ptr;
}

[[gnu::always_inline]] inline char* PutNumber(char* p, int v) {
    if (v >= 0) return PutNumber(p, static_cast<std::uint32_t>(v));
    return std::to_chars(p, p + 11, v).ptr;
}

// A record kind and the tab after it, copied in one piece.
char* PutKeyword(char* p, std::string_view keyword) {
    std::memcpy(p, keyword.data(), keyword.size());
    p += keyword.size();
    *p++ = '\t';
    return p;
}

}  // namespace

void Writer::header(std::string_view directory) {
    Fields(rec_, kMagic, kVersion);
    Fields(rec_, kDirRecord, directory);
    add();
}

int Writer::file(std::string_view name, int parent, int line) {
    const int id = fileCount_++;
    Fields(rec_, kFileRecord, id, name, parent, line);
    add();
    return id;
}

void Writer::statementRecord(std::uint32_t address, std::uint32_t words, Statement::Kind kind,
                             int file, int line, int column, int endLine, int endColumn) {
    // Formatted in place, into the block's room. Addresses and word counts
    // are written unsigned. A statement whose address does not follow the
    // last one's has an "at" record before it, one in another file an "in"
    // record.
    char* p = block_.get() + used_;
    if (address != nextAddress_) {
        p = PutNumber(PutKeyword(p, kAtRecord), address);
        *p++ = '\n';
    }
    if (file != lastFile_) {
        p = PutNumber(PutKeyword(p, kInRecord), file);
        *p++ = '\n';
    }
    *p++ = kKindLetters[(static_cast<unsigned>(kind) - 1) & 3];
    if (words != 1) p = PutNumber(p, words);
    *p++ = '\t';
    // The line from the last statement's, in any file: most stand a line or
    // a few below it, a macro's body above its call.
    p = PutNumber(p, line - lastLine_);
    *p++ = '\t';
    p = PutNumber(p, column);
    *p++ = '\t';
    if (endLine != line) p = PutNumber(p, endLine - line);
    *p++ = '\t';
    p = PutNumber(p, endColumn);
    *p++ = '\n';
    used_ = static_cast<std::size_t>(p - block_.get());
    nextAddress_ = address + words;
    lastFile_ = file;
    lastLine_ = line;
    if (used_ >= kBlock) flush();
}

void Writer::table(std::uint32_t base, int file, int line) {
    Fields(rec_, kTableRecord, base, file, line);
    add();
}

void Writer::skip(int file, int first, int last) {
    Fields(rec_, kSkipRecord, file, first, last);
    add();
}

void Writer::macro(std::string_view name, int file, int line, int column, int endLine,
                   std::span<const std::string> params) {
    // The parameters in one field, separated by commas.
    std::string list;
    for (const std::string& p : params) list += (list.empty() ? "" : ",") + p;
    Fields(rec_, kMacroRecord, name, file, line, column, endLine, list);
    add();
}

void Writer::expansion(std::uint32_t address, std::span<const Call> calls) {
    Fields(rec_, kExpandRecord, address);
    // One call per level: the macro's name, the file and the line of the call.
    for (const Call& c : calls) {
        rec_.pop_back();  // the line feed: the record goes on, after a tab
        Fields(rec_, "", c.name, c.file, c.line);
    }
    add();
}

void Writer::symbol(std::string_view name, Symbol::Kind kind, std::int32_t value, int file,
                    int line, int column, std::int64_t refs) {
    Fields(rec_, kSymbolRecord, name, kind == Symbol::Kind::Define ? kDefineKind : kLabelKind,
           value, file, line, column, refs);
    add();
}

void Writer::add() {
    std::string_view rest = rec_;
    while (!rest.empty()) {
        const std::size_t n = std::min(rest.size(), kBlock + kRoom - used_);
        std::memcpy(block_.get() + used_, rest.data(), n);
        used_ += n;
        rest.remove_prefix(n);
        if (used_ >= kBlock) flush();
    }
    rec_.clear();
}

void Writer::flush() {
    if (used_) output_(std::string_view(block_.get(), used_));
    used_ = 0;
}

}  // namespace vesk::map
