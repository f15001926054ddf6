/*
 * Turns the tab-separated lines of a source map into a SourceMap and looks up statements by
 * address and symbols by name. Parse and Read cut their input into lines for Parser::line, which
 * takes the first as the header and sends later ones to a method chosen by their first field;
 * finish then judges how the input ended. Those methods append to map_, and a file must be
 * recorded before a record may refer to it. Statement records also depend on the ones before them,
 * through nextFree_, next_, lastLine_ and file_. The first fault fills error_ and ends the parse,
 * and the caller's map is replaced only on success.
 */
#include "sourcemap.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "util/quote.h"

namespace vesk::map {

using util::Quoted;

// A binary search, which relies on the ascending order that addStatement keeps. With statements of
// 2 words at 0 and 1 word at 5, address 1 finds the first one, while address 3 steps back to it
// too but lies 3 words in, past its end, and gives nullptr.
const Statement* SourceMap::statementAt(std::uint32_t address) const {
    // The last statement that starts at or before address.
    auto it = std::upper_bound(statements.begin(), statements.end(), address,
                               [](std::uint32_t a, const Statement& s) { return a < s.address; });
    if (it == statements.begin()) return nullptr;
    --it;
    // Compares the distance from the start, which cannot wrap because it->address is not above
    // address. The sum address + words could reach 2^32 and would become 0 in 32 bits.
    return address - it->address < it->words ? &*it : nullptr;
}

// The index holds positions, so growth of symbols does not upset it; the pointer returned,
// however, lasts only as long as symbols is left unchanged.
const Symbol* SourceMap::symbol(std::string_view name) const {
    auto it = symbolIndex.find(std::string(name));
    return it == symbolIndex.end() ? nullptr : &symbols[it->second];
}

namespace {

// Fields past kMax are counted but not stored, so a line with too many still fails its method's
// size check. Empty fields count: "a", two tabs and "b" make three fields, and an empty line makes
// one, so f[0] is set for any line. The fields are views into the line and last no longer than it
// does.
RecordFields Split(std::string_view line) {
    RecordFields f;
    for (;;) {
        const std::size_t tab = line.find('\t');
        if (f.count < RecordFields::kMax) f.field[f.count] = line.substr(0, tab);
        ++f.count;
        if (tab == std::string_view::npos) return f;
        line.remove_prefix(tab + 1);
    }
}

// A decimal number as the map writes it: an optional "-", then digits.
bool Number(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    if (s.empty() || s[0] == '+') return false;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Overflow comes back in ec, and a tail such as the "x" of "12x" leaves end short of the
    // field's end. On failure out keeps its old value.
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The byte each escape letter of a text field stands for.
constexpr auto kEscaped = [] {
    // Letters that are no escape stay 0, which Unescape takes as "unknown"; this works as long as
    // no entry of kEscapes stands for the zero byte. The index goes through unsigned char because
    // a plain char may be negative.
    std::array<char, 256> t{};
    for (const Escape& e : kEscapes) t[static_cast<unsigned char>(e.letter)] = e.byte;
    return t;
}();

// Undoes the escapes of a text field (kEscapes).
bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // Steps from the backslash to its letter; a backslash that ends the field has none.
        if (++i == s.size()) return false;
        const char byte = kEscaped[static_cast<unsigned char>(s[i])];
        if (!byte) return false;
        out += byte;
    }
    return true;
}

}  // namespace

// Returns false so that a check can report and leave in one statement. A non-empty error_ is also
// the mark by which line and finish know that the parse has stopped.
bool Parser::fail(const std::string& what) {
    error_ = name_ + ":" + std::to_string(lineNo_) + ": " + what;
    return false;
}

// Compares no more than the first 9 bytes, and fewer when fewer have come: "ves" passes for now,
// "vex" is refused at once.
bool Parser::plausibleStart(std::string_view firstBytes) {
    // The magic and the tab after it, as far as the bytes go.
    const std::size_t n = std::min(firstBytes.size(), kMagic.size() + 1);
    bool plausible = true;
    for (std::size_t i = 0; i < n; ++i)
        plausible = plausible && firstBytes[i] == (i < kMagic.size() ? kMagic[i] : '\t');
    if (plausible) return true;
    lineNo_ = 1;
    return fail("not a source map (it must begin with \"vesk-map\", a tab and the version)");
}

bool Parser::header(const RecordFields& f) {
    if (f.size() != 2 || f[0] != kMagic)
        return fail("not a source map (it must begin with \"vesk-map\", a tab and the version)");
    std::int64_t version = 0;
    // Takes in any non-negative 32-bit number first, so that "4" is reported as a version not
    // supported and "x" as a bad one.
    if (!Number(f[1], 0, std::numeric_limits<std::int32_t>::max(), version))
        return fail("bad version \"" + Quoted(f[1]) + "\"");
    if (version < kFirstVersion || version > kVersion)
        return fail("map version " + std::to_string(version) +
                    " is not supported (this reader reads versions 1 to 3)");
    map_.version = static_cast<int>(version);
    return true;
}

// File ids run from 0 without gaps (file sees to that), so an id below files.size() is also an
// index into files. A record can therefore not refer to a file that is recorded further down. On
// failure out is left alone.
bool Parser::fileRef(std::string_view field, int& out) {
    std::int64_t id = 0;
    if (!Number(field, 0, std::numeric_limits<std::int32_t>::max(), id))
        return fail("bad file \"" + Quoted(field) + "\"");
    if (id >= static_cast<std::int64_t>(map_.files.size()))
        return fail("file " + std::to_string(id) + " names no file record before it");
    out = static_cast<int>(id);
    return true;
}

namespace {
// Lines, columns and ids are checked against these bounds as 64-bit numbers, before they are cast
// to int.
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int32_t>::min();
// Addresses as the assembler counts them: past FFFF where #SET ADDRESS or a
// long program takes it, up to the 32 bits of its counter.
constexpr std::int64_t kMaxAddress = std::numeric_limits<std::uint32_t>::max();
}  // namespace

// file ID NAME PARENT LINE
bool Parser::file(const RecordFields& f) {
    if (f.size() != 5) return fail("a file record has 5 fields, this one " + std::to_string(f.size()));
    File file;
    std::int64_t id = 0, parent = 0, line = 0;
    if (!Number(f[1], 0, kMaxInt, id)) return fail("bad file id \"" + Quoted(f[1]) + "\"");
    // The id must equal the position the record will get in files, which is what lets the rest of
    // the code use ids as indexes.
    if (id != static_cast<std::int64_t>(map_.files.size()))
        return fail("file id " + std::to_string(id) + " out of order (expected " +
                    std::to_string(map_.files.size()) + ")");
    if (!Unescape(f[2], file.name)) return fail("bad escape in the file name");
    if (file.name.empty()) return fail("empty file name");
    if (!Number(f[3], -1, kMaxInt, parent)) return fail("bad parent \"" + Quoted(f[3]) + "\"");
    if (id == 0 && parent != -1) return fail("the main source (file 0) has parent -1");
    // Since a parent has a smaller id than its child, following parents from any file ends at file
    // 0 and cannot go round in a circle.
    if (id > 0 && (parent < 0 || parent >= id))
        return fail("the parent of file " + std::to_string(id) + " must be an earlier file");
    if (!Number(f[4], 0, kMaxInt, line) || (id == 0) != (line == 0))
        return fail("bad include line \"" + Quoted(f[4]) + "\"");
    file.id = static_cast<int>(id);
    file.parent = static_cast<int>(parent);
    file.line = static_cast<int>(line);
    map_.files.push_back(std::move(file));
    return true;
}

// symbol NAME KIND VALUE FILE LINE COLUMN REFS
bool Parser::symbol(const RecordFields& f) {
    if (f.size() != 8) return fail("a symbol record has 8 fields, this one " + std::to_string(f.size()));
    Symbol s;
    if (!Unescape(f[1], s.name) || s.name.empty()) return fail("bad symbol name");
    if (f[2] == kLabelKind) {
        s.kind = Symbol::Kind::Label;
    } else if (f[2] == kDefineKind) {
        s.kind = Symbol::Kind::Define;
    } else {
        return fail("bad symbol kind \"" + Quoted(f[2]) + "\" (label or define)");
    }
    std::int64_t value = 0, line = 0, column = 0, refs = 0;
    if (!Number(f[3], kMinInt, kMaxInt, value)) return fail("bad value \"" + Quoted(f[3]) + "\"");
    // A define given on the assembler's command line stands in no file:
    // file -1, line 0, column 0.
    const bool commandLine = s.kind == Symbol::Kind::Define && f[4] == "-1";
    // A label with file -1 does not come here; it goes on to fileRef, which refuses negative ids.
    // On this branch line and column keep their initial 0.
    if (commandLine) {
        s.file = -1;
        if (f[5] != "0" || f[6] != "0")
            return fail("a define of the command line (file -1) has line 0 and column 0");
    } else {
        if (!fileRef(f[4], s.file)) return false;
        if (!Number(f[5], 1, kMaxInt, line)) return fail("bad line \"" + Quoted(f[5]) + "\"");
        if (!Number(f[6], 1, kMaxInt, column)) return fail("bad column \"" + Quoted(f[6]) + "\"");
    }
    if (!Number(f[7], 0, kMaxInt, refs))
        return fail("bad reference count \"" + Quoted(f[7]) + "\"");
    s.value = static_cast<std::int32_t>(value);
    s.line = static_cast<int>(line);
    s.column = static_cast<int>(column);
    s.refs = refs;
    // The current size is the index the symbol gets from the push_back below. The name has to be
    // entered first, because the move takes it out of s. Labels and defines share this index, so
    // one of each with the same name is a duplicate as well.
    if (!map_.symbolIndex.emplace(s.name, map_.symbols.size()).second)
        return fail("symbol \"" + Quoted(s.name) + "\" defined twice");
    map_.symbols.push_back(std::move(s));
    return true;
}

namespace {

// The kind a record of version 3 names by its first letter, followed by the
// number of words when that is not 1: "c" code, "c2", "d", "n", "f14".
Statement::Kind KindOf(std::string_view field) {
    // Demanding digits after the letter keeps record names apart from statements: "dir" and "file"
    // begin with kind letters but give Unknown, while "d" and "f14" give Data and Fill. The value
    // of the count is not looked at here.
    if (field.empty()) return Statement::Kind::Unknown;
    for (std::size_t i = 1; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9') return Statement::Kind::Unknown;
    // The + 1 steps over Unknown, which is 0 in the enum, so kKindLetters and Statement::Kind must
    // keep the same order.
    for (std::size_t k = 0; k < std::size(kKindLetters); ++k)
        if (field[0] == kKindLetters[k]) return static_cast<Statement::Kind>(k + 1);
    return Statement::Kind::Unknown;
}

}  // namespace

// Version 2: stmt ADDRESS WORDS KIND FILE LINE COLUMN ENDLINE ENDCOLUMN
// Version 1: stmt ADDRESS WORDS FILE LINE COLUMN ENDLINE ENDCOLUMN TEXT
bool Parser::statement(const RecordFields& f) {
    if (f.size() != 9) return fail("a stmt record has 9 fields, this one " + std::to_string(f.size()));
    const bool v1 = map_.version == kFirstVersion;
    // Both versions have 9 fields, but KIND in version 2 moves FILE and what follows one place to
    // the right. ENDCOLUMN, at + 4, is thus field 7 in version 1, with TEXT after it as field 8,
    // and field 8 in version 2.
    const std::size_t at = v1 ? 3 : 4;  // the FILE field
    Statement s;
    std::int64_t address = 0, words = 0, line = 0, column = 0, endLine = 0, endColumn = 0;
    // Version 2 leaves out what most statements have: an empty ADDRESS is
    // right after the statement before (0 for the first), an empty FILE that
    // statement's file, an empty ENDLINE the statement's LINE.
    if (!v1 && f[1].empty())
        address = static_cast<std::int64_t>(nextFree_);
    else if (!Number(f[1], 0, kMaxAddress, address))
        return fail("bad address \"" + Quoted(f[1]) + "\" (0 to 4294967295)");
    // Its words lie below 2^32, and so does every address of them.
    if (!Number(f[2], 1, std::min(kMaxAddress, kMaxAddress + 1 - address), words))
        return fail("bad word count \"" + Quoted(f[2]) + "\"");
    if (!v1) {
        // KindOf would also take "c2", but in version 2 the number of words has a field of its
        // own, so just a single letter will do.
        if (f[3].size() == 1) s.kind = KindOf(f[3]);
        if (s.kind == Statement::Kind::Unknown)
            return fail("bad statement kind \"" + Quoted(f[3]) + "\" (c, d, n or f)");
    }
    // For the first statement there is no file to take over; an empty field then goes to fileRef
    // and is refused as a bad file.
    if (!v1 && f[at].empty() && !map_.statements.empty())
        s.file = map_.statements.back().file;
    else if (!fileRef(f[at], s.file))
        return false;
    if (!Number(f[at + 1], 1, kMaxInt, line)) return fail("bad line \"" + Quoted(f[at + 1]) + "\"");
    if (!Number(f[at + 2], 1, kMaxInt, column))
        return fail("bad column \"" + Quoted(f[at + 2]) + "\"");
    // An end line given in full may not lie before the statement's line. The end column is not
    // compared with the start column, even on the same line.
    if (!v1 && f[at + 3].empty())
        endLine = line;
    else if (!Number(f[at + 3], line, kMaxInt, endLine))
        return fail("bad end line \"" + Quoted(f[at + 3]) + "\"");
    if (!Number(f[at + 4], 1, kMaxInt, endColumn))
        return fail("bad end column \"" + Quoted(f[at + 4]) + "\"");
    if (v1 && !Unescape(f[8], s.text)) return fail("bad escape in the statement text");
    s.words = static_cast<std::uint32_t>(words);
    s.line = static_cast<int>(line);
    s.column = static_cast<int>(column);
    s.endLine = static_cast<int>(endLine);
    s.endColumn = static_cast<int>(endColumn);
    return addStatement(std::move(s), address);
}

// The statement of a record, at address: after the one before it.
bool Parser::addStatement(Statement s, std::int64_t address) {
    // A gap after the previous statement is allowed, an overlap is not. This is what keeps
    // statements in ascending order for statementAt.
    if (static_cast<std::uint64_t>(address) < nextFree_)
        return fail("statement at address " + std::to_string(address) +
                    " overlaps or precedes the one before it");
    s.address = static_cast<std::uint32_t>(address);
    // Added in 64 bits: a statement whose last word is at 4294967295 makes this 4294967296 instead
    // of 0, and whatever address follows is refused.
    nextFree_ = std::uint64_t{s.address} + s.words;
    // Puts the next version 3 statement right behind this one, so an "at" record holds for one
    // statement.
    next_ = nextFree_;
    lastLine_ = s.line;
    map_.statements.push_back(std::move(s));
    return true;
}

// Version 3: KIND[WORDS] LINE COLUMN ENDLINE ENDCOLUMN, LINE counted from
// the last statement's, ENDLINE from LINE (empty: the same line); the
// address follows the statement before and the file is the last "in"'s.
bool Parser::lineStatement(const RecordFields& f) {
    // line calls this only when KindOf knows the first field, so f[0] has at least its letter and
    // substr(1) is within bounds.
    if (f.size() != 5)
        return fail("a statement record has 5 fields, this one " + std::to_string(f.size()));
    Statement s;
    s.kind = KindOf(f[0]);
    std::int64_t words = 1, down = 0, column = 0, more = 0, endColumn = 0;
    // Its words lie below 2^32, and so does every address of them.
    const std::string_view count = f[0].substr(1);
    // The addresses left from next_ up to 2^32. If the statement before took the last one, room is
    // 0, and even a record without a count, which means one word, is refused.
    const std::int64_t room = kMaxAddress + 1 - static_cast<std::int64_t>(next_);
    if (count.empty() ? room < 1 : !Number(count, 1, room, words))
        return fail("bad word count \"" + Quoted(count.empty() ? "1" : count) + "\"");
    if (!Number(f[1], 1 - std::int64_t{lastLine_}, kMaxInt - lastLine_, down))
        return fail("bad line \"" + Quoted(f[1]) + "\"");
    s.line = static_cast<int>(lastLine_ + down);
    if (!Number(f[2], 1, kMaxInt, column)) return fail("bad column \"" + Quoted(f[2]) + "\"");
    // An empty field leaves more at 0, which puts the end on the statement's own line.
    if (!f[3].empty() && !Number(f[3], 0, kMaxInt - s.line, more))
        return fail("bad end line \"" + Quoted(f[3]) + "\"");
    if (!Number(f[4], 1, kMaxInt, endColumn))
        return fail("bad end column \"" + Quoted(f[4]) + "\"");
    // file_ starts as 0, so statements before any "in" record belong to the main source. An "in"
    // record has checked its own id, but without one there may be no file record yet.
    if (file_ >= static_cast<int>(map_.files.size()))
        return fail("file " + std::to_string(file_) + " names no file record before it");
    s.words = static_cast<std::uint32_t>(words);
    s.file = file_;
    s.column = static_cast<int>(column);
    s.endLine = static_cast<int>(s.line + more);
    s.endColumn = static_cast<int>(endColumn);
    return addStatement(std::move(s), static_cast<std::int64_t>(next_));
}

// at ADDRESS (version 3): where the next statement stands.
bool Parser::statementAddress(const RecordFields& f) {
    if (f.size() != 2)
        return fail("an at record has 2 fields, this one " + std::to_string(f.size()));
    std::int64_t address = 0;
    if (!Number(f[1], 0, kMaxAddress, address))
        return fail("bad address \"" + Quoted(f[1]) + "\" (0 to 4294967295)");
    // The same test as in addStatement, made here so that the message names the line of the "at"
    // record.
    if (static_cast<std::uint64_t>(address) < nextFree_)
        return fail("statement at address " + std::to_string(address) +
                    " overlaps or precedes the one before it");
    // Moves next_ and leaves nextFree_, so a further "at" is still measured against the last
    // statement. If that one ended before address 5, "at 100" followed by "at 50" is accepted and
    // the statement stands at 50.
    next_ = static_cast<std::uint64_t>(address);
    return true;
}

// in FILE (version 3): the file of the statements that follow.
bool Parser::statementFile(const RecordFields& f) {
    if (f.size() != 2)
        return fail("an in record has 2 fields, this one " + std::to_string(f.size()));
    // Writes file_ directly; it then holds until the next "in" record.
    return fileRef(f[1], file_);
}

// dir DIRECTORY (version 2)
bool Parser::directory(const RecordFields& f) {
    if (f.size() != 2)
        return fail("a dir record has 2 fields, this one " + std::to_string(f.size()));
    // A flag is needed because the directory itself may be empty, and an empty one counts as given
    // too.
    if (haveDirectory_) return fail("a second dir record");
    if (!Unescape(f[1], map_.directory)) return fail("bad escape in the directory");
    haveDirectory_ = true;
    return true;
}

// table BASE FILE LINE
bool Parser::table(const RecordFields& f) {
    if (f.size() != 4) return fail("a table record has 4 fields, this one " + std::to_string(f.size()));
    Table t;
    std::int64_t base = 0, line = 0;
    if (!Number(f[1], 0, kMaxAddress, base)) return fail("bad table base \"" + Quoted(f[1]) + "\"");
    if (!fileRef(f[2], t.file)) return false;
    if (!Number(f[3], 1, kMaxInt, line)) return fail("bad line \"" + Quoted(f[3]) + "\"");
    t.base = static_cast<std::uint32_t>(base);
    t.line = static_cast<int>(line);
    // Tables are kept in the order of the map; neither the order nor a repeat of their bases is
    // checked.
    map_.tables.push_back(t);
    return true;
}

// skip FILE FIRST LAST (version 2)
bool Parser::skip(const RecordFields& f) {
    if (f.size() != 4)
        return fail("a skip record has 4 fields, this one " + std::to_string(f.size()));
    Skip k;
    std::int64_t first = 0, last = 0;
    if (!fileRef(f[1], k.file)) return false;
    if (!Number(f[2], 1, kMaxInt, first)) return fail("bad first line \"" + Quoted(f[2]) + "\"");
    // A skip of a single line has first equal to last.
    if (!Number(f[3], first, kMaxInt, last)) return fail("bad last line \"" + Quoted(f[3]) + "\"");
    k.first = static_cast<int>(first);
    k.last = static_cast<int>(last);
    map_.skips.push_back(k);
    return true;
}

// macro NAME FILE LINE COLUMN ENDLINE PARAMS (version 2); PARAMS separated
// by commas, empty for none.
bool Parser::macro(const RecordFields& f) {
    if (f.size() != 7)
        return fail("a macro record has 7 fields, this one " + std::to_string(f.size()));
    Macro m;
    if (!Unescape(f[1], m.name) || m.name.empty()) return fail("bad macro name");
    std::int64_t line = 0, column = 0, endLine = 0;
    if (!fileRef(f[2], m.file)) return false;
    if (!Number(f[3], 1, kMaxInt, line)) return fail("bad line \"" + Quoted(f[3]) + "\"");
    if (!Number(f[4], 1, kMaxInt, column)) return fail("bad column \"" + Quoted(f[4]) + "\"");
    // Its #ENDMACRO stands below the #MACRO line.
    if (!Number(f[5], line + 1, kMaxInt, endLine))
        return fail("bad end line \"" + Quoted(f[5]) + "\"");
    std::string params;
    if (!Unescape(f[6], params)) return fail("bad macro parameters");
    // The condition looks at params, not at rest, so that a comma at the end is noticed: "A,"
    // gives "A", then an empty rest that goes round once more and is refused as an empty name.
    // Without parameters the body does not run.
    for (std::string_view rest = params; !params.empty();) {
        const std::size_t comma = rest.find(',');
        m.params.emplace_back(rest.substr(0, comma));
        if (m.params.back().empty()) return fail("bad macro parameters");
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    for (const Macro& other : map_.macros)
        if (other.name == m.name) return fail("macro \"" + Quoted(m.name) + "\" defined twice");
    m.line = static_cast<int>(line);
    m.column = static_cast<int>(column);
    m.endLine = static_cast<int>(endLine);
    map_.macros.push_back(std::move(m));
    return true;
}

// expand ADDRESS {NAME FILE LINE}: the calls of the statement just read.
bool Parser::expansion(std::string_view record) {
    // A vector in place of RecordFields, since a statement may have any number of calls and kMax
    // would cut them off.
    std::vector<std::string_view> f;
    for (;;) {
        const std::size_t tab = record.find('\t');
        f.push_back(record.substr(0, tab));
        if (tab == std::string_view::npos) break;
        record.remove_prefix(tab + 1);
    }
    // Sizes 5, 8, 11 and so on pass, for one, two or three calls; 6 leaves a remainder of 1 and is
    // refused.
    if (f.size() < 5 || (f.size() - 2) % 3 != 0)
        return fail("an expand record has an address and three fields per call");
    std::int64_t address = 0;
    // The address does not search for a statement; it only confirms that the last one read is the
    // one meant. That statement must therefore already be in the map.
    if (!Number(f[1], 0, kMaxAddress, address) || map_.statements.empty() ||
        map_.statements.back().address != static_cast<std::uint64_t>(address))
        return fail("an expand record that follows no statement record of its address");
    Statement& s = map_.statements.back();
    for (std::size_t i = 2; i + 2 < f.size(); i += 3) {
        Statement::Call c;
        std::int64_t line = 0;
        if (!fileRef(f[i + 1], c.file)) return false;
        if (!Number(f[i + 2], 1, kMaxInt, line))
            return fail("bad line \"" + Quoted(f[i + 2]) + "\"");
        c.line = static_cast<int>(line);
        // The call's name is compared as it stands and then dropped; what remains of it is whether
        // it was a repetition.
        c.repeat = f[i] == kRepeatCall;
        s.calls.push_back(c);
    }
    return true;
}

bool Parser::line(std::string_view record) {
    // After a fault further lines are refused without being counted, so error_ keeps naming the
    // first one.
    if (!error_.empty()) return false;
    ++lineNo_;
    // Tested before Split, which would keep only the first 9 fields. The tab has to follow, so
    // that a longer name beginning with "expand" is not taken for this record, and the first line
    // is left to header.
    if (lineNo_ > 1 && record.starts_with(kExpandRecord) &&
        record.substr(kExpandRecord.size()).starts_with('\t'))
        return expansion(record);
    const RecordFields f = Split(record);
    if (lineNo_ == 1) return header(f);
    const bool v3 = map_.version == kVersion;
    // Comes before the search by name, because the first field of a version 3 statement is its
    // kind and count, not a fixed word.
    if (v3 && KindOf(f[0]) != Statement::Kind::Unknown) return lineStatement(f);
    static constexpr std::string_view kKinds[] = {kFileRecord,  kSymbolRecord, kStmtRecord,
                                                  kTableRecord, kDirRecord,    kSkipRecord,
                                                  kMacroRecord, kAtRecord,     kInRecord};
    const auto kind = std::find(std::begin(kKinds), std::end(kKinds), f[0]);
    const bool v1 = map_.version == kFirstVersion;
    // "dir", "skip" and "macro" came with version 2: in a map of version 1
    // they are later additions; version 3 has statement records of its own,
    // "at" and "in", and no "stmt".
    const auto index = kind - std::begin(kKinds);
    // The indexes follow the order of kKinds: version 1 knows 0 to 3, version 2 knows 0 to 6,
    // version 3 knows all but 2 ("stmt"). So "at", index 7, is passed over in a version 2 map and
    // read in version 3.
    if (kind == std::end(kKinds) || (v1 && index >= 4) || (v3 ? index == 2 : index >= 7)) {
        if (f[0].empty()) return fail("empty record");
        return true;  // a kind of a later minor version: skipped
    }
    // One more than the index, which leaves 0 in group_ to mean that no record has come yet. The
    // order of kKinds, the limits above and the cases below have to change together.
    const int group = static_cast<int>(kind - std::begin(kKinds)) + 1;
    if (v1) {
        // Version 1 writes each kind of record in a group of its own.
        if (group < group_)
            return fail("a " + std::string(f[0]) + " record after the " +
                        std::string(kKinds[group_ - 1]) + " records");
        // Repeating a group or leaving one out is allowed; only going back is refused, such as a
        // "file" after a "symbol".
        group_ = group;
    }
    switch (group) {
        case 1: return file(f);
        case 2: return symbol(f);
        case 3: return statement(f);
        case 4: return table(f);
        case 5: return directory(f);
        case 6: return skip(f);
        case 7: return macro(f);
        case 8: return statementAddress(f);
        default: return statementFile(f);
    }
}

// An earlier fault stands. Otherwise the ending is checked first, then whether there was any file
// record, so a map of just its header is refused.
bool Parser::finish(bool complete) {
    if (!error_.empty()) return false;
    if (lineNo_ == 0) {
        lineNo_ = 1;
        return fail("empty file, not a source map");
    }
    if (!complete) return fail("the last line has no line feed (the map is cut short)");
    if (map_.files.empty()) return fail("no file record");
    return true;
}

bool Parse(std::string_view bytes, const std::string& name, SourceMap& map, std::string& error) {
    Parser parser(name);
    bool ok = true;
    while (ok && !bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        // Leaves the unfinished last line in bytes for the check after the loop.
        if (nl == std::string_view::npos) break;
        ok = parser.line(bytes.substr(0, nl));
        bytes.remove_prefix(nl + 1);
    }
    if (ok && !bytes.empty()) {
        // A last line without its line feed: checked, then refused as cut short.
        ok = parser.line(bytes) && parser.finish(false);
    } else if (ok) {
        ok = parser.finish(true);
    }
    if (!ok) {
        error = parser.error();
        return false;
    }
    map = std::move(parser.map());
    return true;
}

// Reads from where fd stands to its end and leaves closing it to the caller. Lines go to the
// parser as they are completed, so a fault ends the reading early.
bool Read(int fd, const std::string& name, SourceMap& map, std::string& error) {
    Parser parser(name);
    std::string pending;  // the line in hand
    std::vector<char> block(1 << 16);
    bool first = true;
    for (;;) {
        ssize_t got = ::read(fd, block.data(), block.size());
        // A read broken off by a signal has delivered nothing and is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = name + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        std::string_view data(block.data(), static_cast<std::size_t>(got));
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            // A line may run over several blocks: its pieces gather here until the line feed
            // comes. Without one, nl is npos and substr takes the whole rest of the block.
            pending.append(data.substr(0, nl));
            // Runs on the first line even while it is incomplete, and again as it grows, until its
            // line feed has been seen.
            if (first && !parser.plausibleStart(pending)) {
                error = parser.error();
                return false;
            }
            if (nl == std::string_view::npos) break;
            first = false;
            if (!parser.line(pending)) {
                error = parser.error();
                return false;
            }
            pending.clear();
            data.remove_prefix(nl + 1);
        }
    }
    // pending is empty here when the input ended with a line feed or held nothing at all; finish
    // tells the two apart by the count of lines.
    bool ok = pending.empty() ? parser.finish(true) : parser.line(pending) && parser.finish(false);
    if (!ok) {
        error = parser.error();
        return false;
    }
    map = std::move(parser.map());
    return true;
}

}  // namespace vesk::map
