#include "driver/outputs.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "util/atomic_file.h"

namespace vesk {

namespace {

// A text field of the map: backslash, tab, newline and carriage return
// escaped, nothing else.
constexpr auto kEscaped = [] {
    std::array<bool, 256> t{};
    t['\\'] = t['\t'] = t['\n'] = t['\r'] = true;
    return t;
}();

void AppendText(std::string& out, std::string_view s) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!kEscaped[c]) continue;
        out.append(s.data() + from, i - from);
        out += '\\';
        out += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        from = i + 1;
    }
    out.append(s.data() + from, s.size() - from);
}

void AppendNum(std::string& out, long long v) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// One record: its fields, tab-separated, and a line feed.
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

// A number of a stmt record: most have one to four digits, written without a
// call.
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

// Pieces of a statement's record, four bytes stored and size of them kept.
struct FieldText {
    char text[4];
    unsigned char size;
};

// The record's head: the kind's letter, the word count (1 to 9) unless it
// is 1, a tab and the line (0 to 9 below the last statement's).
constexpr auto kHeads = [] {
    constexpr char kLetters[] = {'c', 'd', 'n', 'f'};
    std::array<std::array<std::array<FieldText, 10>, 9>, 4> t{};
    for (int k = 0; k < 4; ++k)
        for (int w = 1; w <= 9; ++w)
            for (int d = 0; d <= 9; ++d) {
                FieldText& f = t[k][w - 1][d];
                unsigned n = 0;
                f.text[n++] = kLetters[k];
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
constexpr auto kColumnField = ColumnFields('\t');
constexpr auto kEndColumnField = ColumnFields('\n');

// The letter of each statement kind in a statement's record, by its value
// (a load where a switch took 8 instructions).
constexpr char kKindLetter[] = {'c', 'd', 'n', 'f'};
static_assert(static_cast<int>(StatementKind::Data) == 1 &&
              static_cast<int>(StatementKind::Node) == 2 &&
              static_cast<int>(StatementKind::Fill) == 3);

}  // namespace

void MapWriter::start(util::AtomicFile* out) {
    out_ = out;
    Fields(rec_, "vesk-map", kVersion);
    Fields(rec_, "dir", directory_);
    add();
}

void MapWriter::add() {
    std::string_view rest = rec_;
    while (!rest.empty()) {
        const std::size_t n = std::min(rest.size(), kBlock + kRoom - used_);
        std::memcpy(block_.get() + used_, rest.data(), n);
        used_ += n;
        rest.remove_prefix(n);
        flushIfFull();
    }
    rec_.clear();
}

void MapWriter::file(int pass, const std::string& name, const Place& includedAt) {
    if (pass != 1) return;
    const bool main = includedAt.fileId < 0;
    // Files are numbered in the order the pass opens them.
    Fields(rec_, "file", fileCount_++, name, main ? -1 : includedAt.fileId,
           main ? 0 : includedAt.line);
    add();
}

void MapWriter::symbol(int pass, std::string_view name, bool isDefine, int value, const Place& at) {
    if (pass != 1) return;
    symbols_.push_back({std::string(name), isDefine, value, at.fileId, at.line, at.column});
}

void MapWriter::statementExtent(int pass, const Extent& e) {
    if (pass != 1) return;
    // Most statements follow the last one, in its file, on one line at most
    // nine lines on, with one to nine words and columns below 100: their
    // record is written here without a call, the others' by
    // statementRecord().
    const std::uint32_t address = static_cast<std::uint32_t>(e.address);
    const std::uint32_t words = static_cast<std::uint32_t>(e.words);
    const unsigned down = static_cast<unsigned>(e.line) - static_cast<unsigned>(lastLine_);
    const unsigned column = static_cast<unsigned>(e.column);
    const unsigned endColumn = static_cast<unsigned>(e.endColumn);
    if (address != nextAddress_ || words - 1 >= 9 || e.fileId != lastFile_ || e.endLine != e.line ||
        down > 9 || column >= 100 || endColumn >= 100)
        return statementRecord(e);
    // Three pieces of at most four bytes, each from a table: the kind, the
    // word count and the line, then each column with what follows it (on
    // the generated 100k program 14 instructions a statement fewer than
    // writing them a character or two at a time).
    char* p = block_.get() + used_;
    const FieldText& head = kHeads[static_cast<int>(e.kind) & 3][words - 1][down];
    const FieldText& first = kColumnField[column];
    const FieldText& last = kEndColumnField[endColumn];
    std::memcpy(p, head.text, 4);
    p += head.size;
    std::memcpy(p, first.text, 4);
    p += first.size;
    std::memcpy(p, last.text, 4);
    p += last.size;
    used_ = static_cast<std::size_t>(p - block_.get());
    nextAddress_ = address + words;
    lastLine_ = e.line;
    if (used_ >= kBlock) flush();
}

void MapWriter::statementRecord(const Extent& e) {
    // Formatted in place, into the block's room. Addresses and word counts are the assembler's
    // 32-bit counter, written unsigned. A statement whose address does not follow the last one's
    // (none the assembler writes: every word belongs to a statement) has an
    // "at" record before it, one in another file an "in" record.
    char* p = block_.get() + used_;
    const std::uint32_t address = static_cast<std::uint32_t>(e.address);
    if (address != nextAddress_) {
        std::memcpy(p, "at\t", 3);
        p = PutNumber(p + 3, address);
        *p++ = '\n';
    }
    if (e.fileId != lastFile_) {
        std::memcpy(p, "in\t", 3);
        p = PutNumber(p + 3, e.fileId);
        *p++ = '\n';
    }
    *p++ = kKindLetter[static_cast<int>(e.kind) & 3];
    const std::uint32_t words = static_cast<std::uint32_t>(e.words);
    if (words != 1) p = PutNumber(p, words);
    *p++ = '\t';
    // The line from the last statement's, in any file: most stand a line or
    // a few below it, a macro's body above its call.
    p = PutNumber(p, e.line - lastLine_);
    *p++ = '\t';
    p = PutNumber(p, e.column);
    *p++ = '\t';
    if (e.endLine != e.line) p = PutNumber(p, e.endLine - e.line);
    *p++ = '\t';
    p = PutNumber(p, e.endColumn);
    *p++ = '\n';
    used_ = static_cast<std::size_t>(p - block_.get());
    nextAddress_ = address + words;
    lastFile_ = e.fileId;
    lastLine_ = e.line;
    if (used_ >= kBlock) flush();
}

void MapWriter::hufftable(int pass, int base, const Place& at) {
    if (pass != 1) return;
    Fields(rec_, "table", static_cast<std::uint32_t>(base), at.fileId, at.line);
    add();
}

void MapWriter::skipped(int pass, int fileId, int firstLine, int lastLine) {
    if (pass != 1) return;
    Fields(rec_, "skip", fileId, firstLine, lastLine);
    add();
}

void MapWriter::macro(int pass, std::string_view name, const std::vector<std::string>& params,
                      const Place& at, int endLine) {
    if (pass != 1) return;
    std::string list;
    for (const std::string& p : params) list += (list.empty() ? "" : ",") + p;
    Fields(rec_, "macro", name, at.fileId, at.line, at.column, endLine, list);
    add();
}

void MapWriter::expansion(int pass, int address, const std::vector<std::string_view>& names,
                          const std::vector<Place>& calls) {
    if (pass != 1) return;
    Fields(rec_, "expand", static_cast<std::uint32_t>(address));
    // One call per level: the macro's name, the file and the line of the call.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        rec_.pop_back();  // the line feed: the record goes on, after a tab
        Fields(rec_, "", names[i], calls[i].fileId, calls[i].line);
    }
    add();
}

void MapWriter::flushIfFull() {
    if (used_ >= kBlock) flush();
}

bool MapWriter::flush() {
    // Without an output (a run that writes no files) the records go nowhere.
    if (out_ && !failed_ && !out_->write(block_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}

bool MapWriter::write(util::AtomicFile& out, const LabelTable& labels) {
    if (out_ != &out) return false;
    for (const SymbolRec& s : symbols_) {
        const int i = labels.find(s.name);
        const long long reads = i < 0 ? 0 : labels.entries[static_cast<std::size_t>(i)].reads;
        Fields(rec_, "symbol", s.name, s.isDefine ? "define" : "label", s.value, s.file, s.line,
               s.column, reads);
        add();
    }
    return flush();
}

namespace {

// What make and ninja read as it stands in a file name: ninja ends a name at
// any other character but the escaped ones; make reads ";" as a recipe, "="
// as an assignment, and globs "*", "?" and "[".
constexpr auto kPlainInRule = [] {
    std::array<bool, 256> t{};
    for (int c = 0x80; c < 256; ++c) t[c] = true;
    for (unsigned char c : std::string_view("+,/_.~(){}@]!-%")) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
    return t;
}();

std::string Shown(unsigned char c) {
    if (c == '\n') return "a newline";
    if (c == '\t') return "a tab";
    if (c < 0x20 || c == 0x7F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
        return buf;
    }
    return std::string("'") + static_cast<char>(c) + "'";
}

}  // namespace

std::optional<std::string> DependencyName(std::string_view name, bool target, std::string* why) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\\') {
            // A run of backslashes: before a blank both read 2N+1 of them as
            // N and the blank; before "#", ":", "$" or "%" they disagree;
            // before anything else they stand as they are.
            std::size_t end = name.find_first_not_of('\\', i);
            const std::size_t n = (end == std::string_view::npos ? name.size() : end) - i;
            const char next = end == std::string_view::npos ? '\0' : name[end];
            if (next == '#' || next == ':' || next == '$' || next == '%') {
                *why = "a backslash before '" + std::string(1, next) + "'";
                return std::nullopt;
            }
            out.append(next == ' ' ? 2 * n + 1 : n, '\\');
            if (next == ' ') out += ' ';
            i += n - (next == ' ' ? 0 : 1);
        } else if (c == ' ' || c == '#' || c == ':') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '$') {
            out += "$$";
        } else if (c == '~' && i == 0) {
            *why = "'~' at its start";  // make's home directory
            return std::nullopt;
        } else if (kPlainInRule[c]) {
            if (c == '%' && target) out += '\\';
            out += static_cast<char>(c);
        } else {
            *why = Shown(c);
            return std::nullopt;
        }
    }
    return out;
}

bool WriteDependencies(const std::string& path, const std::vector<std::string>& targets,
                       const std::vector<std::string>& prerequisites) {
    util::AtomicFile out;
    return out.open(path) && WriteDependencies(out, targets, prerequisites) && out.commit();
}

bool WriteDependencies(util::AtomicFile& out, const std::vector<std::string>& targets,
                       const std::vector<std::string>& prerequisites) {
    std::string text, why;
    auto add = [&](const std::string& name, bool target) {
        std::optional<std::string> spelled = DependencyName(name, target, &why);
        if (spelled) text += *spelled;
        return spelled.has_value();
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i) text += ' ';
        if (!add(targets[i], true)) return false;
    }
    text += ':';
    for (const std::string& p : prerequisites) {
        text += " \\\n ";
        if (!add(p, false)) return false;
    }
    text += '\n';
    // A deleted include must not stop the build: it is a target without
    // prerequisites, which is always made.
    for (std::size_t i = 1; i < prerequisites.size(); ++i) {
        text += '\n';
        if (!add(prerequisites[i], true)) return false;
        text += ":\n";
    }
    return out.write(text.data(), text.size());
}

void TeeListener::report(const Report& r) {
    a_.report(r);
    b_.report(r);
}
void TeeListener::file(int pass, const std::string& name, const Place& includedAt) {
    a_.file(pass, name, includedAt);
    b_.file(pass, name, includedAt);
}
void TeeListener::symbol(int pass, std::string_view name, bool isDefine, int value,
                         const Place& at) {
    a_.symbol(pass, name, isDefine, value, at);
    b_.symbol(pass, name, isDefine, value, at);
}
void TeeListener::reference(int pass, std::string_view name, const Place& at) {
    a_.reference(pass, name, at);
    b_.reference(pass, name, at);
}
void TeeListener::statement(int pass, int address, const std::vector<unsigned>& words,
                            const Place& first, int lastColumn, std::string_view listing,
                            StatementForm form) {
    a_.statement(pass, address, words, first, lastColumn, listing, form);
    b_.statement(pass, address, words, first, lastColumn, listing, form);
}
void TeeListener::statementExtent(int pass, const Extent& extent) {
    a_.statementExtent(pass, extent);
    b_.statementExtent(pass, extent);
}
void TeeListener::hufftable(int pass, int base, const Place& at) {
    a_.hufftable(pass, base, at);
    b_.hufftable(pass, base, at);
}
void TeeListener::skipped(int pass, int fileId, int firstLine, int lastLine) {
    a_.skipped(pass, fileId, firstLine, lastLine);
    b_.skipped(pass, fileId, firstLine, lastLine);
}
void TeeListener::block(int pass, const Block& b) {
    a_.block(pass, b);
    b_.block(pass, b);
}
void TeeListener::unclosed(int pass, const Block& b, int lacks) {
    a_.unclosed(pass, b, lacks);
    b_.unclosed(pass, b, lacks);
}
void TeeListener::repetition(int pass, int count, const Place& at) {
    a_.repetition(pass, count, at);
    b_.repetition(pass, count, at);
}

void TeeListener::macro(int pass, std::string_view name, const std::vector<std::string>& params,
                        const Place& at, int endLine) {
    a_.macro(pass, name, params, at, endLine);
    b_.macro(pass, name, params, at, endLine);
}
void TeeListener::expansion(int pass, int address, const std::vector<std::string_view>& names,
                            const std::vector<Place>& calls) {
    a_.expansion(pass, address, names, calls);
    b_.expansion(pass, address, names, calls);
}
void TeeListener::passEnd(int pass, int address) {
    a_.passEnd(pass, address);
    b_.passEnd(pass, address);
}

}  // namespace vesk
