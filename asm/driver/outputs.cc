#include "driver/outputs.h"

#include <unistd.h>
#if __has_include(<sys/sendfile.h>)
#include <sys/sendfile.h>
#define VESK_HAVE_SENDFILE 1
#endif

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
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

constexpr std::size_t kSpoolBlock = 1 << 20;

}  // namespace

MapWriter::~MapWriter() {
    if (spool_) std::fclose(spool_);
}

void MapWriter::file(int pass, const std::string& name, const Place& includedAt) {
    if (pass != 1) return;
    if (files_.empty())
        files_.push_back({name, -1, 0});
    else
        files_.push_back({name, includedAt.fileId, includedAt.line});
}

void MapWriter::symbol(int pass, std::string_view name, bool isDefine, int value, const Place& at) {
    if (pass != 1) return;
    symbols_.push_back({std::string(name), isDefine, value, at.fileId, at.line, at.column});
}

void MapWriter::reference(int pass, std::string_view name, const Place&) {
    if (pass != 1) return;
    auto it = refs_.find(name);
    if (it == refs_.end())
        refs_.emplace(std::string(name), 1);
    else
        ++it->second;
}

void MapWriter::statementExtent(int pass, int address, int wordCount, const Place& start,
                                const Place& end, std::string_view text) {
    if (pass != 1) return;
    // The most frequent record: its numbers formatted in one buffer.
    char buf[8 * 12 + 8];
    char* p = buf;
    std::memcpy(p, "stmt", 4);
    p += 4;
    for (int v :
         {address, wordCount, start.fileId, start.line, start.column, end.line, end.column}) {
        *p++ = '\t';
        p = std::to_chars(p, buf + sizeof buf, v).ptr;
    }
    *p++ = '\t';
    stmts_.append(buf, static_cast<std::size_t>(p - buf));
    AppendText(stmts_, text);
    stmts_ += '\n';
    if (stmts_.size() >= kSpoolBlock) spool();
}

void MapWriter::hufftable(int pass, int base, const Place& at) {
    if (pass != 1) return;
    tables_.push_back({base, at.fileId, at.line});
}

bool MapWriter::spool() {
    if (!spool_ && !spoolFailed_) {
        spool_ = std::tmpfile();
        // Without a temporary file the lines stay in memory.
        if (!spool_) spoolFailed_ = true;
    }
    if (!spool_) return true;
    if (std::fwrite(stmts_.data(), 1, stmts_.size(), spool_) != stmts_.size()) return false;
    stmts_.clear();
    return true;
}

// The spooled statement lines, copied into out by the kernel where it can.
bool MapWriter::copySpool(util::AtomicFile& out) {
    if (!spool() || std::fflush(spool_) != 0) return false;
    const int in = fileno(spool_);
    off_t size = ::lseek(in, 0, SEEK_END);
    if (size < 0) return false;
    off_t at = 0;
#ifdef VESK_HAVE_SENDFILE
    while (at < size) {
        ssize_t n = ::sendfile(out.fd(), in, &at, static_cast<std::size_t>(size - at));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // read and write instead
        return false;
    }
#endif
    if (at == size) return true;
    std::vector<char> buf(kSpoolBlock);
    while (at < size) {
        ssize_t n = ::pread(in, buf.data(), buf.size(), at);
        if (n <= 0) return false;
        if (!out.write(buf.data(), static_cast<std::size_t>(n))) return false;
        at += n;
    }
    return true;
}

bool MapWriter::write(const std::string& path) {
    util::AtomicFile out;
    return out.open(path) && write(out) && out.commit();
}

bool MapWriter::write(util::AtomicFile& out) {
    std::string head = "vesk-map\t1\n";
    for (std::size_t i = 0; i < files_.size(); ++i) {
        head += "file\t";
        Fields(head, static_cast<long long>(i), files_[i].name, files_[i].parent, files_[i].line);
    }
    for (const SymbolRec& s : symbols_) {
        auto it = refs_.find(s.name);
        head += "symbol\t";
        Fields(head, s.name, s.isDefine ? "define" : "label", s.value, s.file, s.line, s.column,
               it == refs_.end() ? 0LL : it->second);
    }
    if (!out.write(head.data(), head.size())) return false;
    if (spool_ && !copySpool(out)) return false;
    std::string tail = std::move(stmts_);
    stmts_.clear();
    for (const TableRec& t : tables_) {
        tail += "table\t";
        Fields(tail, t.base, t.file, t.line);
    }
    return out.write(tail.data(), tail.size());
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
void TeeListener::statementExtent(int pass, int address, int wordCount, const Place& start,
                                  const Place& end, std::string_view text) {
    a_.statementExtent(pass, address, wordCount, start, end, text);
    b_.statementExtent(pass, address, wordCount, start, end, text);
}
void TeeListener::hufftable(int pass, int base, const Place& at) {
    a_.hufftable(pass, base, at);
    b_.hufftable(pass, base, at);
}
void TeeListener::passEnd(int pass, int address) {
    a_.passEnd(pass, address);
    b_.passEnd(pass, address);
}

}  // namespace vesk
