// Fuzz target: the whole assembler run (start-up, pass 0, change-over, pass 1)
// through the library's entry point, over a main source and one include file
// held in memory.
//
// Input: an optional first line ";==== args ..." with options for the run,
// then the main source main.asm; if the input holds the line ";==== inc.asm",
// everything after that line is the include file inc.asm (otherwise inc.asm
// is empty). Of the options, the harness keeps -c, -DNAME[=VALUE],
// --fatal-warnings, and -IDIR, --map and --MD with names of its own (in the
// scratch directory); anything else is dropped, so that no file outside the
// scratch directory is ever written. An input without that line whose length
// is a multiple of four is run with --map. Both are texts of an OverlayFiles; below it
// lies no disk but a stand-in that knows one more name, dir.asm, which opens
// and then fails to read (as a directory does), so "#INCLUDE dir" reaches the
// scanner's read error. Every other name does not exist.
//
// The first run prints its reports (standard error is captured in memory)
// and writes the listing and the image into a tmpfs under a file size limit.
// Checked after it:
//   - the status is 0, 1 or 2;
//   - standard error has the documented shape for that status: warning
//     reports only (0); warnings, detail lines and one error report, a
//     warning with --fatal-warnings, a one-line message, or a "Could not
//     write output file" line (1); one scanner line (2); complaints about
//     unknown options may come first;
//   - what the listener heard of the reports, details first, is exactly what
//     was printed;
//   - the source map and the dependency file, when asked for, exist after
//     status 0 and only then, and no temporary file is left behind;
//   - the output files: an exit in pass 0 leaves out.sym and out.bin of the
//     earlier run untouched; a run that reaches pass 1 rewrites both; the
//     image holds only word lines; after status 0 it has exactly one line per
//     word address, and every listed address lies below the final address,
//     in increasing order;
//   - the statements the listener heard lie in increasing order without
//     overlap, below the final address, with words of sixteen bits; after
//     status 0 they are exactly the image's lines at their addresses, and
//     their listing texts stand in the listing as whole lines, in order.
//
// A second run in the same process reads the same texts through a source
// whose reads return a few bytes at a time, prints nothing and writes no
// files: everything its listener hears (reports, files, symbols,
// references, statements, tables, pass ends) and its status must be exactly
// the first run's. It is left out when the first run's write failed, and
// when its image would be large (the run without files has no size limit).

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "driver/assembler.h"

// The source map's reader, where the checkout has it: what --map wrote must
// read back to what the listener heard.
#if __has_include("map/sourcemap.h")
#include "map/sourcemap.h"
#define VESK_FUZZ_MAP 1
#endif

namespace {

// The outputs' (and the captured standard error's) size limit: large enough
// for the seeds' listings; a far "#SET ADDRESS" meets it fast.
constexpr rlim_t kFileSizeLimit = 1 << 18;
// The second run formats the image without writing it: no larger than this.
constexpr long long kSecondRunWords = 1 << 14;
constexpr std::string_view kIncMarker = ";==== inc.asm\n";
constexpr std::string_view kSentinel = "earlier run\n";

// ---- sources ----------------------------------------------------------------

// Below the texts: no disk, only dir.asm, which opens and cannot be read.
class NoDisk : public vesk::SourceFiles {
    struct Unreadable : vesk::SourceReader {
        ssize_t read(char*, std::size_t) override {
            errno = EISDIR;
            return -1;
        }
    };

  public:
    std::unique_ptr<vesk::SourceReader> open(const std::string& name, int* error) override {
        if (name == "dir.asm") return std::make_unique<Unreadable>();
        *error = ENOENT;
        return nullptr;
    }
    bool exists(const std::string& name) override { return name == "dir.asm"; }
};

// The same texts, read a few bytes at a time (1 to 16 bytes, from a seed).
class Pieces : public vesk::SourceFiles {
    struct Reader : vesk::SourceReader {
        Reader(std::string_view t, std::uint32_t s) : text(t), seed(s) {}
        ssize_t read(char* buf, std::size_t n) override {
            seed = seed * 1103515245u + 12345u;
            std::size_t k = std::min({n, text.size() - at, std::size_t{1} + (seed >> 16) % 16});
            if (k > 0) std::memcpy(buf, text.data() + at, k);
            at += k;
            return static_cast<ssize_t>(k);
        }
        std::string_view text;
        std::uint32_t seed;
        std::size_t at = 0;
    };

  public:
    Pieces(std::string_view mainSrc, std::string_view incSrc, std::uint32_t seed)
        : main_(mainSrc), inc_(incSrc), seed_(seed) {}
    std::unique_ptr<vesk::SourceReader> open(const std::string& name, int* error) override {
        ++seed_;
        if (name == "main.asm") return std::make_unique<Reader>(main_, seed_);
        if (name == "inc.asm") return std::make_unique<Reader>(inc_, seed_);
        return below_.open(name, error);
    }
    bool exists(const std::string& name) override {
        return name == "main.asm" || name == "inc.asm" || below_.exists(name);
    }

  private:
    std::string_view main_, inc_;
    std::uint32_t seed_;
    NoDisk below_;
};

// ---- what a run heard ---------------------------------------------------------

struct Statement {
    int address;
    std::vector<unsigned> words;
    std::string listing;
};

// A statement's extent as pass 1 told it (also "#SET ADDRESS" fills).
struct Extent {
    int address, words, kind, file, line, column, endLine, endColumn;
    std::string text;
};

// Hears everything: the reports as printed (detail lines first), the
// statements of pass 1, and a log of every call with all it was told, for
// comparing two runs.
class Recorder : public vesk::Listener {
  public:
    int pass = -1;  // the last pass begun
    long long passEnd0 = -1, passEnd1 = -1;
    std::string reports;
    std::vector<Statement> statements;
    std::vector<Extent> extents;
    std::vector<std::string> files;  // opened in pass 1, in order
    std::string log;

    void report(const vesk::Report& r) override {
        for (const std::string& d : r.details) {
            reports += d;
            reports += '\n';
        }
        reports += r.text;
        put(r.kind == vesk::Report::Kind::Error ? "RE" : "RW", r.message);
        put(r.place);
        put(r.lineText);
        put(r.text);
        for (const std::string& d : r.details) put("D", d);
        log += '\n';
    }
    void file(int p, const std::string& name, const vesk::Place& includedAt) override {
        if (includedAt.file.empty()) pass = p;
        if (p == 1) files.push_back(name);
        put("F", p);
        put(name);
        put(includedAt);
        log += '\n';
    }
    void symbol(int p, std::string_view name, bool isDefine, int value,
                const vesk::Place& at) override {
        put(isDefine ? "SD" : "SL", p);
        put(name);
        put(value);
        put(at);
        log += '\n';
    }
    void reference(int p, std::string_view name, const vesk::Place& at) override {
        put("N", p);
        put(name);
        put(at);
        log += '\n';
    }
    void statement(int p, int address, const std::vector<unsigned>& words, const vesk::Place& first,
                   int lastColumn, std::string_view listing, vesk::StatementForm form) override {
        put("T", p);
        put(static_cast<long long>(form));
        put(address);
        put(first);
        put(lastColumn);
        put(listing);
        for (unsigned w : words) put(static_cast<long long>(w));
        log += '\n';
        if (p == 1) statements.push_back({address, words, std::string(listing)});
    }
    void statementExtent(int p, const vesk::Extent& e) override {
        if (p == 1)
            extents.push_back({e.address, e.words, static_cast<int>(e.kind), e.fileId, e.line,
                               e.column, e.endLine, e.endColumn, std::string(e.text)});
        put("X", p);
        for (int v : {e.address, e.words, static_cast<int>(e.kind), e.fileId, e.line, e.column,
                      e.endLine, e.endColumn})
            put(v);
        put(e.text);
        log += '\n';
    }
    void hufftable(int p, int base, const vesk::Place& at) override {
        put("H", p);
        put(base);
        put(at);
        log += '\n';
    }
    void passEnd(int p, int address) override {
        (p == 0 ? passEnd0 : passEnd1) = address;
        put("E", p);
        put(address);
        log += '\n';
    }

  private:
    void put(std::string_view text) {
        log += text;
        log += '|';
    }
    void put(long long n) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, n);
        log.append(buf, res.ptr);
        log += '|';
    }
    void put(std::string_view tag, long long n) {
        log += tag;
        put(n);
    }
    void put(std::string_view tag, std::string_view text) {
        log += tag;
        put(text);
    }
    void put(const vesk::Place& at) {
        put(at.file);
        put(at.fileId);
        put(at.line);
        put(at.column);
    }
};

const std::string& OutBase() {
    static const std::string base = fuzz::ScratchDir() + "/out";
    return base;
}
const std::string& SymPath() {
    static const std::string p = OutBase() + ".sym";
    return p;
}
const std::string& BinPath() {
    static const std::string p = OutBase() + ".bin";
    return p;
}

const std::string& MapPath() {
    static const std::string p = OutBase() + ".map";
    return p;
}
const std::string& DepPath() {
    static const std::string p = OutBase() + ".d";
    return p;
}

// The options a run is given, before the operands "main" and the output base.
struct Args {
    std::vector<std::string> options;
    bool map = false, dep = false, fatalWarnings = false;
};

// The options of an ";==== args" line, as far as they are safe (see above).
Args ParseArgs(std::string_view line) {
    Args a;
    std::size_t pos = 0;
    while (pos < line.size() && a.options.size() < 16) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view t = line.substr(pos, end - pos);
        pos = end + 1;
        if (t == "-c") {
            a.options.emplace_back(t);
        } else if (t == "--fatal-warnings") {
            a.options.emplace_back(t);
            a.fatalWarnings = true;
        } else if (t.size() > 2 && t.substr(0, 2) == "-D") {
            a.options.emplace_back(t);
        } else if (t.size() > 2 && t.substr(0, 2) == "-I") {
            a.options.push_back("-I" + fuzz::ScratchDir());
        } else if (t.substr(0, 5) == "--map") {
            a.options.push_back("--map=" + MapPath());
            a.map = true;
        } else if (t.substr(0, 4) == "--MD") {
            a.options.push_back("--MD=" + DepPath());
            a.dep = true;
        }
    }
    return a;
}

struct Run {
    Args args;
    int status = -1;
    std::string err;
    Recorder heard;
};

int AssembleWith(const Args& args, const vesk::Options& options) {
    static std::string prog = "veskasm", src = "main";
    static std::string out = OutBase();
    std::vector<char*> argv;
    argv.push_back(prog.data());
    std::vector<std::string> opts = args.options;
    for (std::string& o : opts) argv.push_back(o.data());
    argv.push_back(src.data());
    argv.push_back(out.data());
    argv.push_back(nullptr);
    return vesk::Assemble(static_cast<int>(argv.size()) - 1, argv.data(), options);
}

// ---- the shape of standard error ------------------------------------------

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One line from pos (without its newline); false if no newline follows.
bool Line(std::string_view s, std::size_t& pos, std::string_view& line) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    line = s.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
}

bool IsCaretLine(std::string_view l) {
    if (l.empty() || l.back() != '^') return false;
    return l.find_first_not_of(' ') == l.size() - 1;
}

bool IsCopyLine(std::string_view l) {
    return l.find('\0') == std::string_view::npos;
}

// "<kind> line <n>: " at the start of l; the rest is the message.
bool KindLine(std::string_view l, std::string_view kind, std::string_view& msg) {
    std::string head = std::string(kind) + " line ";
    if (l.substr(0, head.size()) != head) return false;
    std::size_t i = head.size();
    if (i >= l.size() || !IsDigit(l[i]) || l[i] == '0') return false;
    while (i < l.size() && IsDigit(l[i])) ++i;
    if (l.substr(i, 2) != ": ") return false;
    msg = l.substr(i + 2);
    return true;
}

// A warning report at pos: advances pos past it.
bool WarningReport(std::string_view s, std::size_t& pos) {
    std::size_t p = pos;
    std::string_view l, msg;
    // Inside a macro expansion: one line per level first.
    while (s.substr(p, 16) == "In expansion of ")
        if (!Line(s, p, l)) return false;
    if (!Line(s, p, l) || l.substr(0, 9) != "In file: ") return false;
    if (!Line(s, p, l) || !l.empty()) return false;
    // "Could not find label", or the text of a #WARNING.
    if (!Line(s, p, l) || !KindLine(l, "Warning", msg)) return false;
    if (!Line(s, p, l) || !IsCopyLine(l)) return false;
    if (!Line(s, p, l) || !IsCaretLine(l)) return false;
    if (!Line(s, p, l) || !l.empty()) return false;
    pos = p;
    return true;
}

// The error report that ends standard error, starting at pos. The message may
// end in a newline of its own, so the report is read from both ends.
bool ErrorReportAtEnd(std::string_view s, std::size_t pos) {
    std::string_view l, msg;
    std::size_t p = pos;
    if (!Line(s, p, l) || l.substr(0, 9) != "In file: ") return false;
    if (!Line(s, p, l) || !l.empty()) return false;
    if (!Line(s, p, l) || !KindLine(l, "Error", msg) || msg.empty()) return false;
    // The rest: ["" (the message's own newline)] copy caret "".
    std::string_view rest = s.substr(p);
    if (rest.size() < 3 || rest.substr(rest.size() - 3) != "^\n\n") return false;
    rest.remove_suffix(2);  // "\n\n"
    std::size_t caretStart = rest.rfind('\n');
    if (caretStart == std::string_view::npos) return false;
    if (!IsCaretLine(rest.substr(caretStart + 1))) return false;
    std::string_view before = rest.substr(0, caretStart);  // [""\n] copy
    std::size_t nl = before.find('\n');
    if (nl == std::string_view::npos) return IsCopyLine(before);
    return nl == 0 && before.find('\n', 1) == std::string_view::npos &&
           IsCopyLine(before.substr(1));
}

std::size_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// A complaint about an option that is then ignored.
bool OptionComplaint(std::string_view s, std::size_t& pos) {
    std::size_t p = pos;
    std::string_view l;
    if (!Line(s, p, l)) return false;
    if (l.rfind("veskasm: unrecognized option '", 0) != 0 &&
        l.rfind("veskasm: invalid option -- '", 0) != 0)
        return false;
    pos = p;
    return true;
}

void CheckStderr(const Run& r) {
    // Sanitizer reports do not come here: they go to the real standard error.
    std::string_view s = r.err;
    std::size_t pos = 0;
    while (OptionComplaint(s, pos)) {
    }
    // A one-line message of start-up or change-over ("veskasm: -D ...",
    // "Could not open inputfile: ..."), status 1.
    {
        std::size_t p = pos;
        std::string_view l;
        if (r.status == 1 && Line(s, p, l) && p == s.size() && l.rfind("In file: ", 0) != 0)
            return;
    }
    while (WarningReport(s, pos)) {
    }
    std::string_view rest = s.substr(pos);
    // --fatal-warnings: the run ends at its first warning.
    if (r.args.fatalWarnings && r.status == 1 && rest.empty() && pos > 0) return;
    switch (r.status) {
        case 0:
            if (!rest.empty()) fuzz::Fail("status 0 with something other than warnings", s);
            return;
        case 1: {
            // Write failures come last (the files are flushed as the run
            // ends); only the file size limit makes a write fail here.
            bool writeFailed = false;
            bool seen[2] = {false, false};
            for (bool more = true; more;) {
                more = false;
                for (int i = 0; i < 2; ++i) {
                    const std::string& path = i == 0 ? SymPath() : BinPath();
                    const std::string line = "Could not write output file: " + path + "\n";
                    if (seen[i] || rest.size() < line.size() ||
                        rest.substr(rest.size() - line.size()) != line)
                        continue;
                    rest.remove_suffix(line.size());
                    seen[i] = more = writeFailed = true;
                    if (FileSize(path) != kFileSizeLimit)
                        fuzz::Fail("write failure reported below the file size limit", s);
                }
            }
            if (rest.empty()) {
                if (!writeFailed) fuzz::Fail("status 1 without a message", s);
                return;
            }
            // Detail lines of the encoders, then the report.
            std::size_t p = 0;
            std::string_view l;
            for (;;) {
                if (rest.substr(p, 9) == "In file: ") break;
                if (!Line(rest, p, l)) fuzz::Fail("status 1 without an error report", s);
            }
            if (!ErrorReportAtEnd(rest, p)) fuzz::Fail("status 1: malformed error report", s);
            return;
        }
        case 2: {
            std::size_t p = 0;
            std::string_view l;
            if (!s.empty() && s.rfind("veskasm: ", 0) == 0 && Line(s, p, l) && p == s.size())
                return;
            fuzz::Fail("status 2 without one scanner line", s);
        }
        default:
            fuzz::Fail("status other than 0, 1 or 2", s);
    }
}

// ---- the output files -----------------------------------------------------

// Whether out.sym and out.bin still hold what stands for an earlier run's
// files (written again only after a run replaced them).
bool gOutputsOld = false;

// The value of sixteen "0"/"1" characters at p, or -1.
long Bits16(const char* p) {
    unsigned v = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned d = static_cast<unsigned char>(p[i]) - '0';
        if (d > 1) return -1;
        v = v << 1 | d;
    }
    return v;
}

// The start of a word line, as a failed write may leave it.
bool IsCutWord(std::string_view l) {
    std::size_t blanks = std::min(l.find_first_not_of(' '), l.size());
    std::string_view bits = l.substr(blanks);
    if (blanks != 0 && blanks != l.size() && blanks != 20) return false;
    return bits.size() <= 16 && bits.find_first_not_of("01") == std::string_view::npos;
}

// The image: word lines only ("0"/"1" times 16, the second word of a long
// call behind twenty blanks). Returns the words. A cut last line (up to its
// newline) is allowed when the write failed, and after the mask size check,
// the one check that runs after its encoder has written the start of the word.
std::vector<unsigned> CheckImage(std::string_view bin, bool cutAllowed) {
    constexpr std::string_view kIndent = "                    ";
    std::vector<unsigned> words(bin.size() / 17);
    std::size_t n = 0, pos = 0;
    const char* p = bin.data();
    while (pos < bin.size()) {
        const std::size_t left = bin.size() - pos;
        long v = -1;
        std::size_t len = 0;
        if (left >= 17 && p[pos + 16] == '\n') {
            v = Bits16(p + pos);
            len = 17;
        } else if (left >= 37 && p[pos + 36] == '\n' && bin.substr(pos, 20) == kIndent) {
            v = Bits16(p + pos + 20);
            len = 37;
        }
        if (v < 0) {
            std::string_view rest = bin.substr(pos);
            std::string_view l = rest.substr(0, rest.find('\n'));
            if (l.size() < rest.size()) fuzz::Fail("image line that is no word", l);
            if (!cutAllowed || !IsCutWord(l)) fuzz::Fail("image ends inside a line", l);
            break;
        }
        words[n++] = static_cast<unsigned>(v);
        pos += len;
    }
    words.resize(n);
    return words;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The statements' listing texts (a line, or several where a comment stands
// on a line of its own) are whole lines of the listing, in order.
void CheckStatementsListed(std::string_view sym, const std::vector<Statement>& statements) {
    std::size_t from = 0;
    for (const Statement& s : statements) {
        const std::string text = s.listing + "\n";
        std::size_t at = sym.find(text, from);
        while (at != std::string_view::npos && at > 0 && sym[at - 1] != '\n')
            at = sym.find(text, at + 1);
        if (at == std::string_view::npos)
            fuzz::Fail("a statement's listing text is not in the listing", s.listing);
        from = at + text.size();
    }
}

// Word lines of the listing ("     [%4X]"): addresses increase and lie below
// the final address.
void CheckListing(std::string_view sym, long long finalAddress) {
    long long last = -1;
    std::size_t pos = 0;
    while (pos < sym.size()) {
        std::size_t nl = sym.find('\n', pos);
        if (nl == std::string_view::npos) fuzz::Fail("listing ends inside a line");
        std::string_view l = sym.substr(pos, nl - pos);
        pos = nl + 1;
        if (l.substr(0, 6) != "     [") continue;
        std::size_t i = 6;
        while (i < l.size() && l[i] == ' ') ++i;
        long long a = 0;
        std::size_t digits = 0;
        for (; i < l.size() && HexValue(l[i]) >= 0; ++i, ++digits) a = a * 16 + HexValue(l[i]);
        if (digits == 0 || digits > 8 || i >= l.size() || l[i] != ']')
            fuzz::Fail("malformed word line in the listing", l);
        if (a <= last) fuzz::Fail("listing addresses do not increase", l);
        if (a >= finalAddress) fuzz::Fail("listed address beyond the image", l);
        last = a;
    }
}

// The statements heard: in order, apart, below the end, sixteen-bit words.
void CheckStatements(const Run& r) {
    long long end = 0;
    for (const Statement& s : r.heard.statements) {
        if (s.words.empty()) fuzz::Fail("a statement without words was told");
        if (s.address < end) fuzz::Fail("statements out of order or overlapping", s.listing);
        for (unsigned w : s.words)
            if (w > 0xFFFF) fuzz::Fail("a statement's word has more than sixteen bits", s.listing);
        end = static_cast<long long>(s.address) + static_cast<long long>(s.words.size());
    }
    if (r.status == 0 && end > r.heard.passEnd1)
        fuzz::Fail("a statement beyond the final address");
}

#ifdef VESK_FUZZ_MAP
// The map --map wrote, read by the map reader: its files and statements are
// those the listener heard in pass 1.
void CheckMap(const Run& r) {
    const std::string text = fuzz::ReadAll(MapPath());
    vesk::map::SourceMap m;
    std::string error;
    if (!vesk::map::Parse(text, "m", m, error)) fuzz::Fail("the map reader refuses a map", error);
    if (m.files.size() != r.heard.files.size()) fuzz::Fail("the map's files differ", text);
    for (std::size_t i = 0; i < m.files.size(); ++i)
        if (m.files[i].name != r.heard.files[i]) fuzz::Fail("the map's files differ", m.files[i].name);
    if (m.statements.size() != r.heard.extents.size())
        fuzz::Fail("the map's statements differ in number", text.substr(0, 2000));
    for (std::size_t i = 0; i < m.statements.size(); ++i) {
        const vesk::map::Statement& a = m.statements[i];
        const Extent& b = r.heard.extents[i];
        // The map's kinds, Unknown first, are the listener's plus one.
        if (static_cast<long long>(a.address) !=
                static_cast<long long>(static_cast<std::uint32_t>(b.address)) ||
            static_cast<long long>(a.words) !=
                static_cast<long long>(static_cast<std::uint32_t>(b.words)) ||
            static_cast<int>(a.kind) != b.kind + 1 || a.file != b.file || a.line != b.line ||
            a.column != b.column || a.endLine != b.endLine || a.endColumn != b.endColumn)
            fuzz::Fail("a statement of the map differs from the one heard", b.text);
    }
}
#endif

// The source map and the dependency file: there after status 0 when asked
// for, and never otherwise; nothing else left in the scratch directory.
void CheckExtraFiles(const Run& r) {
    struct stat st;
    const bool mapThere = stat(MapPath().c_str(), &st) == 0;
    const bool depThere = stat(DepPath().c_str(), &st) == 0;
    if (mapThere != (r.args.map && r.status == 0))
        fuzz::Fail(mapThere ? "a source map after a failed run" : "no source map after status 0", r.err);
    if (depThere != (r.args.dep && r.status == 0))
        fuzz::Fail(depThere ? "a dependency file after a failed run" : "no dependency file after status 0",
                   r.err);
#ifdef VESK_FUZZ_MAP
    if (mapThere) CheckMap(r);
#endif
    if (mapThere) unlink(MapPath().c_str());
    if (depThere) unlink(DepPath().c_str());
    // Only the outputs stay (a temporary file of a whole-or-nothing write
    // would be left behind by a run that failed to clean up).
    if (r.args.map || r.args.dep) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(fuzz::ScratchDir(), ec)) {
            const std::string name = e.path().filename().string();
            if (name != "out.sym" && name != "out.bin") fuzz::Fail("a file left behind", name);
        }
    }
}

void CheckFiles(const Run& r) {
    bool symThere = false, binThere = false;
    std::string sym = fuzz::ReadAll(SymPath(), &symThere);
    std::string bin = fuzz::ReadAll(BinPath(), &binThere);
    if (!symThere || !binThere) fuzz::Fail("an output file vanished");
    const bool symOld = sym == kSentinel, binOld = bin == kSentinel;
    gOutputsOld = symOld && binOld;
    const int pass = r.heard.pass;
    if (pass <= 0) {
        // Ended before the output files were opened.
        if (!symOld || !binOld) fuzz::Fail("an exit in pass 0 changed the output files", r.err);
        return;
    }
    if (r.status == 0 && pass != 1) fuzz::Fail("status 0 without reaching the end of pass 1");
    if (symOld || binOld) fuzz::Fail("pass 1 left an output file of the earlier run", r.err);
    const bool cutAllowed =
        r.heard.reports.find("Could not write output file") != std::string::npos ||
        (r.status == 1 &&
         r.heard.reports.find(": Immediate value out of range {64,") != std::string::npos);
    std::vector<unsigned> image = CheckImage(bin, cutAllowed);
    if (r.status != 0) return;
    if (static_cast<long long>(image.size()) != r.heard.passEnd1)
        fuzz::Fail("image lines differ from the final address",
                   std::to_string(image.size()) + " lines, address " +
                       std::to_string(r.heard.passEnd1));
    for (const Statement& s : r.heard.statements)
        for (std::size_t k = 0; k < s.words.size(); ++k)
            if (image[static_cast<std::size_t>(s.address) + k] != s.words[k])
                fuzz::Fail("a statement's words differ from the image", s.listing);
    CheckListing(sym, r.heard.passEnd1);
    CheckStatementsListed(sym, r.heard.statements);
}

// ---- the runs ---------------------------------------------------------------

void FirstRun(Run& r, std::string_view mainSrc, std::string_view incSrc) {
    static NoDisk noDisk;
    vesk::OverlayFiles files(noDisk);
    files.set("main.asm", std::string(mainSrc));
    files.set("inc.asm", std::string(incSrc));
    if (!gOutputsOld) {
        fuzz::WriteAll(SymPath(), kSentinel);
        fuzz::WriteAll(BinPath(), kSentinel);
        gOutputsOld = true;
    }

    vesk::Options options;
    options.files = &files;
    options.listener = &r.heard;
    fuzz::StderrCapture capture;
    {
        fuzz::FileSizeLimit limit(kFileSizeLimit);
        r.status = AssembleWith(r.args, options);
    }
    r.err = capture.finish();
}

void SecondRun(const Run& first, std::string_view mainSrc, std::string_view incSrc,
               std::uint32_t seed) {
    if (first.heard.reports.find("Could not write output file") != std::string::npos) return;
    if (std::max(first.heard.passEnd0, first.heard.passEnd1) > kSecondRunWords) return;
    Pieces files(mainSrc, incSrc, seed);
    Run again;
    vesk::Options options;
    options.files = &files;
    options.listener = &again.heard;
    options.printReports = false;
    options.writeOutputs = false;
    fuzz::StderrCapture capture;
    again.status = AssembleWith(first.args, options);
    std::string err = capture.finish();
    if (!err.empty()) fuzz::Fail("a run that prints no reports wrote to standard error", err);
    if (again.status != first.status)
        fuzz::Fail("the second run's status differs",
                   std::to_string(first.status) + " then " + std::to_string(again.status));
    if (again.heard.log != first.heard.log) {
        const std::string& a = first.heard.log;
        const std::string& b = again.heard.log;
        std::size_t i = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(a.size(), b.size())),
                                      b.begin())
                            .first -
                        a.begin();
        std::size_t from = a.rfind('\n', i);
        from = from == std::string::npos ? 0 : from + 1;
        fuzz::Fail("the second run heard something else",
                   "--- first:\n" + a.substr(from, 600) + "\n--- second:\n" + b.substr(from, 600));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::Initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    Run r;
    constexpr std::string_view kArgsMarker = ";==== args ";
    if (in.substr(0, kArgsMarker.size()) == kArgsMarker) {
        std::size_t nl = in.find('\n');
        std::string_view line = in.substr(kArgsMarker.size(), nl == std::string_view::npos
                                                                  ? std::string_view::npos
                                                                  : nl - kArgsMarker.size());
        r.args = ParseArgs(line);
        in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    } else if (size % 4 == 0) {
        // Without options of its own, every fourth input (by its length)
        // writes a source map, so that most programs meet the map's checks.
        r.args = ParseArgs("--map");
    }
    std::string_view mainSrc = in, incSrc;
    std::size_t at = in.find(kIncMarker);
    if (at != std::string_view::npos && (at == 0 || in[at - 1] == '\n')) {
        mainSrc = in.substr(0, at);
        incSrc = in.substr(at + kIncMarker.size());
    }

    FirstRun(r, mainSrc, incSrc);
    // Standard error meets the file size limit too: a cut capture has no
    // shape to check.
    if (r.err.size() < kFileSizeLimit) {
        CheckStderr(r);
        if (r.heard.reports != r.err)
            fuzz::Fail("the reports heard differ from those printed",
                       "--- printed:\n" + r.err + "--- heard:\n" + r.heard.reports);
    }
    CheckStatements(r);
    CheckFiles(r);
    CheckExtraFiles(r);
    SecondRun(r, mainSrc, incSrc, static_cast<std::uint32_t>(size));
    return 0;
}
