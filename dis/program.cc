#include "program.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "decode.h"

namespace dis {
namespace {

enum class Region : uint8_t { kCode, kTable, kData };

// A run of fill words shorter than this stays a run of data words.
constexpr int64_t kMinFillRun = 4;
// Where the address comments of statement lines start (after the tab).
constexpr size_t kCommentColumn = 36;

std::string LabelName(int64_t address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "L_%04llX", static_cast<unsigned long long>(address));
    return buf;
}

// Whether name is an L_xxxx of this program (L_ and four or more upper-case
// hexadecimal digits, without leading zeros past four), and of which address.
bool IsLabelName(const std::string& name, int64_t& address) {
    if (name.size() < 6 || name.size() > 14 || name.compare(0, 2, "L_") != 0) return false;
    address = 0;
    for (size_t i = 2; i < name.size(); ++i) {
        char c = name[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        address = address * 16 + digit;
    }
    return LabelName(address) == name;
}

// Everything about the image that the emitter looks up by address.
struct Layout {
    const Image& image;
    int64_t size;
    std::vector<Region> region;
    std::vector<int64_t> base;      // table base of each table word
    std::vector<bool> table_start;  // a #HUFFTABLE stands before this word
    std::vector<bool> label;        // size + 1 entries: a label may stand at the end
    std::unordered_map<int64_t, std::string> user;  // labels named from the source map

    explicit Layout(const Image& img)
        : image(img),
          size(static_cast<int64_t>(img.words.size())),
          region(img.words.size(), Region::kCode),
          base(img.words.size(), 0),
          table_start(img.words.size(), false),
          label(img.words.size() + 1, false) {}

    // The first word of a long call: the assembler writes no other word before
    // a twenty-blank line, and the image reader has checked its bits.
    bool LongCallAt(int64_t a) const { return a + 1 < size && image.second[a + 1]; }
    // A label can only stand between statements.
    bool Boundary(int64_t a) const { return a == size || (a >= 0 && a < size && !image.second[a]); }

    std::string Name(int64_t a) const {
        auto it = user.find(a);
        return it == user.end() ? LabelName(a) : it->second;
    }
};

void MarkRanges(Layout& lay, const std::vector<Range>& ranges, std::vector<std::string>& warnings) {
    for (const Range& r : ranges) {
        int64_t from = std::max<int64_t>(r.from, 0), to = std::min(r.to, lay.size - 1);
        if (from > to) continue;
        for (int64_t a = from; a <= to; ++a)
            lay.region[a] = r.table ? Region::kTable : Region::kData;
        if (!r.table) continue;
        // A table that begins on a long call's second word begins after it; its
        // jump nodes are measured from where the #HUFFTABLE can stand.
        int64_t base = lay.Boundary(from) ? from : from + 1;
        if (base <= to) lay.table_start[base] = true;
        for (int64_t a = from; a <= to; ++a) lay.base[a] = base;
    }
    for (int64_t a = 0; a < lay.size; ++a) {
        if (!lay.LongCallAt(a)) continue;
        if (lay.region[a] != Region::kCode || lay.region[a + 1] != Region::kCode) {
            char buf[96];
            std::snprintf(buf, sizeof buf,
                          "the long call at %04llX lies in a marked range; written as LCALL",
                          static_cast<unsigned long long>(a));
            warnings.push_back(buf);
        }
    }
}

// The statement of the word at a (none for a long call's second word), decoded
// when it is needed: once to count the targets, once to write it, so that no
// table of statements grows with the image.
Statement StatementAt(const Layout& lay, int64_t a) {
    if (lay.image.second[a]) return {};
    uint16_t w = lay.image.words[a];
    if (lay.LongCallAt(a)) return LongCall(lay.image.words[a + 1]);
    if (lay.region[a] == Region::kCode) return DecodeInstruction(w, a);
    if (lay.region[a] == Region::kTable) return DecodeNode(w, lay.base[a]);
    return {};
}

// Labels go to the addresses named most often, as many as the assembler's
// symbol table takes; the other targets are written as numbers.
void ChooseLabels(Layout& lay) {
    std::vector<uint32_t> refs(lay.size + 1, 0);
    for (int64_t a = 0; a < lay.size; ++a) {
        Statement st = StatementAt(lay, a);
        if (st.kind != TargetKind::kNone && lay.Boundary(st.target)) ++refs[st.target];
    }
    std::vector<int64_t> targets;
    for (int64_t a = 0; a <= lay.size; ++a)
        if (refs[a]) targets.push_back(a);
    if (targets.size() > kMaxLabels) {
        std::stable_sort(targets.begin(), targets.end(),
                         [&](int64_t x, int64_t y) { return refs[x] > refs[y]; });
        targets.resize(kMaxLabels);
    }
    for (int64_t a : targets) lay.label[a] = true;
}

std::string Operand(const Layout& lay, const Statement& st) {
    if (lay.Boundary(st.target) && lay.label[st.target])
        return st.text + lay.Name(st.target) + st.tail;
    if (st.kind == TargetKind::kMemory) return st.pc_form;
    // A target before address 0 (a backward jump near the start) needs an
    // expression: numbers have no sign.
    if (st.target < 0) return st.text + "0 - " + HexAddress(-st.target) + st.tail;
    return st.text + HexAddress(st.target) + st.tail;
}

// The text in blocks of about 64 KiB to the output.
class Writer {
public:
    explicit Writer(const Output& output) : output_(output) { out_.reserve(kBlock + 4096); }

    // Hands on what is collected; false once the output failed.
    bool Flush() {
        if (ok_ && !out_.empty()) ok_ = output_(out_);
        out_.clear();
        return ok_;
    }
    bool Full() const { return out_.size() >= kBlock; }

    void Line(std::string_view text) {
        out_ += text;
        out_ += '\n';
    }
    // An indented statement with the address of its first word as its comment.
    void Indented(std::string_view text, int64_t address) {
        out_ += '\t';
        out_ += text;
        out_.append(text.size() < kCommentColumn ? kCommentColumn - text.size() : 1, ' ');
        char buf[32];
        std::snprintf(buf, sizeof buf, "; %04llX\n", static_cast<unsigned long long>(address));
        out_ += buf;
    }
    void Label(const std::string& name) { Line(name + ":"); }
    void SetAddress(int64_t address) { Line("#SET ADDRESS = " + HexAddress(address)); }

private:
    static constexpr size_t kBlock = 1 << 16;
    const Output& output_;
    std::string out_;
    bool ok_ = true;
};

// The end of the run of fill words in code that starts at a (a when none does).
int64_t FillRunEnd(const Layout& lay, int64_t a) {
    int64_t e = a;
    while (e < lay.size && lay.region[e] == Region::kCode && lay.image.words[e] == 0xFFFF &&
           !lay.image.second[e])
        ++e;
    return e;
}

// A run is written as an address directive when it is long enough and ends
// before a later word (code, a table or data: code or a table placed at a
// fixed address). A run at the end of the image stays data words.
bool AsAddressDirective(const Layout& lay, int64_t from, int64_t end) {
    return end - from >= kMinFillRun && end < lay.size;
}

// The user's names for the labels chosen: the first usable one at each
// address. A name that is some other label's L_xxxx is not usable: that label
// may keep its L_xxxx. Names are unique in a map, but are checked anyway.
void NameLabels(Layout& lay, const std::vector<UserName>& names) {
    std::unordered_set<std::string> taken;
    for (const UserName& n : names) {
        int64_t a = n.address;
        if (a < 0 || a > lay.size || !lay.label[a] || lay.user.count(a) || taken.count(n.name) ||
            !UsableName(n.name))
            continue;
        int64_t other;
        if (n.name != LabelName(a) && IsLabelName(n.name, other) && other >= 0 &&
            other <= lay.size && lay.label[other])
            continue;
        taken.insert(n.name);
        lay.user.emplace(a, n.name);
    }
}

}  // namespace

bool UsableName(std::string_view name) {
    if (name.empty() || name[0] == '#') return false;
    bool digits = true;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == 127 ||
            std::string_view("$(),=[]*+-./:;^").find(ch) != std::string_view::npos)
            return false;
        if (c < '0' || c > '9') digits = false;
    }
    if (digits) return false;
    static const std::unordered_set<std::string> kWords = {
        "MEM",     "LCALL",   "PUSH",     "JUMPLZ",    "MASK",      "JUMPNZ", "POP",
        "POPFIFO", "NOP",     "READFIFO", "RESETFIFO", "SHIFTFIFO", "JUMP",   "RTN",
        "CALL",    "ENDNODE", "RTI",      "JUMPNODE",  "AND",       "OR",     "XOR",
        "<<",      ">>",      "ADD",      "SUB",       "G0",        "G1",     "R0",
        "R1",      "R2",      "R3",       "R4",        "R5",        "R6",     "R7",
        "R8",      "BS",      "SR",       "PC",        "SP",        "FIFO"};
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return !kWords.count(upper);
}

bool Disassemble(const Image& image, const std::vector<Range>& ranges, std::string_view title,
                 std::vector<std::string>& warnings, const Output& out,
                 const std::vector<UserName>& names) {
    Layout lay(image);
    MarkRanges(lay, ranges, warnings);
    ChooseLabels(lay);
    NameLabels(lay, names);

    Writer w(out);
    std::string clean(title);
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    w.Line("; disassembled by veskdis from " + clean + ", " + std::to_string(lay.size) + " words");

    // Words before this address belong to a fill run already left as data words
    // (every later part of such a run would be left so too).
    int64_t judged = 0;
    for (int64_t a = 0; a < lay.size;) {
        if (lay.label[a]) w.Label(lay.Name(a));
        if (lay.table_start[a]) w.Line("#HUFFTABLE");
        if (a >= judged) {
            int64_t end = FillRunEnd(lay, a);
            if (AsAddressDirective(lay, a, end)) {
                // Labels inside the gap split it: each must stand at its address.
                for (int64_t b = a + 1; b < end; ++b) {
                    if (!lay.label[b]) continue;
                    w.SetAddress(b);
                    w.Label(lay.Name(b));
                }
                w.SetAddress(end);
                a = end;
                continue;
            }
            judged = end;
        }
        if (w.Full() && !w.Flush()) return false;
        const Statement st = StatementAt(lay, a);
        if (!st.known)
            w.Indented(DataWord(image.words[a]), a);
        else if (st.kind == TargetKind::kNone)
            w.Indented(st.text, a);
        else
            w.Indented(Operand(lay, st), a);
        a += lay.LongCallAt(a) ? 2 : 1;
    }
    if (lay.label[lay.size]) w.Label(lay.Name(lay.size));
    return w.Flush();
}

}  // namespace dis
