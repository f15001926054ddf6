// veskgen: writes large, valid assembler sources for the assembler benchmark.
//
//   veskgen [-s seed] count outbase        program of `count` statements
//   veskgen [-s seed] -l count outbase     1023 labels and `count` references
//
// count is at least 2 and takes the suffixes k (thousand) and M (million). A
// statement is what the assembler's grammar takes as one line: an instruction,
// data word, label definition, directive, or a comment that stands as a
// statement of its own (a comment that attaches to the statement before it is
// part of that one). The program goes to outbase.asm, the files it includes to
// outbase.inc/NNNNN.asm; the include directives name them relative to the
// working directory, so assemble from the directory veskgen ran in. The same
// seed and count always give the same bytes.
//
// The default program uses every statement form, 700 labels and 300 defines
// (fewer for tiny counts), defined at even intervals and referenced forwards
// and backwards, includes nested up to ten deep, comments in every placement,
// tabs and blanks. Relative operands stay in range because every address is
// known before anything is written: a first run lays the program out and
// records where each symbol lands, the second run writes it. Everything that
// decides a statement's kind, word count or place comes from one random
// stream; the operands' spelling comes from another, which may differ between
// the two runs without moving anything.
//
// With -l, every statement but the 1023 label definitions refers to labels
// picked at random among all of them, so an assembler that searches its table
// by scanning it shows it at once.
//
// On success one line of figures goes to standard output:
//   statements=N words=N labels=N defines=N references=N files=N bytes=N
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Every failure ends here with status 1, whether a file error or one of the generator's own
// consistency checks, so callers carry no error paths. Files created before the failure stay on
// disk.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "veskgen: %s\n", what.c_str());
    std::exit(1);
}

// splitmix64: a fixed sequence for a fixed seed, on every machine.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    // Each call moves the state one fixed step and returns a mix of the new state. The whole
    // sequence is set by the seed, which lets Run restart it by assigning a fresh Rng.
    std::uint64_t Next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be above zero because it is the divisor. Below, Range and Percent each take exactly
    // one draw, so adding or dropping a single call shifts every later choice of that stream and
    // changes the program a seed gives.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    // Both ends can come up, and lo must not exceed hi: Range(-63, 63) is -63 plus Below(127).
    int Range(int lo, int hi) { return lo + Below(hi - lo + 1); }
    bool Percent(int p) { return Below(100) < p; }

  private:
    std::uint64_t s_;
};

// ---------------------------------------------------------------------------
// Operand values, computed the way the assembler computes them: 32-bit
// wrap-around, one precedence for all operators, grouping from the right,
// names read from the table (pass 1) or as 0 (pass 0). Every operand the
// generator writes is checked with this before it is used.

using SymbolValues = std::unordered_map<std::string, std::int32_t>;

bool IsLabelChar(unsigned char c) {
    // Letters, digits, "_", "#", "<" and ">" all count as name characters. The test against the
    // blank comes first because strchr would also match a zero byte, at the end of its string.
    return c > ' ' && std::strchr("$(),=[]*+-./:;^", c) == nullptr;
}

// A recursive-descent reader over one text. p_ only moves forward, so an object serves a single
// call of Value. Fits builds two of them for one operand, one with the symbol table and one
// without.
class Evaluator {
  public:
    // names == nullptr evaluates as pass 0 does, with every name reading 0.
    Evaluator(std::string_view text, const SymbolValues* names) : t_(text), names_(names) {}

    // The whole text must be used up, apart from trailing blanks: "K0 K1" fails because the second
    // name is no operator. After a false return *out may already hold the value of the part that
    // was read.
    bool Value(std::int32_t* out) {
        if (!Expr(out)) return false;
        Skip();
        return p_ == t_.size();
    }
    int names_read() const { return names_read_; }

  private:
    void Skip() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
    }
    std::string_view Run() {  // the run of label characters at p_
        std::size_t q = p_;
        while (q < t_.size() && IsLabelChar(static_cast<unsigned char>(t_[q]))) ++q;
        return t_.substr(p_, q - p_);
    }
    static bool IsWordOp(std::string_view w, char* op) {
        if (w.size() != 3) return false;
        char u[3];
        // Clearing bit 0x20 folds lower case to upper, so "add", "Add" and "ADD" are all the
        // operator.
        for (int i = 0; i < 3; ++i) u[i] = static_cast<char>(w[i] & ~0x20);
        if (u[0] == 'A' && u[1] == 'D' && u[2] == 'D')
            *op = '+';
        else if (u[0] == 'S' && u[1] == 'U' && u[2] == 'B')
            *op = '-';
        else
            return false;
        return true;
    }
    bool Operator(char* op) {
        Skip();
        if (p_ >= t_.size()) return false;
        if (std::strchr("+-*/^", t_[p_])) {
            *op = t_[p_++];
            return true;
        }
        // A run that is not ADD or SUB is left unread. Expr then ends there, and the leftover
        // makes Value or the check for ")" fail.
        std::string_view w = Run();
        if (IsWordOp(w, op)) {
            p_ += w.size();
            return true;
        }
        return false;
    }
    // Everything to the right of an operator is evaluated before the operator is applied. "8 - 4 -
    // 2" is 8 - (4 - 2) = 6, and "2 * 3 + 4" is 2 * 7 = 14. The operand builders place their
    // parentheses to suit this.
    bool Expr(std::int32_t* v) {
        std::int32_t left;
        if (!Primary(&left)) return false;
        char op;
        if (!Operator(&op)) {
            *v = left;
            return true;
        }
        std::int32_t right;
        return Expr(&right) && Apply(left, op, right, v);
    }
    // An operand is a parenthesised expression, a "$" number, a decimal number or a name. There is
    // no sign in front of a value, so "-5" fails with an empty run; Num and Imm write negatives as
    // a subtraction from 0.
    bool Primary(std::int32_t* v) {
        Skip();
        if (p_ >= t_.size()) return false;
        if (t_[p_] == '(') {
            ++p_;
            if (!Expr(v)) return false;
            Skip();
            if (p_ >= t_.size() || t_[p_] != ')') return false;
            ++p_;
            return true;
        }
        if (t_[p_] == '$') {
            ++p_;
            std::uint32_t x = 0;
            std::size_t start = p_;
            // strchr also finds the zero byte that ends its string, hence the extra test. Only
            // upper-case digits count. Longer numbers keep their low 32 bits, so $1FFFFFFFF reads
            // as -1, and a "$" with no digit after it is refused below.
            while (p_ < t_.size() && std::strchr("0123456789ABCDEF", t_[p_]) && t_[p_] != '\0') {
                char c = t_[p_++];
                x = x * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
            }
            *v = static_cast<std::int32_t>(x);
            return p_ > start;
        }
        std::string_view w = Run();
        if (w.empty()) return false;
        char op;
        // ADD and SUB are operators even where an operand is expected, so neither can be used as a
        // name.
        if (IsWordOp(w, &op)) return false;
        p_ += w.size();
        bool digits = true;
        // One character other than a digit makes the run a name, which is why "1st_14" is a valid
        // label.
        for (char c : w) digits = digits && c >= '0' && c <= '9';
        if (digits) {
            long long x = 0;
            for (char c : w) {
                x = x * 10 + (c - '0');
                // Tested after every digit, so x stays small enough never to overflow itself.
                // 2147483647 passes and 2147483648 is refused.
                if (x > INT_MAX) return false;
            }
            *v = static_cast<std::int32_t>(x);
            return true;
        }
        // Counts occurrences, not distinct names, and does so with or without a table. The
        // references_ total is built from these counts.
        ++names_read_;
        if (!names_) {
            *v = 0;
            return true;
        }
        auto it = names_->find(std::string(w));
        if (it == names_->end()) return false;
        *v = it->second;
        return true;
    }
    static bool Apply(std::int32_t l, char op, std::int32_t r, std::int32_t* v) {
        // The sums and products are done unsigned, where wrap-around is defined; signed overflow
        // would be undefined behaviour.
        std::uint32_t a = static_cast<std::uint32_t>(l), b = static_cast<std::uint32_t>(r);
        switch (op) {
            case '+':
                *v = static_cast<std::int32_t>(a + b);
                return true;
            case '-':
                *v = static_cast<std::int32_t>(a - b);
                return true;
            case '*':
                *v = static_cast<std::int32_t>(a * b);
                return true;
            case '/':
                // A zero divisor makes the operand invalid. The next line singles out INT_MIN /
                // -1, whose true quotient does not fit in 32 bits, and gives the wrapped result.
                if (r == 0) return false;
                *v = (l == INT_MIN && r == -1) ? INT_MIN : l / r;
                return true;
            case '^': {
                std::uint32_t result = 1;
                // Squares a for each bit of the exponent and multiplies it in where the bit is
                // set. For 3 ^ 5 the result becomes 3, a goes to 9 and then 81, and the last bit
                // gives 3 * 81 = 243. An exponent of zero or less skips the loop and gives 1.
                for (std::int32_t e = r; e > 0; e >>= 1) {
                    if (e & 1) result *= a;
                    a *= a;
                }
                *v = static_cast<std::int32_t>(result);
                return true;
            }
        }
        return false;
    }

    std::string_view t_;
    std::size_t p_ = 0;
    const SymbolValues* names_;
    int names_read_ = 0;
};

// ---------------------------------------------------------------------------
// Source files. Nothing is written during the layout run.

class SourceFile {
  public:
    // f_ stays null when write is false, and the other methods use that as their sign to touch no
    // disk.
    SourceFile(std::string path, bool write) : path_(std::move(path)) {
        if (write && !(f_ = std::fopen(path_.c_str(), "w")))
            Die("cannot create " + path_ + ": " + std::strerror(errno));
    }
    ~SourceFile() { Close(); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    void Line(std::string_view text) {
        // Counted before the test for an open file, newline included, so a layout run totals its
        // bytes too.
        bytes_ += text.size() + 1;
        if (!f_) return;
        buf_.append(text);
        buf_.push_back('\n');
        if (buf_.size() >= (1u << 16)) Flush();
    }
    void Close() {
        // A second call does nothing, so the destructor may follow an explicit Close.
        if (!f_) return;
        Flush();
        // The result of fclose is checked because the C library may hold the last bytes back until
        // then, and a full disk can show up only here.
        if (std::fclose(f_) != 0) Die("cannot write " + path_ + ": " + std::strerror(errno));
        f_ = nullptr;
    }
    std::uint64_t bytes() const { return bytes_; }

  private:
    void Flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
            Die("cannot write " + path_ + ": " + std::strerror(errno));
        buf_.clear();
    }

    std::string path_;
    std::FILE* f_ = nullptr;
    std::string buf_;
    std::uint64_t bytes_ = 0;
};

// ---------------------------------------------------------------------------

enum class SymKind { kLabel, kSmall, kMaskSize, kAnchor };

struct Symbol {
    std::string name;
    SymKind kind;
    std::int64_t due;  // statement (or, with -l, reference) count at which it is defined
};

// Statement kinds of the default program.
enum Kind {
    kAluRegs,
    kMove,
    kAddImm,
    kShiftImm,
    kSet,
    kLoadRegs,
    kLoadImm,
    kLoadBase,
    kLoadPc,
    kStoreRegs,
    kStoreImm,
    kStoreBase,
    kStorePc,
    kJump,
    kCall,
    kLcall,
    kMask,
    kReadfifo,
    kPopfifo,
    kShiftfifo,
    kResetfifo,
    kPush,
    kPop,
    kRtn,
    kRti,
    kNop,
    kIncDec,
    // kWord marks a boundary. The second half of a kPair is drawn from the kinds up to and
    // including this one, all of which Single can build. A kind that needs its own handling in
    // RunProgram belongs after it, because Single turns a kind it does not know into NOP.
    kWord,
    kHuffTable,
    kLineComment,
    kIndentedComment,
    kSetAddress,
    kPair,
    kSplit,
    kInclude
};
// How often each kind is picked.
struct KindWeight {
    Kind kind;
    int weight;
};
// Weights count relative to their sum, 9396 as they stand, so kInclude comes up about once in 9396
// draws. Changing a weight or the order changes the program every seed gives.
constexpr KindWeight kMix[] = {
    {kAluRegs, 900},
    {kMove, 400},
    {kAddImm, 700},
    {kShiftImm, 350},
    {kSet, 700},
    {kLoadRegs, 250},
    {kLoadImm, 250},
    {kLoadBase, 150},
    {kLoadPc, 200},
    {kStoreRegs, 200},
    {kStoreImm, 200},
    {kStoreBase, 150},
    {kStorePc, 150},
    {kJump, 700},
    {kCall, 200},
    {kLcall, 350},
    {kMask, 150},
    {kReadfifo, 300},
    {kPopfifo, 300},
    {kShiftfifo, 200},
    {kResetfifo, 80},
    {kPush, 250},
    {kPop, 250},
    {kRtn, 100},
    {kRti, 40},
    {kNop, 250},
    {kIncDec, 350},
    {kWord, 500},
    {kHuffTable, 20},
    {kLineComment, 250},
    {kIndentedComment, 250},
    {kSetAddress, 5},
    {kPair, 200},
    {kSplit, 50},
    {kInclude, 1},
};
constexpr int kTotalWeight = [] {
    int sum = 0;
    for (const KindWeight& k : kMix) sum += k.weight;
    return sum;
}();
// Kinds that may stand first of two statements on a line, or directly after
// a label on its line: one word, and no data word (its operand runs to the
// end of the line).
constexpr Kind kSimple[] = {kAluRegs,  kMove, kAddImm, kSet, kLoadBase, kStoreRegs, kJump,
                            kReadfifo, kPush, kPop,    kNop, kIncDec,   kShiftfifo, kLoadPc};

// The order matters: GReg draws only from the first two entries, and AnyReg draws an index below
// 15.
const char* const kRegName[15] = {"G0", "G1", "R0", "R1", "R2", "R3", "R4",  "R5",
                                  "R6", "R7", "BS", "SR", "PC", "SP", "FIFO"};

// Several of these look like directives, labels or operands. Inside a comment they add nothing to
// the statement, word or reference counts.
const char* const kCommentWords[] = {
    "load",  "the",   "next",  "bit",     "field", "loop",  "back",      "until",      "done",
    "table", "entry", "count", "--",      "=",     "+1",    "[ok]",      "#INCLUDE x", ";",
    ":",     "check", "G0",    "MEM(SP)", "0x1F",  "$FF",   "tab\there", "end",        "JUMP L1",
    "(a,b)", "R1++",  "\"q\"", "100%",    "skip",  "header"};

// text has neither indentation nor line end, and words is how far the statement moves the address.
struct Stmt {
    std::string text;
    int words;
};

// Run is called twice on one object, and the symbol values found by the first call feed the
// second. Word counts, statement counts and the choice of kind must come from shape_ alone. pick_
// can drift apart between the runs, because a label not yet reached reads 0 in the layout run and
// an operand form may then be rejected and drawn again.
class Generator {
  public:
    Generator(std::uint64_t seed, bool label_mode, std::int64_t count, std::string base)
        : seed_(seed), label_mode_(label_mode), count_goal_(count), base_(std::move(base)) {
        PlanSymbols();
    }

    void Run(bool write);
    void PrintFigures() const;

  private:
    void PlanSymbols();
    void RunProgram();
    void RunLabelProgram();

    // Layout: lines, statements, comments, files.
    SourceFile& Out() { return frames_.empty() ? *main_ : *frames_.back().file; }
    void Finish(std::string line, int words, int statements, bool may_comment = true);
    void OpenInclude(int length);
    void CloseInclude();
    void DefineSymbol(std::size_t j);
    void HuffTable(std::int64_t budget);
    void Split();
    Stmt Single(Kind k);

    // Spelling, from the operand stream.
    std::string Indent();
    std::string Sp();
    std::string Opt();
    std::string Kw(const char* word);
    std::string Reg(int r);
    std::string AnyReg() { return Reg(pick_.Below(15)); }
    std::string GReg() { return Reg(pick_.Below(2)); }
    std::string IncReg();
    std::string Comment();
    std::string Join(const std::string& a, const char* op, const std::string& b);
    std::string Num(std::int32_t v);

    // Operands, checked against the values both passes compute.
    bool Fits(const std::string& t, std::int32_t want, std::int32_t lo, std::int32_t hi, bool both,
              int* names);
    std::string Imm(std::int32_t want, std::int32_t lo, std::int32_t hi, bool both);
    std::string ImmForm(std::int32_t want);
    std::string Offset(const std::string& name, std::int64_t d);
    std::string Target(std::int32_t want);
    std::string TargetForm(std::int32_t want);
    std::string Relative(int limit);
    std::string Callee();
    std::string WordValue();
    std::string MaskSize();
    std::string DefineValue(std::int32_t v);
    const std::string& LabelName(int li) { return syms_[labels_[li]].name; }
    std::int32_t LabelValue(int li) { return values_[LabelName(li)]; }
    int NearLabel();  // index into labels_ of the last defined or the next label, or -1

    const std::uint64_t seed_;
    const bool label_mode_;
    const std::int64_t count_goal_;
    const std::string base_;

    std::vector<Symbol> syms_;
    std::vector<int> labels_, smalls_, masks_, anchors_;  // indices into syms_
    SymbolValues values_;  // layout run: as found so far; writing run: all final

    bool write_ = false;
    Rng shape_{0}, pick_{0};
    int style_ = 0;  // letter case of this statement's keywords: 0 upper, 1 lower, 2 mixed
    std::int64_t statements_ = 0, address_ = 0, references_ = 0;
    bool commented_ = true;  // the statement before already has its comment (or there is none)
    std::size_t next_sym_ = 0;
    int last_label_ = -1;
    bool deep_pending_ = false, deep_done_ = false;
    int files_ = 0;
    std::uint64_t bytes_ = 0;
    std::unique_ptr<SourceFile> main_;
    // start is the statement count just after the include directive, and end is the count at which
    // the file is closed. The innermost open file is at the back of frames_.
    struct Frame {
        std::unique_ptr<SourceFile> file;
        std::int64_t start, end;
    };
    std::vector<Frame> frames_;
};

void Generator::PlanSymbols() {
    if (label_mode_) {
        for (int j = 0; j < 1023; ++j) {
            // The three name shapes all carry j, which keeps the names distinct.
            std::string name = (j % 3 == 0)   ? "sym_" + std::to_string(j)
                               : (j % 3 == 1) ? "handler_" + std::to_string(j) + "_entry"
                                              : "tbl" + std::to_string(j * 7919 % 100000) + "_" +
                                                    std::to_string(j);
            labels_.push_back(j);
            // Spreads the definitions over the references: with a count of 1000000, label 1 is due
            // once 977 references are written.
            syms_.push_back({name, SymKind::kLabel, j * count_goal_ / 1023});
        }
    } else {
        // Seven labels in ten; the rest are small constants, mask sizes and
        // anchors (defines that hold the address at which they stand).
        std::int64_t n = std::min<std::int64_t>(1000, count_goal_ / 20);
        // The last twentieth of the program defines nothing new. With a count of 20000 there are
        // 1000 symbols over 19000 statements, so one is due every 19.
        std::int64_t span = count_goal_ * 95 / 100;
        for (std::int64_t j = 0; j < n; ++j) {
            // Of every 40 symbols 28 are labels, 7 small constants, 4 anchors and 1 a mask size.
            // The full 1000 give 700 labels, 175 constants, 100 anchors and 25 mask sizes.
            SymKind kind = j % 10 < 7    ? SymKind::kLabel
                           : j % 10 == 7 ? SymKind::kSmall
                           : j % 10 == 9 ? SymKind::kAnchor
                           : j % 40 == 8 ? SymKind::kMaskSize
                                         : SymKind::kSmall;
            std::string name;
            int idx = static_cast<int>(syms_.size());
            switch (kind) {
                case SymKind::kLabel: {
                    int li = static_cast<int>(labels_.size());
                    std::string num = std::to_string(li);
                    // Ten labels in sixteen get a short name, and the others get forms with
                    // underscores, a leading "#", a leading digit or great length. The label's
                    // number is in each name, so none repeats.
                    switch (li % 16) {
                        case 10:
                        case 11:
                            name = "loop_" + num;
                            break;
                        case 12:
                            name = "Block" + num + "_end";
                            break;
                        case 13:
                            name = "#tbl" + num;
                            break;
                        case 14:
                            name = "1st_" + num;
                            break;
                        case 15:
                            name = "a_rather_long_label_name_that_moves_comments_" + num;
                            break;
                        default:
                            name = "L" + num;
                    }
                    labels_.push_back(idx);
                    break;
                }
                case SymKind::kSmall:
                    name = "K" + std::to_string(smalls_.size());
                    // Constants know their value from the start, so both runs can use them in
                    // operands before their #DEFINE is reached. As 7 and 16 share no factor, the
                    // first sixteen values are all different: 0, 7, 14, 5, 12 and so on.
                    values_[name] = static_cast<std::int32_t>(smalls_.size() * 7 % 16);
                    smalls_.push_back(idx);
                    break;
                case SymKind::kMaskSize:
                    name = "MSZ" + std::to_string(masks_.size());
                    // Runs through the powers of two from 64 to 8192, the range MaskSize accepts.
                    values_[name] = 64 << (masks_.size() % 8);
                    masks_.push_back(idx);
                    break;
                case SymKind::kAnchor:
                    name = "AN" + std::to_string(anchors_.size());
                    anchors_.push_back(idx);
                    break;
            }
            syms_.push_back({name, kind, j * span / n});
        }
    }
    // emplace leaves existing entries alone, so constants and mask sizes keep their values and
    // only labels and anchors start at 0. With every name present, a lookup cannot fail during the
    // layout run.
    for (const Symbol& s : syms_) values_.emplace(s.name, 0);
}

// Everything is reset except values_, which carries the addresses from the layout run to the
// writing run.
void Generator::Run(bool write) {
    write_ = write;
    // Both streams restart from the same seed in each run. The second is seeded with a changed
    // value so that the two sequences differ.
    shape_ = Rng(seed_);
    pick_ = Rng(seed_ ^ 0x5DEECE66Dull);
    statements_ = address_ = references_ = 0;
    commented_ = true;
    next_sym_ = 0;
    last_label_ = -1;
    deep_pending_ = deep_done_ = false;
    files_ = 1;
    bytes_ = 0;
    if (write) {
        std::string dir = base_ + ".inc";
        // A directory left by an earlier run is reused. Files of the same name in it are
        // overwritten, and others stay.
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
            Die("cannot create " + dir + ": " + std::strerror(errno));
    }
    main_ = std::make_unique<SourceFile>(base_ + ".asm", write);
    if (label_mode_)
        RunLabelProgram();
    else
        RunProgram();
    bytes_ += main_->bytes();
    main_->Close();
    if (next_sym_ != syms_.size()) Die("internal: not every symbol was defined");
}

// Each turn of the loop does one thing, tried in a fixed order: close a file that has reached its
// end, define a symbol that is due, extend the deep include chain, or write a statement drawn by
// weight. The two comments written first are two statements, hence the least count of 2.
void Generator::RunProgram() {
    // The very first statement is an indented comment: a comment line of its own.
    Out().Line("\t; generated by veskgen: every statement form, labels, defines, includes");
    ++statements_;
    commented_ = false;
    Finish("; column-one comment: the indented comment above stands on its own line", 0, 1, false);
    while (statements_ + static_cast<std::int64_t>(frames_.size()) < count_goal_) {
        // One statement is held back for each open file, because closing it may count as one.
        // Every branch that can use two statements tests for a budget of at least 2, so the total
        // never passes the count and the NOPs at the end fill it up exactly.
        std::int64_t budget = count_goal_ - statements_ - static_cast<std::int64_t>(frames_.size());
        if (!frames_.empty() && statements_ >= frames_.back().end) {
            CloseInclude();
            continue;
        }
        // Defining a label can take two statements, as one may follow it on its line. A symbol put
        // off stays due and is tried again on the next turn.
        if (next_sym_ < syms_.size() && statements_ >= syms_[next_sym_].due && budget >= 2) {
            DefineSymbol(next_sym_++);
            continue;
        }
        // Once, a chain of includes ten deep (the most the assembler takes).
        if (!deep_done_ && !deep_pending_ && count_goal_ >= 10000 && statements_ >= count_goal_ / 3)
            deep_pending_ = true;
        if (deep_pending_) {
            // Files already open count towards the ten. Each new level waits until the current
            // file has at least two statements, and its length of 60 leaves room for the levels
            // below. Ordinary statements fill the turns in between.
            if (frames_.size() >= 10) {
                deep_pending_ = false;
                deep_done_ = true;
            } else if ((frames_.empty() || statements_ - frames_.back().start >= 2) &&
                       budget >= 2) {
                OpenInclude(60);
                continue;
            }
        }
        // Walks the table, taking off weights until r falls inside one. For r = 1000, taking off
        // 900 leaves 100, which is below 400, so the kind is kMove.
        int r = shape_.Below(kTotalWeight);
        std::size_t i = 0;
        while (r >= kMix[i].weight) r -= kMix[i++].weight;
        Kind k = kMix[i].kind;
        // Four statements in five are upper case; the rest are lower case twice as often as mixed.
        style_ = pick_.Below(100) < 80 ? 0 : pick_.Below(3) ? 1 : 2;
        switch (k) {
            case kHuffTable:
                if (budget >= 2)
                    HuffTable(budget);
                else
                    Finish(Indent() + Kw("NOP"), 1, 1);
                break;
            case kLineComment:
                Finish(Comment(), 0, 1, false);
                break;
            case kIndentedComment:
                // Attaches to the statement before unless that one has its comment.
                Out().Line(Indent() + Comment());
                // Three indented comments in a row after an uncommented statement add just one to
                // the count: the first attaches to the statement, the second stands alone, and the
                // third attaches to the second.
                if (commented_) ++statements_;
                commented_ = !commented_;
                break;
            case kSetAddress: {
                // The gap moves every later address, so it comes from shape_, and Finish adds it
                // as if it were words. At address 120 a gap of 5 writes 125, or now and then 120 +
                // 5.
                int gap = shape_.Range(0, 8);
                std::int64_t to = address_ + gap;
                std::string spaces(static_cast<std::size_t>(pick_.Range(1, 3)), ' ');
                std::string value =
                    pick_.Percent(20)
                        ? Join(Num(static_cast<std::int32_t>(to - gap)), "+", Num(gap))
                        : Num(static_cast<std::int32_t>(to));
                Finish(Kw("#SET") + spaces + Kw("ADDRESS") + Opt() + "=" + Opt() + value, gap, 1);
                break;
            }
            case kPair:
                if (budget >= 2) {
                    Stmt a = Single(kSimple[shape_.Below(std::size(kSimple))]);
                    // The second statement sits one word further on, and its relative operands are
                    // worked out from address_. The address is moved only while that text is
                    // built, since Finish adds the words of both.
                    address_ += a.words;
                    Stmt b = Single(static_cast<Kind>(shape_.Below(kWord + 1)));
                    address_ -= a.words;
                    Finish(Indent() + a.text + Sp() + b.text, a.words + b.words, 2);
                } else {
                    Finish(Indent() + Kw("NOP"), 1, 1);
                }
                break;
            case kSplit:
                Split();
                break;
            case kInclude:
                // Random includes nest at most three deep and keep out while the deep chain is
                // being built. One in twenty has length 0 and is closed on the next turn, which
                // leaves an empty file.
                if (frames_.size() < 3 && !deep_pending_ && budget >= 2)
                    OpenInclude(shape_.Percent(5) ? 0 : shape_.Range(50, 3000));
                else
                    Finish(Indent() + Kw("NOP"), 1, 1);
                break;
            default: {
                Stmt s = Single(static_cast<Kind>(k));
                Finish(Indent() + s.text, s.words, 1);
            }
        }
    }
    while (!frames_.empty()) CloseInclude();
    while (statements_ < count_goal_) Finish(Indent() + Kw("NOP"), 1, 1);
}

// Runs until the number of references, not of statements, reaches the count. The opening comment
// and the label definitions come on top of it.
void Generator::RunLabelProgram() {
    Finish("; generated by veskgen -l: 1023 labels, " + std::to_string(count_goal_) +
               " references to them",
           0, 1, false);
    const int n = static_cast<int>(labels_.size());
    while (references_ < count_goal_) {
        if (next_sym_ < syms_.size() && references_ >= syms_[next_sym_].due) {
            DefineSymbol(next_sym_++);
            continue;
        }
        style_ = pick_.Below(100) < 90 ? 0 : 1;
        int r = shape_.Below(100);
        // The .WORD form uses two references. With only one left it becomes an LCALL, so the total
        // lands exactly on the count.
        if (r >= 85 && count_goal_ - references_ < 2) r = 0;
        const std::string& a = LabelName(pick_.Below(n));
        std::string operand, text;
        int words = 1, refs = 1;
        if (r < 50) {
            operand = a;
            text = Kw("LCALL") + Sp() + operand;
            words = 2;
        } else if (r < 70) {
            static const char* const kOps[] = {"JUMP", "JUMPLZ", "JUMPNZ", "CALL"};
            // The offset turns a label picked anywhere into a target near the next word. At
            // address 100, with a label at 5000 and a draw of +10, the target is 111 and the
            // operand is the label minus 4889.
            operand = Offset(a, address_ + 1 + pick_.Range(-255, 255) - values_[a]);
            text = Kw(kOps[pick_.Below(4)]) + Sp() + operand;
        } else if (r < 85) {
            operand = Offset(a, address_ + 1 + pick_.Range(-63, 63) - values_[a]);
            std::string mem = Kw("MEM") + Opt() + "(" + Opt() + operand + Opt() + ")";
            text = pick_.Below(2) ? GReg() + Opt() + "=" + Opt() + mem
                                  : mem + Opt() + "=" + Opt() + GReg();
        } else {
            const std::string& b = LabelName(pick_.Below(n));
            operand = "(" + a + Opt() + "-" + Opt() + b + ")" + Opt() + "/" + Opt() + "64";
            text = Kw(".WORD") + Sp() + operand;
            refs = 2;
        }
        // Label values are final only in the writing run, so the check waits for it. It proves
        // that the operand parses and names as many labels as refs claims; it tests no range.
        if (write_) {
            std::int32_t v;
            Evaluator e(operand, &values_);
            if (!e.Value(&v) || e.names_read() != refs) Die("internal: bad operand " + operand);
        }
        references_ += refs;
        Finish(Indent() + text, words, 1);
    }
}

// Nearly every counted line goes out through here, which keeps statements_, address_ and
// commented_ in step with the text. statements is the number of statements on the line, and a
// comment added here belongs to the last of them. Lines that are comments themselves, or already
// carry one, pass may_comment as false.
void Generator::Finish(std::string line, int words, int statements, bool may_comment) {
    // Whether a comment is added comes from shape_, because it decides if a following indented
    // comment counts as a statement. Its spacing and words change no count and come from pick_.
    bool comment = may_comment && shape_.Percent(25);
    if (comment) {
        int how = pick_.Below(10);
        line += how == 0 ? "" : how == 1 ? "\t" : how == 2 ? "   " : " ";
        line += Comment();
    } else if (may_comment && pick_.Percent(4)) {
        line += pick_.Below(2) ? " " : "\t";  // trailing blanks
    }
    Out().Line(line);
    statements_ += statements;
    address_ += words;
    commented_ = comment;
    // Blank lines count as nothing and leave commented_ alone, so an indented comment after one
    // still attaches to the statement before it.
    if (shape_.Percent(3)) {
        static const char* const kBlank[] = {"", "", "    ", "\t", " \t "};
        Out().Line(kBlank[pick_.Below(5)]);
    }
}

// Bypasses Finish, which could add a comment or trailing blanks behind the file name. The main
// file is number one in files_, so the first include is 00001. The caller must have a budget of 2:
// one for the directive and one for the close.
void Generator::OpenInclude(int length) {
    char num[16];
    std::snprintf(num, sizeof num, "%05d", files_);
    std::string name = base_ + ".inc/" + num;
    // The file name must end the directive's line.
    Out().Line(Kw("#INCLUDE") + (pick_.Percent(10) ? "" : Sp()) + name);
    ++statements_;
    commented_ = false;
    std::int64_t end = statements_ + length;
    // An inner file ends at least one statement before the file around it, so it is due to close
    // first.
    if (!frames_.empty()) end = std::min(end, frames_.back().end - 1);
    frames_.push_back({std::make_unique<SourceFile>(name + ".asm", write_), statements_, end});
    ++files_;
}

// Closing follows the rule for indented comments: it adds a statement only if the one before
// already has its comment. That is the statement the budget in RunProgram holds back for each open
// file.
void Generator::CloseInclude() {
    bytes_ += frames_.back().file->bytes();
    frames_.back().file->Close();
    frames_.pop_back();
    // The end of an included file reads as the comment "; end of include".
    if (commented_) ++statements_;
    commented_ = !commented_;
}

// Symbols must be defined in the order of syms_, since last_label_ simply counts up alongside.
void Generator::DefineSymbol(std::size_t j) {
    const Symbol& s = syms_[j];
    style_ = pick_.Below(100) < 85 ? 0 : 1;
    if (s.kind == SymKind::kLabel) {
        // A difference means the two runs no longer agree, for instance because a word count was
        // drawn from pick_. Operands already written would then point to wrong places, so the
        // program stops.
        if (write_ && values_[s.name] != address_) Die("internal: layout differs for " + s.name);
        values_[s.name] = static_cast<std::int32_t>(address_);
        // The value and last_label_ are set before the rest of the line is built, so a statement
        // on the label's own line can already refer to it.
        ++last_label_;
        std::string line = s.name + ":";
        if (!label_mode_ && shape_.Percent(20)) {
            Stmt st = Single(kSimple[shape_.Below(std::size(kSimple))]);
            Finish(line + (pick_.Below(3) ? Sp() : "") + st.text, st.words, 2);
        } else {
            Finish(line, 0, 1);
        }
        return;
    }
    std::int32_t v;
    if (s.kind == SymKind::kAnchor) {
        if (write_ && values_[s.name] != address_) Die("internal: layout differs for " + s.name);
        // An anchor has no value until the layout run reaches it, just like a label. Constants and
        // mask sizes take theirs from PlanSymbols.
        values_[s.name] = v = static_cast<std::int32_t>(address_);
    } else {
        v = values_[s.name];
    }
    Finish(Kw("#DEFINE") + (pick_.Percent(10) ? "" : Sp()) + s.name + Opt() + "=" + Opt() +
               DefineValue(v),
           0, 1);
}

// Writes the directive and then its nodes, one word each. The caller must have a budget of at
// least 2, which leaves room for one node.
void Generator::HuffTable(std::int64_t budget) {
    Finish(Kw("#HUFFTABLE"), 0, 1);
    std::int64_t base = address_;
    // The table size is drawn from shape_ and cut to the budget. With a budget of 10 and a draw of
    // 20 there are 9 nodes, which with the directive makes 10 statements.
    int nodes = static_cast<int>(std::min<std::int64_t>(shape_.Range(4, 24), budget - 1));
    for (int i = 0; i < nodes; ++i) {
        std::string text;
        if (pick_.Below(2)) {
            std::int32_t off =
                pick_.Percent(90) ? pick_.Range(0, nodes + 40) : pick_.Range(0, 8191);
            text = Kw("JUMPNODE") + Opt() + "(" + Opt() + Imm(pick_.Range(1, 4), 1, 4, false) +
                   Opt() + "," + Opt() + Target(static_cast<std::int32_t>(base + off)) + Opt() +
                   ")";
        } else {
            text = Kw("ENDNODE") + Opt() + "(" + Opt() + Imm(pick_.Range(1, 4), 1, 4, false) +
                   Opt() + "," + Opt() + Imm(pick_.Range(0, 15), 0, 15, false) + Opt() + "," +
                   Opt() + Imm(pick_.Range(0, 15), 0, 15, false) + Opt() + ")";
        }
        Finish(Indent() + text, 1, 1);
    }
}

// A statement written over two lines: line ends are no tokens.
void Generator::Split() {
    std::string head, tail;
    // pick_ may choose the form because all three are one statement of one word.
    switch (pick_.Below(3)) {
        case 0: {
            static const char* const kOps[] = {"JUMP", "JUMPLZ", "JUMPNZ", "CALL"};
            head = Kw(kOps[pick_.Below(4)]);
            tail = Relative(255);
            break;
        }
        case 1:
            head = AnyReg() + Opt() + "=";
            tail = AnyReg() + Sp() + Kw("OR") + Sp() + AnyReg();
            break;
        default:
            head = Kw("MEM") + Opt() + "(" + Opt() + AnyReg() + Opt() + ")";
            tail = "=" + Opt() + AnyReg();
    }
    // The first half goes out directly, so no comment or blank line comes between the halves. The
    // whole statement is counted once, with the second.
    Out().Line(Indent() + head);
    Finish(Indent() + Opt() + tail, 1, 1);
}

// Builds the text but leaves address_ and statements_ to the caller. Relative operands are worked
// out from address_, so that must be the place where the statement will stand. Each form is one
// word except LCALL, which is two.
Stmt Generator::Single(Kind k) {
    auto eq = [this] { return Opt() + "=" + Opt(); };
    auto paren = [this](const std::string& inner) {
        return Opt() + "(" + Opt() + inner + Opt() + ")";
    };
    switch (k) {
        case kAluRegs: {
            static const char* const kOps[] = {"+",  "-",  "AND", "OR", "XOR",
                                               "<<", ">>", "ADD", "SUB"};
            return {AnyReg() + eq() + Join(AnyReg(), kOps[pick_.Below(9)], AnyReg()), 1};
        }
        case kMove:
            return {AnyReg() + eq() + AnyReg(), 1};
        case kAddImm: {
            static const char* const kOps[] = {"+", "-", "+", "-", "ADD", "SUB"};
            const char* op = kOps[pick_.Below(6)];
            // The last argument of Imm asks that the value also be in range when names read 0. The
            // loads and stores with an offset below pass false and have only their pass 1 value
            // held to the range.
            return {GReg() + eq() + Join(AnyReg(), op, Imm(pick_.Range(-63, 63), -63, 63, true)),
                    1};
        }
        case kShiftImm:
            return {AnyReg() + eq() +
                        Join(AnyReg(), pick_.Below(2) ? "<<" : ">>",
                             Imm(pick_.Range(0, 15), 0, 15, true)),
                    1};
        case kSet:
            return {AnyReg() + eq() + Imm(pick_.Range(0, 255), 0, 255, true), 1};
        case kLoadRegs:
            return {AnyReg() + eq() + Kw("MEM") +
                        paren(Join(AnyReg(), pick_.Below(4) ? "+" : "-", AnyReg())),
                    1};
        case kLoadImm:
            return {GReg() + eq() + Kw("MEM") +
                        paren(Join(AnyReg(), pick_.Below(2) ? "+" : "-",
                                   Imm(pick_.Range(-63, 63), -63, 63, false))),
                    1};
        case kLoadBase:
            return {AnyReg() + eq() + Kw("MEM") + paren(AnyReg()), 1};
        case kLoadPc:
            return {GReg() + eq() + Kw("MEM") + paren(Relative(63)), 1};
        case kStoreRegs:
            return {Kw("MEM") + paren(Join(AnyReg(), pick_.Below(4) ? "+" : "-", AnyReg())) + eq() +
                        AnyReg(),
                    1};
        case kStoreImm:
            return {Kw("MEM") +
                        paren(Join(AnyReg(), pick_.Below(2) ? "+" : "-",
                                   Imm(pick_.Range(-63, 63), -63, 63, false))) +
                        eq() + GReg(),
                    1};
        case kStoreBase:
            return {Kw("MEM") + paren(AnyReg()) + eq() + AnyReg(), 1};
        case kStorePc:
            return {Kw("MEM") + paren(Relative(63)) + eq() + GReg(), 1};
        case kJump: {
            static const char* const kOps[] = {"JUMP", "JUMPLZ", "JUMPNZ"};
            return {Kw(kOps[pick_.Below(3)]) + Sp() + Relative(255), 1};
        }
        case kCall:
            return {Kw("CALL") + Sp() + Relative(255), 1};
        case kLcall:
            return {Kw("LCALL") + Sp() + Callee(), 2};
        case kMask:
            return {Kw("MASK") + paren(IncReg() + "++" + Opt() + "," + Opt() + MaskSize()), 1};
        case kReadfifo:
        case kPopfifo: {
            std::string count = pick_.Below(2) ? AnyReg() : Imm(pick_.Range(0, 15), 0, 15, true);
            return {AnyReg() + eq() + Kw(k == kReadfifo ? "READFIFO" : "POPFIFO") + paren(count),
                    1};
        }
        case kShiftfifo: {
            std::string count = pick_.Below(2) ? AnyReg() : Imm(pick_.Range(0, 15), 0, 15, true);
            return {Kw("SHIFTFIFO") + paren(count), 1};
        }
        case kResetfifo:
            return {Kw("RESETFIFO"), 1};
        case kPush:
            return {Kw("PUSH") + paren(AnyReg()), 1};
        case kPop:
            return {AnyReg() + eq() + Kw("POP") + Opt() + "(" + Opt() + ")", 1};
        case kRtn:
            return {Kw("RTN"), 1};
        case kRti:
            return {Kw("RTI"), 1};
        case kIncDec:
            return {IncReg() + (pick_.Below(2) ? "++" : "--"), 1};
        case kWord:
            return {Kw(".WORD") + (pick_.Percent(5) ? "" : Sp()) + WordValue(), 1};
        default:
            return {Kw("NOP"), 1};
    }
}

// ---------------------------------------------------------------------------
// Spelling

std::string Generator::Indent() {
    // No entry is empty, so an indented comment never starts in the first column. Half the draws
    // give a single tab.
    static const char* const kIndent[] = {"\t",   "\t",       "\t", "\t",   "\t",   "\t",
                                          "    ", "        ", " ",  "\t\t", "  \t", "\t "};
    return kIndent[pick_.Below(12)];
}

// Always at least one blank or tab, for places where two words would otherwise run together. Opt
// is for places where nothing at all is allowed.
std::string Generator::Sp() {
    int r = pick_.Below(20);
    return r < 16 ? " " : r < 18 ? "\t" : r < 19 ? "  " : " \t";
}

std::string Generator::Opt() {
    int r = pick_.Below(20);
    return r < 9 ? "" : r < 19 ? " " : "\t";
}

std::string Generator::Kw(const char* word) {
    std::string s(word);
    bool first = true;  // style 2 keeps the first letter upper case
    for (char& c : s) {
        bool letter = (c >= 'A' && c <= 'Z');
        // Style 2 leaves only the first letter upper case, skipping any sign before it, so ".WORD"
        // becomes ".Word". Setting bit 0x20 turns an upper-case letter into lower case, and signs
        // such as "<<" pass through unchanged.
        if (letter && style_ != 0 && !(style_ == 2 && first)) c = static_cast<char>(c | 0x20);
        if (letter) first = false;
    }
    return s;
}

std::string Generator::Reg(int r) {
    std::string s(kRegName[r]);
    if (style_ == 1)
        for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return s;
}

std::string Generator::IncReg() {
    int r = pick_.Below(11);  // R0 to R8 (R8++ is the increment of BS), G0, G1
    std::string s = r < 9 ? "R" + std::to_string(r) : "G" + std::to_string(r - 9);
    if (style_ == 1) s[0] = static_cast<char>(s[0] | 0x20);
    return s;
}

std::string Generator::Comment() {
    std::string s = ";";
    // Zero words leave a bare ";".
    int words = pick_.Below(9);
    if (words && pick_.Below(4)) s += ' ';
    for (int i = 0; i < words; ++i) {
        if (i) s += pick_.Below(8) ? " " : "\t";
        s += kCommentWords[pick_.Below(std::size(kCommentWords))];
    }
    return s;
}

std::string Generator::Join(const std::string& a, const char* op, const std::string& b) {
    // Without blanks "R1ADDR2" or "R1<<R2" would be read as one name. The other operators are no
    // name characters and may touch their operands.
    bool word = op[0] >= 'A' && op[0] <= 'Z';
    bool shift = op[0] == '<' || op[0] == '>';
    if (word || shift) return a + Sp() + Kw(op) + Sp() + b;  // "<" and ">" are name characters
    return a + Opt() + op + Opt() + b;
}

std::string Generator::Num(std::int32_t v) {
    if (v < 0) {
        // There is no minus sign for a single value, so -5 is written as 0-5. It is widened before
        // negating because the opposite of INT_MIN does not fit in 32 bits.
        std::string n = "0" + Opt() + "-" + Opt() + std::to_string(-static_cast<std::int64_t>(v));
        return pick_.Below(3) ? n : "(" + n + ")";
    }
    if (pick_.Percent(12)) {
        char hex[16];
        // Hex digits are written in upper case, the only case the evaluator reads.
        std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(v));
        return hex;
    }
    return std::to_string(v);
}

// ---------------------------------------------------------------------------
// Operands

bool Generator::Fits(const std::string& t, std::int32_t want, std::int32_t lo, std::int32_t hi,
                     bool both, int* names) {
    std::int32_t v1, v0;
    // Evaluates the text once with the table and once with every name as 0. The first must give
    // exactly want within the range. The second must at least evaluate, without a division by zero
    // for example, and is held to the range only when both is set. *names is written only on
    // success.
    Evaluator e1(t, &values_), e0(t, nullptr);
    if (!e1.Value(&v1) || v1 != want || v1 < lo || v1 > hi) return false;
    if (!e0.Value(&v0) || (both && (v0 < lo || v0 > hi))) return false;
    *names = e1.names_read();
    return true;
}

// An operand worth `want` in pass 1; when `both`, pass 0 (names read 0) must
// also give a value in [lo, hi], since those checks run in both passes.
std::string Generator::Imm(std::int32_t want, std::int32_t lo, std::int32_t hi, bool both) {
    int names;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string t = ImmForm(want);
        if (Fits(t, want, lo, hi, both, &names)) {
            // References count only once a form is accepted, so rejected attempts leave no trace
            // in the total.
            references_ += names;
            return t;
        }
    }
    // A plain number names nothing, reads the same in both passes and is valid for any want inside
    // the range.
    return want < 0 ? "0 - " + std::to_string(-static_cast<std::int64_t>(want))
                    : std::to_string(want);
}

// Proposes a spelling without promising that it fits; Imm does the checking. With K2 = 14 and want
// = 3 it may give "K2 - 11", which is 3 in pass 1 but -11 in pass 0, so a field of 0 to 15 checked
// in both passes refuses it. Cases that do not apply end in a plain number.
std::string Generator::ImmForm(std::int32_t want) {
    switch (pick_.Below(10)) {
        case 0:
        case 1:
            if (!smalls_.empty()) {
                const std::string& k =
                    syms_[smalls_[pick_.Below(static_cast<int>(smalls_.size()))]].name;
                std::int32_t d = want - values_[k];
                if (d == 0) return k;
                return k + Opt() + (d > 0 ? "+" : "-") + Opt() + std::to_string(d > 0 ? d : -d);
            }
            break;
        case 2:
            for (int f : {3, 2, 5}) {
                // Takes the first of 3, 2 and 5 that divides want: 14 becomes 7 * 2.
                if (want != 0 && want % f == 0)
                    return Num(want / f) + Opt() + "*" + Opt() + std::to_string(f);
            }
            break;
        case 3: {
            // For a want of zero or less a is 0, so -5 comes out as 0 - 5. For 20 with a = 8 the
            // text is 8 + 12.
            std::int32_t a = pick_.Range(0, want > 0 ? want : 0);
            std::int32_t b = want - a;
            if (b >= 0)
                return Join(std::to_string(a), pick_.Below(4) ? "+" : "ADD", std::to_string(b));
            return Join(std::to_string(a), pick_.Below(4) ? "-" : "SUB", std::to_string(-b));
        }
        case 4: {
            int f = pick_.Range(2, 4);
            // Multiplying first makes the division exact: 5 with f = 3 gives (15) / 3.
            return "(" + Num(want * f) + ")" + Opt() + "/" + Opt() + std::to_string(f);
        }
        case 5:
            if (want > 0 && (want & (want - 1)) == 0) {
                int e = 0;
                while ((1 << e) != want) ++e;
                return "2" + Opt() + "^" + Opt() + std::to_string(e);
            }
            break;
    }
    return Num(want);
}

// name + d, or name - |d|
std::string Generator::Offset(const std::string& name, std::int64_t d) {
    if (d == 0) return name;
    return name + Opt() + (d > 0 ? "+" : "-") + Opt() + std::to_string(d > 0 ? d : -d);
}

// Like Imm but with no range: in pass 0 the text only has to evaluate. The value is a full
// address, and it is for the caller to keep it near enough for a relative field.
std::string Generator::Target(std::int32_t want) {
    int names;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string t = TargetForm(want);
        if (Fits(t, want, INT_MIN, INT_MAX, false, &names)) {
            references_ += names;
            return t;
        }
    }
    return Num(want);
}

// About a third of the targets are plain numbers, and all are when there are no labels. Every
// other form starts from a symbol's current value and adds whatever is missing. In the layout run
// that value may still be 0, and the form still comes out at want.
std::string Generator::TargetForm(std::int32_t want) {
    int r = pick_.Below(20);
    int n = static_cast<int>(labels_.size());
    if (r < 6 || n == 0) return Num(want);
    if (r < 12) {
        int li = pick_.Below(3) ? NearLabel() : pick_.Below(n);
        if (li < 0) li = pick_.Below(n);
        return Offset(LabelName(li), static_cast<std::int64_t>(want) - LabelValue(li));
    }
    if (r < 15 && !anchors_.empty()) {
        const std::string& a = syms_[anchors_[pick_.Below(static_cast<int>(anchors_.size()))]].name;
        return Offset(a, static_cast<std::int64_t>(want) - values_[a]);
    }
    if (r < 17 && !smalls_.empty()) {
        // label + (define * m) + rest, grouped from the right
        int li = pick_.Below(n);
        const std::string& k = syms_[smalls_[pick_.Below(static_cast<int>(smalls_.size()))]].name;
        int m = pick_.Range(2, 9);
        // For want = 100 with the label at 60, k = 7 and m = 3, rest is 100 - 60 - 21 = 19. The
        // product needs its parentheses, since grouping from the right would otherwise read it as
        // k * (3 + 19).
        std::int64_t rest = static_cast<std::int64_t>(want) - LabelValue(li) - values_[k] * m;
        return LabelName(li) + Opt() + "+" + Opt() + "(" + k + Opt() + "*" + Opt() +
               std::to_string(m) + ")" + Opt() + (rest >= 0 ? "+" : "-") + Opt() +
               std::to_string(rest >= 0 ? rest : -rest);
    }
    // rest + (La + Lb) / 2, or ((La + Lb) / 2) - rest
    int a = pick_.Below(n), b = pick_.Below(n);
    std::int64_t mid = (static_cast<std::int64_t>(LabelValue(a)) + LabelValue(b)) / 2;
    std::int64_t rest = want - mid;
    std::string half =
        "(" + LabelName(a) + Opt() + "+" + Opt() + LabelName(b) + ")" + Opt() + "/" + Opt() + "2";
    if (rest >= 0) return std::to_string(rest) + Opt() + "+" + Opt() + half;
    // With labels at 10 and 21 the middle is 15, so a want of 12 gives "((La + Lb) / 2) - 3".
    // Without the outer parentheses it would read as 31 / (2 - 3) = -31.
    return "(" + half + ")" + Opt() + "-" + Opt() + std::to_string(-rest);
}

// Half the time the label just passed, otherwise the one still to come. Before the first label
// only the next one is possible, and after the last only the last.
int Generator::NearLabel() {
    int n = static_cast<int>(labels_.size());
    if (n == 0) return -1;
    if (pick_.Below(2) && last_label_ >= 0) return last_label_;
    return last_label_ + 1 < n ? last_label_ + 1 : last_label_;
}

// The operand of a relative jump, call or PC-relative load or store: a target
// within `limit` words of the next word, often a label near by itself.
std::string Generator::Relative(int limit) {
    // Measured from the word after a one-word instruction. At address 100 with a limit of 63 the
    // target lies between 38 and 164.
    std::int64_t next = address_ + 1;
    int li = NearLabel();
    if (li >= 0 && pick_.Percent(35)) {
        std::int64_t d = LabelValue(li) - next;
        // A label is used by itself only if it is in reach. In the layout run the next label still
        // reads 0 and mostly fails here, so the two runs can take different numbers of draws from
        // pick_.
        if (d >= -limit && d <= limit) {
            ++references_;
            return LabelName(li);
        }
    }
    return Target(static_cast<std::int32_t>(next + pick_.Range(-limit, limit)));
}

// A long call needs no nearness, so its label can be any in the program, defined already or not.
std::string Generator::Callee() {
    int n = static_cast<int>(labels_.size());
    int r = pick_.Below(20);
    if (n && r < 12) {
        ++references_;
        return LabelName(pick_.Below(n));
    }
    if (r < 17)
        return Target(static_cast<std::int32_t>(pick_.Range(0, static_cast<int>(address_) + 1000)));
    return Num(pick_.Range(0, 65535));
}

std::string Generator::WordValue() {
    const std::int32_t lo = -65536, hi = 65535;
    int n = static_cast<int>(labels_.size());
    int names;
    // Each attempt picks a new form and a new value. A difference of labels can fall outside the
    // range, above all in the layout run when one of them still reads 0.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string t;
        std::int32_t want = 0;
        int r = pick_.Below(20);
        if (r < 6) {
            want = pick_.Percent(80) ? pick_.Range(0, 65535) : pick_.Range(-65536, -1);
            t = Num(want);
        } else if (r < 10 && n >= 2) {
            // the distance between two labels near each other
            int a = pick_.Below(n - 1);
            std::string diff = LabelName(a + 1) + Opt() + "-" + Opt() + LabelName(a);
            want = LabelValue(a + 1) - LabelValue(a);
            if (pick_.Below(2)) {
                int f = pick_.Range(2, 8);
                t = "(" + diff + ")" + Opt() + "/" + Opt() + std::to_string(f);
                // Integer division drops the fraction towards zero, as the evaluator's does, so
                // the two agree: a distance of 100 divided by 8 is 12 in both.
                want /= f;
            } else {
                t = diff;
            }
        } else if (r < 12 && n) {
            int a = pick_.Below(std::min(n, 8));  // the first labels stand low enough for 16 bits
            t = LabelName(a);
            want = LabelValue(a);
        } else if (r < 14) {
            want = pick_.Range(0, 65535);
            // Imm has already checked the text and added its names. Passing the result on to Fits
            // below would count them twice.
            t = Imm(want, lo, hi, true);
            return t;  // Imm counted its names
        } else if (r < 16) {
            int e = pick_.Range(0, 15);
            want = 1 << e;
            t = "2" + Opt() + "^" + Opt() + std::to_string(e);
        } else if (r < 18) {
            std::int32_t a = pick_.Range(0, 30000), b = pick_.Range(0, 30000);
            want = pick_.Below(2) ? a + b : a - b;
            // want tells which operation was chosen. If b is 0, sum and difference are equal and
            // either word is right.
            t = Join(std::to_string(a), want == a + b ? "ADD" : "SUB", std::to_string(b));
        } else {
            want = pick_.Range(0, 255);
            t = Imm(want, lo, hi, true);
            return t;
        }
        if (Fits(t, want, lo, hi, true, &names)) {
            references_ += names;
            return t;
        }
    }
    return std::to_string(pick_.Range(0, 65535));
}

std::string Generator::MaskSize() {
    int names;
    int e = pick_.Range(6, 13);
    std::int32_t want = 1 << e;
    std::string t;
    switch (pick_.Below(6)) {
        case 0:
            t = "2" + Opt() + "^" + Opt() + std::to_string(e);
            break;
        case 1:
            t = "64" + Opt() + "*" + Opt() + std::to_string(want / 64);
            break;
        case 2:
            if (!masks_.empty()) {
                t = syms_[masks_[pick_.Below(static_cast<int>(masks_.size()))]].name;
                // The mask constants have their values from PlanSymbols, so this holds in both
                // runs.
                want = values_[t];
                break;
            }
            [[fallthrough]];
        default:
            t = Num(want);
    }
    // Only the pass 1 value is held to 64 to 8192. A mask constant reads 0 in pass 0 and would
    // fail a check of both.
    if (!Fits(t, want, 64, 8192, false, &names)) return "256";
    references_ += names;
    return t;
}

// Spells a known value as a sum, a product with 4 or a plain number: 12 may become 5 + 7, 3 * 4 or
// 12. Values too small for one form fall through to the next.
std::string Generator::DefineValue(std::int32_t v) {
    int names;
    std::string t;
    switch (pick_.Below(4)) {
        case 0:
            if (v >= 2) {
                std::int32_t a = pick_.Range(1, v - 1);
                t = Join(std::to_string(a), "+", std::to_string(v - a));
                break;
            }
            [[fallthrough]];
        case 1:
            if (v % 4 == 0 && v > 0) {
                t = std::to_string(v / 4) + Opt() + "*" + Opt() + "4";
                break;
            }
            [[fallthrough]];
        default:
            t = Num(v);
    }
    // A define's value must name no symbol. That keeps it the same in both passes and leaves
    // references_ untouched, as nothing is added here.
    if (!Fits(t, v, INT_MIN, INT_MAX, true, &names) || names) return std::to_string(v);
    return t;
}

// Prints the totals of the latest run. words is the final address, so it includes the gaps skipped
// by #SET ADDRESS.
void Generator::PrintFigures() const {
    std::printf(
        "statements=%lld words=%lld labels=%zu defines=%zu references=%lld files=%d bytes=%llu\n",
        static_cast<long long>(statements_), static_cast<long long>(address_), labels_.size(),
        syms_.size() - labels_.size(), static_cast<long long>(references_), files_,
        static_cast<unsigned long long>(bytes_));
}

// Accepts a decimal number with at most one suffix letter in either case: 20k is 20000 and 3M is
// 3000000. *out is left alone on failure.
bool ParseCount(const char* s, std::int64_t* out) {
    char* end;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s || errno || v < 0) return false;
    if (*end == 'k' || *end == 'K')
        v *= 1000, ++end;
    else if (*end == 'M' || *end == 'm')
        v *= 1000000, ++end;
    // Anything after the suffix is refused, as in 5kb, and so is a count above 200 million: 200M
    // passes and 201M does not.
    if (*end || v > 200000000) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = 20240611;
    bool label_mode = false;
    int c;
    bool usage = false;
    while (!usage && (c = getopt(argc, argv, "s:l")) != -1) {
        switch (c) {
            case 's':
                seed = std::strtoull(optarg, nullptr, 10);
                break;
            case 'l':
                label_mode = true;
                break;
            default:
                usage = true;
        }
    }
    std::int64_t count = 0;
    // Exactly two arguments must follow the options. Their number is tested first, so argv[optind]
    // is read only when it exists.
    if (usage || optind + 2 != argc || !ParseCount(argv[optind], &count) || count < 2) {
        std::fputs(
            "usage: veskgen [-s seed] [-l] count outbase\n"
            "  count (at least 2) statements, or with -l references to 1023 labels;\n"
            "  suffixes k and M\n",
            stderr);
        return 1;
    }
    Generator gen(seed, label_mode, count, argv[optind + 1]);
    // The order is essential: the writing run compares every label and anchor with the address
    // found here, and stops at the first that differs. This run creates no file or directory.
    gen.Run(false);  // lay out: where every label and anchor lands
    gen.Run(true);
    gen.PrintFigures();
    return 0;
}
