/*
 * Turns the events of an assembly run into two side outputs and lets two listeners hear the same
 * run. The map side passes most events of pass 1 straight to its writer, whose blocks end in the
 * output given to start(), but keeps symbols back until write() can look up their read counts. So
 * start() comes before pass 1 and write() after the last pass. The dependency side spells each
 * name first and builds the whole text in memory before anything is written. Committing is left to
 * the caller, except where the function opens the output itself.
 */
#include "driver/outputs.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "util/atomic_file.h"

namespace vesk {

namespace {

// The map's kind of a statement: the assembler's, one on (the map's first
// kind is Unknown).
constexpr map::Statement::Kind KindOf(StatementKind k) {
    // The cast relies on both enums listing their kinds in the same order, one apart. The
    // assertion below stops the build when one of the four kinds no longer lines up.
    return static_cast<map::Statement::Kind>(static_cast<int>(k) + 1);
}
static_assert(KindOf(StatementKind::Code) == map::Statement::Kind::Code &&
              KindOf(StatementKind::Data) == map::Statement::Kind::Data &&
              KindOf(StatementKind::Node) == map::Statement::Kind::Node &&
              KindOf(StatementKind::Fill) == map::Statement::Kind::Fill);

}  // namespace

// The lambda holds this and reads out_ and failed_ only when a block arrives, so the output can be
// set later. After the first failed write all further blocks are dropped, and failed_ stays set
// until write() returns it.
MapWriter::MapWriter(std::string directory)
    : directory_(std::move(directory)), writer_([this](std::string_view block) {
          // Without an output (a run that writes no files) the records go nowhere.
          if (out_ && !failed_ && !out_->write(block.data(), block.size())) failed_ = true;
      }) {}

void MapWriter::start(util::AtomicFile* out) {
    // Set before the header is written, so that a block handed on from here already finds its
    // output.
    out_ = out;
    writer_.header(directory_);
}

void MapWriter::file(int pass, const std::string& name, const Place& includedAt) {
    if (pass != 1) return;
    const bool main = includedAt.fileId < 0;
    // Files are numbered in the order the pass opens them, as the assembler
    // numbers them.
    writer_.file(name, main ? -1 : includedAt.fileId, main ? 0 : includedAt.line);
}

void MapWriter::symbol(int pass, std::string_view name, bool isDefine, int value, const Place& at) {
    if (pass != 1) return;
    // The name is copied, because the record is kept until write(), long after the view was passed
    // in.
    symbols_.push_back({std::string(name), isDefine, value, at.fileId, at.line, at.column});
}

void MapWriter::statementExtent(int pass, const Extent& e) {
    // The casts keep the bits: an address of -1 is written as 4294967295.
    if (pass != 1) return;
    // Addresses and word counts are the assembler's 32-bit counter, written
    // unsigned.
    writer_.statement(static_cast<std::uint32_t>(e.address), static_cast<std::uint32_t>(e.words),
                      KindOf(e.kind), e.fileId, e.line, e.column, e.endLine, e.endColumn);
}

void MapWriter::hufftable(int pass, int base, const Place& at) {
    if (pass != 1) return;
    writer_.table(static_cast<std::uint32_t>(base), at.fileId, at.line);
}

void MapWriter::skipped(int pass, int fileId, int firstLine, int lastLine) {
    if (pass != 1) return;
    writer_.skip(fileId, firstLine, lastLine);
}

void MapWriter::macro(int pass, std::string_view name, const std::vector<std::string>& params,
                      const Place& at, int endLine) {
    if (pass != 1) return;
    writer_.macro(name, at.fileId, at.line, at.column, endLine, params);
}

void MapWriter::expansion(int pass, int address, const std::vector<std::string_view>& names,
                          const std::vector<Place>& calls) {
    if (pass != 1) return;
    // Clearing keeps the vector's memory for the next expansion. The loop indexes names by the
    // position in calls, so names must be at least as long.
    calls_.clear();
    for (std::size_t i = 0; i < calls.size(); ++i)
        calls_.push_back({names[i], calls[i].fileId, calls[i].line});
    writer_.expansion(static_cast<std::uint32_t>(address), calls_);
}

bool MapWriter::write(util::AtomicFile& out, const LabelTable& labels) {
    // Only the output given to start() is accepted, since the earlier records went there. After
    // start(nullptr) this is false for any output.
    if (out_ != &out) return false;
    for (const SymbolRec& s : symbols_) {
        const int i = labels.find(s.name);
        // A symbol the label table does not hold counts as read 0 times.
        const long long reads = i < 0 ? 0 : labels.entries[static_cast<std::size_t>(i)].reads;
        writer_.symbol(s.name, s.isDefine ? map::Symbol::Kind::Define : map::Symbol::Kind::Label,
                       s.value, s.file, s.line, s.column, reads);
    }
    // Flushed before failed_ is read, because the last block may be the one that fails.
    writer_.flush();
    return !failed_;
}

namespace {

// What make and ninja read as it stands in a file name: ninja ends a name at
// any other character but the escaped ones; make reads ";" as a recipe, "="
// as an assignment, and globs "*", "?" and "[".
constexpr auto kPlainInRule = [] {
    // Blank, "#", ":", "$" and the backslash are missing here because DependencyName handles them
    // before it looks at the table. Bytes from 0x80 up are plain, so UTF-8 names pass unchanged.
    std::array<bool, 256> t{};
    for (int c = 0x80; c < 256; ++c) t[c] = true;
    for (unsigned char c : std::string_view("+,/_.~(){}@]!-%")) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
    return t;
}();

// Names a refused character for a message; control characters are described, so they cannot break
// up the line.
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
            // One backslash and a blank become three backslashes and the blank, which read back as
            // one and the blank.
            out.append(next == ' ' ? 2 * n + 1 : n, '\\');
            if (next == ' ') out += ' ';
            // With a blank next, i lands on the blank already written; otherwise on the last
            // backslash. The loop's own step then moves on to the first character not yet handled.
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
            // Only a target needs this, so the same file can be spelled "a%b" as a prerequisite
            // and "a\%b" in its empty rule.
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
    // The order matters: commit() is reached only when every name had a spelling and the text was
    // written.
    return out.open(path) && WriteDependencies(out, targets, prerequisites) && out.commit();
}

bool WriteDependencies(util::AtomicFile& out, const std::vector<std::string>& targets,
                       const std::vector<std::string>& prerequisites) {
    // The text is complete before the single write at the end, so a name without a spelling leaves
    // out untouched. The reason in why is not passed on; a caller that wants it asks
    // DependencyName.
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
        // Each prerequisite stands on its own continued line: targets "out.bin" and prerequisites
        // "p.asm", "q.asm" give "out.bin: \", " p.asm \", " q.asm", then an empty line and
        // "q.asm:".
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

// The second listener hears an event only after the first has returned; if the first throws, the
// second is not told. An event added to Listener needs a forwarding method here too, or neither
// hears it.
void TeeListener::report(const Report& r) {
    a_.report(r);
    b_.report(r);
}
void TeeListener::file(int pass, const std::string& name, const Place& includedAt) {
    a_.file(pass, name, includedAt);
    b_.file(pass, name, includedAt);
}
void TeeListener::includeFailed(int pass, const std::string& name, const Place& at) {
    a_.includeFailed(pass, name, at);
    b_.includeFailed(pass, name, at);
}
void TeeListener::scope(int pass, std::string_view name, const Place& at) {
    a_.scope(pass, name, at);
    b_.scope(pass, name, at);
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
// Both get the same words and listing, not copies, so a listener that keeps them must copy them
// itself.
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
