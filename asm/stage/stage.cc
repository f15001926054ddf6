#include "stage/stage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/columns.h"
#include "core/context.h"
#include "core/nearest.h"
#include "core/report.h"
#include "scanner/charclass.h"
#include "scanner/client.h"
#include "scanner/directives.h"
#include "scanner/input.h"
#include "scanner/keywords.h"
#include "scanner/scanner.h"
#include "stage/condition.h"
#include "util/quote.h"

namespace vesk {

namespace {

constexpr std::size_t kMaxExpansionDepth = 64;
constexpr long long kMaxExpandedLines = 10'000'000;
// The bytes of the texts a pass expands (each call's body with its
// arguments in place, each repetition's body with its counter's value), so
// that a long line is no cheaper than many short ones.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// The fuzz targets' build: the same checks at a smaller figure, so that no
// input runs for long.
constexpr long long kMaxExpandedBytes = 4LL << 20;
#else
constexpr long long kMaxExpandedBytes = 256LL << 20;
#endif
constexpr int kMaxRepeat = 65536;

struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Where a directive stood, for a report that names it later.
struct DirectivePlace {
    std::string line;
    int lineNo = 0;
    int tokPos = 0;
};

// A body cut where its parameters stand: `size` bytes of the macro's text,
// then the argument of `param` (-1: none), and so on; lines end in newlines.
struct Piece {
    std::size_t size = 0;
    int param = -1;
};

// The bytes a call's text is copied in: whole blocks, each read and written
// at once, so that a short piece or argument costs one load and one store.
constexpr std::size_t kCopyBlock = 16;
static_assert(kCopyBlock <= kInputSlack, "an expansion's last block ends in its input's slack");

// Copies n bytes from `from` to `to` in whole blocks, one at least (most
// pieces and arguments are shorter): up to kCopyBlock bytes after each
// side's n are read or written too, and must be there.
char* CopyInBlocks(char* to, const char* from, std::size_t n) {
    std::memcpy(to, from, kCopyBlock);
    for (std::size_t i = kCopyBlock; i < n; i += kCopyBlock)
        std::memcpy(to + i, from + i, kCopyBlock);
    return to + n;
}

struct Macro {
    std::vector<std::string> params;
    std::vector<std::string> body;
    std::vector<Piece> pieces;
    // The pieces' bytes one after another, and a block of padding after them.
    std::string text;
    long long textBytes = 0;      // the pieces' own
    std::vector<long long> uses;  // how often each parameter stands in them
    bool hasContent = false;
    int expansions = 0;  // in this pass
    std::string file;    // where the body stands
    int fileId = 0;
    int firstLine = 0;  // the LineNo of the body's first line
    int order = 0;      // of the definitions of the pass
    // A #REPEAT of the body whose counter is a parameter: its line (index
    // into `body`, -1: none) and the column after the counter.
    std::pair<int, int> counterClash{-1, 0};
};

struct Repetition {
    std::vector<std::string> body;
    std::string counter;
    int count = 0;
    int next = 0;
    std::string file;
    int fileId = 0;
    int firstLine = 0;       // the LineNo of the body's first line
    OriginRef origin;        // the #REPEAT line, in the input it stands in
    long long reserved = 0;  // the bytes its repetitions still to come will make at least
    DirectivePlace at;
};

// The conditionals open in an input, innermost last: where each was opened
// (for "Missing #ENDIF"), whether a branch was taken, and whether its #ELSE
// was met.
struct OpenConditional {
    std::string line;
    int lineNo = 0;
    int tokPos = 0;
    bool taken = false;
    bool elseSeen = false;
    int kind = kDirIf;  // #IF, #IFDEF or #IFNDEF
    // Told to the listener when it closes, with the lines of its #ELIF and #ELSE.
    bool tell = false;
    std::vector<int> branches;
};

// What the stage keeps for each input, file or expansion.
struct InputState {
    std::vector<OpenConditional> conds;

    // The scope of local labels: the last global label of this file or
    // expansion. An expansion starts with a name no source can write,
    // NAME[K], made when it is first read (most bodies name no local label).
    const std::string& scope() {
        if (scopeName_) {
            char number[16] = "[";
            char* end = std::to_chars(number + 1, number + sizeof number - 1, scopeNumber_).ptr;
            *end++ = ']';
            scope_.assign(*scopeName_);
            scope_.append(number, static_cast<std::size_t>(end - number));
            scopeName_ = nullptr;
        }
        return scope_;
    }
    void setScope(std::string_view label) {
        scopeName_ = nullptr;
        scope_.assign(label);
    }
    void startScope(const std::string* name, int number) {
        scopeName_ = name;
        scopeNumber_ = number;
    }
    void clear() {
        setScope({});
        conds.clear();
    }

private:
    std::string scope_;
    const std::string* scopeName_ = nullptr;  // with scopeNumber_: the scope not made yet
    int scopeNumber_ = 0;
};

// One per expansion level, alongside the scanner's.
struct Frame {
    std::shared_ptr<Repetition> rep;  // null for a macro's expansion
    InputState input;
    int endLine = 0;  // the line of the body's end directive, as Block::lastLine
};

// The stage's state for a run, which the scanner holds as its client.
struct State final : ScanClient {
    bool isMacroName(std::string_view name) override;
    bool inputEnded() override;

    // Each file level's, by the scanner's include_stack_ptr.
    std::array<InputState, kMaxIncludeDepth + 1> files;
    std::unordered_map<std::string, Macro, Hash, std::equal_to<>> macros;
    std::vector<std::unique_ptr<Level>> owned;
    std::vector<Level*> free;
    std::vector<Frame> frames;
    int repetitions = 0;
    int definitions = 0;
    long long expandedLines = 0;
    long long expandedBytes = 0;
    // What the repetitions under way are bound to expand yet: each
    // repetition to come is at least as long as the last (its counter only
    // grows), so a cap that they will pass is passed now.
    long long reservedBytes = 0;
    std::string name;                    // the last full name made
    std::string candidate;               // a full name tried
    std::vector<std::string_view> args;  // of the call being expanded
    Macro* called = nullptr;             // the macro the scanner just found
    const std::string* calledName = nullptr;
    // Origins of expansions that ended and that nothing holds any more:
    // made again for the next calls instead of allocated.
    std::vector<std::shared_ptr<Origin>> spareOrigins;
    // The blocks told from inside expansions in this pass, by file and
    // first line: a body's blocks are told for its first reading only.
    std::unordered_set<std::uint64_t> toldBlocks;
};

State& St() {
    ScanState& s = ctx().scan;
    if (!s.client) s.client = std::make_shared<State>();
    // The scanner's client is only ever the stage's state.
    return static_cast<State&>(*s.client);
}

// What the stage keeps for the current input: the innermost expansion's,
// else the current file's.
InputState& Here(State& st) {
    if (!st.frames.empty()) return st.frames.back().input;
    const int ptr = ctx().scan.include_stack_ptr;
    return st.files[static_cast<std::size_t>(ptr < 0 ? 0 : ptr)];
}
InputState& Here() { return Here(St()); }

bool InExpansion() { return !ctx().scan.expansions.empty(); }

bool Listing() { return !ctx().symout.discarding(); }

// The origin a level taken up again held, given back if it held the last
// reference.
void ReleaseOrigin(State& st, OriginRef was) {
    if (was.use_count() != 1) return;
    std::shared_ptr<Origin> o = std::const_pointer_cast<Origin>(std::move(was));
    o->outer.reset();
    st.spareOrigins.push_back(std::move(o));
}

// The origin of a new expansion in a level taken up again, which held
// `was`: `call`, made from inside `in`. A node is changed only while no
// level, line copy or report holds it (`was`, if it is the last reference,
// or a spare one); once handed out it stays as it is.
OriginRef MakeOrigin(State& st, OriginRef was, const Origin& call, OriginRef in) {
    std::shared_ptr<Origin> o;
    if (was.use_count() == 1) {
        o = std::const_pointer_cast<Origin>(std::move(was));
    } else if (!st.spareOrigins.empty()) {
        o = std::move(st.spareOrigins.back());
        st.spareOrigins.pop_back();
    }
    if (!o) return std::make_shared<Origin>(call, std::move(in));
    *o = Origin(call, std::move(in));
    return o;
}

[[noreturn]] void ErrorAt(const Level& lv, const DirectivePlace& at, const Origin* origin,
                          const char* msg) {
    // As every report's copy: the line up to its first NUL byte.
    const std::string_view line = std::string_view(at.line).substr(0, at.line.find('\0'));
    yyerror_at(TextPlace{line, &lv.currentfilename, lv.fileId, origin, at.lineNo, at.tokPos}, msg);
}

// Whether the block that starts at a line is told to the listener: once for
// its place (decided where it opens, so that a block told already gathers
// nothing).
bool BlockToTell(int fileId, int firstLine) {
    if (!ctx().tellBlocks) return false;
    if (!InExpansion()) return true;
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(fileId)) << 32 |
                              static_cast<std::uint32_t>(firstLine);
    return St().toldBlocks.insert(key).second;
}

void TellBlock(const Block& b) { ctx().listener->block(ctx().Pass, b); }

// A block left open at the end of the input it stands in, before its report:
// the end directive goes before the body's end, or at the file's end.
void TellUnclosed(int opener, int fileId, int firstLine, int endLine) {
    AsmContext& c = ctx();
    if (c.tellBlocks)
        c.listener->unclosed(c.Pass, Block{opener, fileId, firstLine, endLine, {}}, EndOf(opener));
}
int InputEndLine() { return InExpansion() ? St().frames.back().endLine : 0; }

[[noreturn]] void MissingEnd(const Level& lv, const OpenConditional& c) {
    TellUnclosed(c.kind, lv.fileId, c.lineNo + 1, InputEndLine());
    ErrorAt(lv, DirectivePlace{c.line, c.lineNo, c.tokPos}, lv.origin.get(),
            DirectiveOf(kDirIf).stray);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    return i;
}

std::string_view WithoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool AtEnd(std::string_view s, std::size_t i) { return i >= s.size() || s[i] == ';'; }

// Only blanks and a comment may follow.
void ExpectEnd(std::string_view line, std::size_t i, const Loc& at) {
    i = SkipBlanks(line, i);
    if (!AtEnd(line, i)) ErrorAtColumn(at, ColumnAt(line, i + 1), "parse error");
}

std::size_t NameRun(std::string_view s, std::size_t i) {
    while (i < s.size() && IsLabelChar(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

bool AllDigits(std::string_view w) {
    for (char c : w)
        if (c < '0' || c > '9') return false;
    return !w.empty();
}

bool LabelRead(std::string_view full) {
    const AsmContext& c = ctx();
    const int i = c.labeltable.find(full);
    return i >= 0 && c.labeltable.entries[static_cast<std::size_t>(i)].seen == c.Pass;
}

// A name that a new macro, parameter or counter takes: not reserved, not
// a label, define or macro read in this pass. `end` is the column after it.
void CheckNewName(std::string_view w, const Loc& at, int end) {
    if (AllDigits(w)) ErrorAtColumn(at, end, "parse error");
    if (IsReservedWord(w)) ErrorAtColumn(at, end, "Reserved word as a name");
    if (LabelRead(w) || StageIsMacro(w)) ErrorAtColumn(at, end, "Name already in use");
}

// The bytes that matter where a call's arguments are split.
constexpr auto kArgumentStop = [] {
    std::array<bool, 256> stop{};
    stop[','] = stop['('] = stop[')'] = true;
    return stop;
}();

// Every maximal run of name characters outside a comment that equals one of
// `names` is replaced by the value of the same index.
void Substitute(std::string& out, std::string_view line, const std::vector<std::string>& names,
                const std::vector<std::string>& values) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ';') {
            out.append(line.substr(i));
            return;
        }
        if (!IsLabelChar(static_cast<unsigned char>(c))) {
            out += c;
            ++i;
            continue;
        }
        const std::size_t e = NameRun(line, i);
        const std::string_view run = line.substr(i, e - i);
        bool replaced = false;
        for (std::size_t k = 0; k < names.size() && !replaced; ++k) {
            if (names[k] == run) {
                out += values[k];
                replaced = true;
            }
        }
        if (!replaced) out.append(run);
        i = e;
    }
}

// The byte of a line as written that the byte `at` of its expansion comes
// from (Substitute's walk, taken backwards): inside an argument, the
// parameter's byte at the same distance from its start, its last byte for
// the argument's last byte or beyond.
std::size_t WrittenByte(std::string_view written, std::size_t at,
                        const std::vector<std::string>& names,
                        const std::vector<std::string>& values) {
    std::size_t i = 0, j = 0;
    while (i < written.size() && j <= at) {
        const char c = written[i];
        if (c == ';' || !IsLabelChar(static_cast<unsigned char>(c))) {
            // A comment is copied whole; another character as it stands.
            const std::size_t n = c == ';' ? written.size() - i : 1;
            if (at < j + n) return i + (at - j);
            i += n;
            j += n;
            continue;
        }
        const std::size_t e = NameRun(written, i);
        const std::string_view run = written.substr(i, e - i);
        std::size_t n = run.size();
        bool replaced = false;
        for (std::size_t k = 0; k < names.size() && !replaced; ++k)
            if (names[k] == run) {
                n = values[k].size();
                replaced = true;
            }
        if (at < j + n) {
            if (!replaced) return i + (at - j);
            return at + 1 >= j + n ? e - 1 : i + std::min(at - j, run.size() - 1);
        }
        i = e;
        j += n;
    }
    // Past the line's end: as far past the written line's.
    return i + (at > j ? at - j : 0);
}

bool WrittenPlaceHook(const TextPlace& at, std::string_view* line, int* tokPos) {
    const WrittenBody* w = at.written;
    if (!w || !w->lines) return false;
    const long long k = static_cast<long long>(at.lineNo) - w->firstLine;
    if (k < 0 || k >= static_cast<long long>(w->lines->size())) return false;
    const std::string_view written = (*w->lines)[static_cast<std::size_t>(k)];
    const std::string_view expanded = at.text;
    *line = written;
    if (written == expanded) {
        *tokPos = at.tokPos;
        return true;
    }
    // The TokPos as a byte of the expanded line (a tab counts five), then
    // back to a TokPos on the line as written.
    std::size_t byte = 0;
    int shown = 1;
    while (byte < expanded.size()) {
        const int width = vesk::ColumnsOf(expanded[byte]);
        if (at.tokPos < shown + width) break;
        shown += width;
        ++byte;
    }
    if (byte == expanded.size() && at.tokPos > shown)
        byte += static_cast<std::size_t>(at.tokPos - shown);
    const std::size_t b = WrittenByte(written, byte, w->names, w->values);
    *tokPos = ColumnAt(written, b) + 1;
    return true;
}

// The pieces of a body: each run of name characters outside comments that
// equals a parameter is where that parameter's argument goes. Their bytes
// go into *text, one after another.
std::vector<Piece> CutBody(const std::vector<std::string>& body,
                           const std::vector<std::string>& params, std::string* text) {
    std::unordered_map<std::string_view, int> index;
    index.reserve(params.size());
    for (std::size_t k = 0; k < params.size(); ++k) index.emplace(params[k], static_cast<int>(k));
    std::vector<Piece> pieces(1);
    std::string& out = *text;
    out.clear();
    std::size_t from = 0;  // where the last piece's bytes begin
    for (const std::string& line : body) {
        std::size_t i = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (c == ';') {
                out.append(line, i, std::string::npos);
                break;
            }
            if (!IsLabelChar(static_cast<unsigned char>(c))) {
                out += c;
                ++i;
                continue;
            }
            const std::size_t e = NameRun(line, i);
            const std::string_view run = std::string_view(line).substr(i, e - i);
            const auto it = index.find(run);
            const int found = it == index.end() ? -1 : it->second;
            if (found < 0) {
                out.append(run);
            } else {
                pieces.back().size = out.size() - from;
                pieces.back().param = found;
                pieces.emplace_back();
                from = out.size();
            }
            i = e;
        }
        out += '\n';
    }
    pieces.back().size = out.size() - from;
    return pieces;
}

bool HasContent(const std::vector<std::string>& body) {
    for (const std::string& l : body)
        for (char c : l)
            if (!IsBlank(c)) return true;
    return false;
}

// ---- reading whole lines

// The lines of a branch not taken: up to the #ELIF, #ELSE or #ENDIF that
// continues or closes the conditional, which is left to be read.
void SkipBranch(Level& lv) {
    ConsumeLine(lv);
    const int first = lv.LineNo + 1;
    // The conditionals opened inside the skipped text, for the nesting
    // errors that skipped text still raises.
    DirectiveNest nest{kDirIf};
    for (;;) {
        std::string_view line;
        const LineAhead a = PeekLine(lv, &line);
        if (a == LineAhead::End) MissingEnd(lv, Here().conds.back());
        if (a == LineAhead::Line) {
            std::size_t len = 0;
            const int k = DirectiveWordAt(line.data(), line.data() + line.size(), &len);
            if (nest.depth() == 0 && ContinuesOrCloses(k, kDirIf)) break;
            if (const char* fault = nest.step(k, 0, 0).fault)
                ErrorAt(lv, DirectivePlace{std::string(line), lv.LineNo, static_cast<int>(len)},
                        lv.origin.get(), fault);
        }
        ConsumeLine(lv);
    }
    ctx().scan.cond = Cond::LINESTART;
    // The lines skipped, for an editor to grey out (an expansion's are the
    // body's, skipped for one call only).
    AsmContext& c = ctx();
    if (c.listener && !InExpansion() && lv.LineNo >= first)
        c.listener->skipped(c.Pass, lv.fileId, first, lv.LineNo);
}

// The body after a #MACRO or #REPEAT line (`opener`), up to its end
// directive (which is consumed); a #REPEAT body nests further repeats.
std::vector<std::string> CaptureBody(Level& lv, int opener, const DirectivePlace& open) {
    std::vector<std::string> body;
    ConsumeLine(lv);
    DirectiveNest nest{opener};
    nest.step(opener, 0, 0);
    for (;;) {
        std::string_view line;
        if (PeekLine(lv, &line) != LineAhead::Line) {
            TellUnclosed(opener, lv.fileId, open.lineNo + 1, InputEndLine());
            ErrorAt(lv, open, lv.origin.get(), DirectiveOf(opener).stray);
        }
        std::size_t len = 0;
        const int k = DirectiveWordAt(line.data(), line.data() + line.size(), &len);
        if (k == kDirMacro)
            ErrorAt(lv, DirectivePlace{std::string(line), lv.LineNo, static_cast<int>(len)},
                    lv.origin.get(), "#MACRO inside a macro or repeat body");
        if (nest.step(k, 0, 0).step == DirectiveNest::Step::Closed && nest.depth() == 0) {
            ConsumeLine(lv);
            break;
        }
        // A line is kept up to its first NUL byte, a stray character that
        // ends the run wherever it is read: what follows it is never read,
        // and the input may not hold it yet.
        const std::size_t nul = line.find('\0');
        body.emplace_back(nul == std::string_view::npos ? line : line.substr(0, nul + 1));
        ConsumeLine(lv);
    }
    ctx().scan.cond = Cond::LINESTART;
    return body;
}

// A body that is never expanded (a macro never called, a "#REPEAT 0") is
// read as skipped text is: only its conditionals must nest, within the
// body. The first line where they do not, its caret's column and what is
// wrong; a null message if they nest.
struct NestingFault {
    std::size_t line = 0;
    int tokPos = 0;
    const char* msg = nullptr;
    int unclosed = kDirNone;  // the conditional's opener where its #ENDIF is missing
};

NestingFault BodyNesting(const std::vector<std::string>& body) {
    DirectiveNest nest{kDirIf};
    for (std::size_t i = 0; i < body.size(); ++i) {
        const std::string& line = body[i];
        std::size_t len = 0;
        const int k = DirectiveWordAt(line.data(), line.data() + line.size(), &len);
        const int at = static_cast<int>(len);
        if (const char* fault = nest.step(k, i, at).fault) return {i, at, fault};
    }
    if (const DirectiveNest::Open* o = nest.innermost())
        return {o->line, o->tokPos, DirectiveOf(o->kind).stray, o->kind};
    return {};
}

// The fault of a body that is never expanded, at its line in the file the
// body stands in.
void CheckUnexpandedBody(const std::vector<std::string>& body, const std::string& file, int fileId,
                         int firstLine, const Origin* origin) {
    const NestingFault f = BodyNesting(body);
    if (!f.msg) return;
    const int lineNo = firstLine + static_cast<int>(f.line);
    // The body's end directive follows its last line.
    if (f.unclosed != kDirNone)
        TellUnclosed(f.unclosed, fileId, lineNo + 1, firstLine + static_cast<int>(body.size()) + 1);
    const std::string_view line = body[f.line];
    yyerror_at(TextPlace{line.substr(0, line.find('\0')), &file, fileId, origin, lineNo, f.tokPos},
               f.msg);
}

// An indented comment on a line of its own directly after a call's line
// (blank lines between) is that line's comment, as it is a column-one
// comment's: it is read before the expansion, whose statements follow it.
// The call's line is left at its newline; the lines read are consumed.
// The expansion is current already: the scanner reads on in the call's
// input at the start of a line when the expansion ends.
bool TakeCallComment(Level& lv, std::string* comment) {
    const Input& in = lv.in;
    if (in.pos >= in.end || in.buf[in.pos] != '\n') return false;
    ConsumeLine(lv);
    for (;;) {
        // The usual case at a glance: the next line is whole in the buffer
        // and its first byte after the blanks is no comment and no line end.
        // (Its newline ends the run of blanks.)
        if (in.lastNl != Input::kNone && in.lastNl >= in.pos) {
            const char* q = in.buf.data() + in.pos;
            while (IsBlank(*q)) ++q;
            if (*q != ';' && *q != '\n') return false;
        }
        std::string_view line;
        if (PeekLine(lv, &line) != LineAhead::Line) return false;
        const std::size_t i = SkipBlanks(line, 0);
        if (i == line.size()) {
            ConsumeLine(lv);
            continue;
        }
        // A NUL byte stays for the scanner to refuse.
        if (i == 0 || line[i] != ';' || line.find('\0') != std::string_view::npos) return false;
        comment->assign(line.substr(i));
        ConsumeLine(lv);
        return true;
    }
}

// ---- expansions

// A cap of the expansions passed at `at`, a call or a #REPEAT line. The line
// shown is cut as a message repeats a text: a call that doubles its
// argument at each level has a line as long as the text it expands.
[[noreturn]] void ExpansionTooLarge(const TextPlace& at) {
    if (at.text.size() <= vesk::util::kQuotedMax) yyerror_at(at, "Expansion too large");
    const std::string cut = vesk::util::Quoted(at.text);
    TextPlace shown = at;
    shown.text = cut;
    shown.written = nullptr;  // the cut copy has no line as written behind it
    yyerror_at(shown, "Expansion too large");
}

// Reads a text as the innermost input: an expansion of the body that
// starts at the given line of `file`, the scope NAME[NUMBER] of its own
// (`scopeName` stays while the expansion is read); `rep` is the repetition
// it is a round of, null for a macro's. `originOf` gives the origin of
// the level taken, from the one it held; `write` puts the text's `size` bytes at the pointer it is
// given; `at`, a Loc or a TextPlace, is where a cap passed is reported (a
// call's Loc becomes a place only then).
template <class OriginOf, class Write, class At>
void PushExpansion(std::size_t size, Write write, long long lines, const std::string* scopeName,
                   int scopeNumber, const std::string& file, int fileId, int firstLine,
                   OriginOf originOf, std::shared_ptr<Repetition> rep, const At& at) {
    AsmContext& c = ctx();
    ScanState& s = c.scan;
    State& st = St();
    if (s.expansions.size() >= kMaxExpansionDepth) yyerror_at(at, "Macros nested too deeply");
    st.expandedLines += lines;
    if (st.expandedLines > kMaxExpandedLines) ExpansionTooLarge(at);
    st.expandedBytes += static_cast<long long>(size);
    if (st.expandedBytes + st.reservedBytes > kMaxExpandedBytes) ExpansionTooLarge(at);
    Level* lv;
    if (!st.free.empty()) {
        lv = st.free.back();
        st.free.pop_back();
    } else {
        st.owned.push_back(std::make_unique<Level>());
        lv = st.owned.back().get();
    }
    OriginRef was = std::move(lv->origin);
    StartLevel(*lv);
    lv->origin = originOf(std::move(was));
    // A level is mostly taken up again for the same body.
    if (lv->currentfilename != file) lv->currentfilename = file;
    lv->fileId = fileId;
    lv->LineNo = firstLine;
    write(OpenTextInput(lv->in, size));
    s.expansions.push_back(lv);
    Frame& frame = st.frames.emplace_back();
    frame.rep = std::move(rep);
    frame.input.startScope(scopeName, scopeNumber);
    frame.endLine = firstLine + static_cast<int>(lines) + 1;
    s.enterTop();
    s.cond = Cond::LINESTART;
    EnterLine();
}

void PushRepetition(std::shared_ptr<Repetition> r) {
    State& st = St();
    const std::vector<std::string> names{r->counter};
    const std::vector<std::string> values{std::to_string(r->next)};
    ++r->next;
    // Reports of the repetition's own limits name the #REPEAT line.
    const TextPlace at{r->at.line,   &r->file,    r->fileId, r->origin->outer.get(),
                       r->at.lineNo, r->at.tokPos};
    // The cap is checked as the text grows (its own reservation, made by
    // the repetition before, is room it may take).
    const long long room = kMaxExpandedBytes - st.expandedBytes - st.reservedBytes + r->reserved;
    std::string text;
    for (const std::string& l : r->body) {
        if (r->counter.empty())
            text += l;
        else
            Substitute(text, l, names, values);
        text += '\n';
        if (static_cast<long long>(text.size()) > room) ExpansionTooLarge(at);
    }
    ++st.repetitions;
    const std::string file = r->file;
    const int fileId = r->fileId, firstLine = r->firstLine;
    const OriginRef& origin = r->origin;
    const auto lines = static_cast<long long>(r->body.size());
    st.reservedBytes -= r->reserved;
    r->reserved = static_cast<long long>(r->count - r->next) * static_cast<long long>(text.size());
    st.reservedBytes += r->reserved;
    static const std::string kRepeatScope = "REPEAT";
    std::shared_ptr<const Repetition> rep = r;
    PushExpansion(
        text.size(), [&](char* to) { text.copy(to, text.size()); }, lines, &kRepeatScope,
        st.repetitions, file, fileId, firstLine,
        [&](OriginRef was) {
            ReleaseOrigin(st, std::move(was));
            return origin;
        },
        std::move(r), at);
    // Only the gnu format and a listener read the body as written.
    if (!NamedWanted()) return;
    WrittenBody& w = ctx().scan.current().written;
    w.lines = &rep->body;
    w.owner = std::move(rep);
    w.firstLine = firstLine;
    w.names.assign(names.begin(), names.end());
    w.values.assign(values.begin(), values.end());
}

// The scanner asks at the start of a statement; the call's action follows
// at once, and takes the macro found here.
bool State::isMacroName(std::string_view name) {
    // A program calls one macro many times over: the one found last first.
    if (called && *calledName == name) return true;
    const auto it = macros.find(name);
    called = it == macros.end() ? nullptr : &it->second;
    calledName = it == macros.end() ? nullptr : &it->first;
    return called != nullptr;
}

bool State::inputEnded() {
    ScanState& s = ctx().scan;
    Level& lv = s.current();
    InputState& here = Here(*this);
    if (!here.conds.empty()) MissingEnd(lv, here.conds.back());
    if (!InExpansion()) {
        // The next file read at this level starts afresh.
        here.clear();
        return false;
    }
    State& st = *this;
    s.expansions.pop_back();
    s.retired.push_back(&lv);
    std::shared_ptr<Repetition> rep = std::move(st.frames.back().rep);
    st.frames.pop_back();
    s.enterTop();
    s.cond = Cond::LINESTART;
    if (rep && rep->next < rep->count)
        PushRepetition(std::move(rep));
    else
        EnterLine();
    return true;
}

// ---- the directives

bool IfdefTrue(std::string_view line, std::size_t from, const Loc& at) {
    std::size_t i = SkipBlanks(line, from);
    const std::size_t start = i;
    if (i < line.size() && line[i] == '.') ++i;
    std::size_t e = NameRun(line, i);
    if (e == i) ErrorAtColumn(at, ColumnAt(line, i + 1), "parse error");
    if (e + 1 < line.size() && line[e] == '.' &&
        IsLabelChar(static_cast<unsigned char>(line[e + 1])))
        e = NameRun(line, e + 1);
    ExpectEnd(line, e, at);
    std::string full;
    const bool read = NameRead(line.substr(start, e - start), &full);
    Loc end = at;
    end.tokPos = ColumnAt(line, e);
    AsmContext& c = ctx();
    if (c.Pass == 1) c.labeltable.countRead(full);
    if (c.tellReferences) c.listener->reference(c.Pass, full, PlaceOf(end));
    return read;
}

std::pair<int, int> ParameterAsCounter(const std::vector<std::string>& body,
                                       const std::vector<std::string>& params);

void DefineMacro(Level& lv, std::string_view line, std::size_t from, const Loc& at) {
    std::size_t i = SkipBlanks(line, from);
    std::size_t e = NameRun(line, i);
    if (e == i) ErrorAtColumn(at, ColumnAt(line, i + 1), "parse error");
    const std::string name(line.substr(i, e - i));
    CheckNewName(name, at, ColumnAt(line, e));
    Macro m;
    m.file = lv.currentfilename;
    m.fileId = lv.fileId;
    m.firstLine = at.lineNo + 1;
    i = SkipBlanks(line, e);
    if (!AtEnd(line, i)) {
        std::unordered_set<std::string_view> taken;  // views into the line
        for (;;) {
            e = NameRun(line, i);
            if (e == i) ErrorAtColumn(at, ColumnAt(line, i + 1), "parse error");
            const std::string param(line.substr(i, e - i));
            if (AllDigits(param)) ErrorAtColumn(at, ColumnAt(line, e), "parse error");
            if (IsReservedWord(param))
                ErrorAtColumn(at, ColumnAt(line, e), "Reserved word as a name");
            if (!taken.insert(line.substr(i, e - i)).second)
                ErrorAtColumn(at, ColumnAt(line, e), "Name already in use");
            m.params.push_back(param);
            i = SkipBlanks(line, e);
            if (AtEnd(line, i)) break;
            if (line[i] != ',') ErrorAtColumn(at, ColumnAt(line, i + 1), "parse error");
            i = SkipBlanks(line, i + 1);
        }
    }
    const DirectivePlace open{std::string(line), at.lineNo, at.tokPos};
    m.body = CaptureBody(lv, kDirMacro, open);
    if (BlockToTell(lv.fileId, at.lineNo + 1))
        TellBlock(Block{kDirMacro, lv.fileId, at.lineNo + 1, lv.LineNo, {}});
    m.hasContent = HasContent(m.body);
    m.pieces = CutBody(m.body, m.params, &m.text);
    m.textBytes = static_cast<long long>(m.text.size());
    m.text.append(kCopyBlock, '\0');
    m.uses.assign(m.params.size(), 0);
    for (const Piece& p : m.pieces)
        if (p.param >= 0) ++m.uses[static_cast<std::size_t>(p.param)];
    m.counterClash = ParameterAsCounter(m.body, m.params);
    m.order = St().definitions++;
    if (ctx().listener) {
        Loc nameEnd = at;
        nameEnd.tokPos = ColumnAt(line, NameRun(line, SkipBlanks(line, from)));
        ctx().listener->macro(ctx().Pass, name, m.params, PlaceOf(nameEnd), lv.LineNo);
    }
    St().macros.emplace(name, std::move(m));
    St().addMacroName(name);
}

// The counter a #REPEAT line names (after the count's comma outside
// parentheses, before a comment): its offsets, or an empty run.
std::pair<std::size_t, std::size_t> CounterOf(std::string_view line, std::size_t from) {
    int depth = 0;
    for (std::size_t i = from; i < line.size() && line[i] != ';'; ++i) {
        if (line[i] == '(') ++depth;
        if (line[i] == ')') --depth;
        if (line[i] == ',' && depth == 0) {
            const std::size_t b = SkipBlanks(line, i + 1);
            return {b, NameRun(line, b)};
        }
    }
    return {0, 0};
}

// A line of a body as it is read: a NUL byte ends it (the scanner refuses
// it there when the body is expanded), a carriage return before its end
// is no part of it.
std::string_view BodyLine(const std::string& raw) {
    return WithoutCarriageReturn(std::string_view(raw).substr(0, raw.find('\0')));
}

// Each #REPEAT line of a body (its index and its text as read), with the
// run of its counter (empty for none) and the counters of the
// repetitions of the body around it, outermost first; stops where `visit`
// returns true.
template <class Visit>
void EachRepeat(const std::vector<std::string>& body, Visit visit) {
    DirectiveNest nest{kDirRepeat};
    std::vector<std::string_view> around;
    for (std::size_t k = 0; k < body.size(); ++k) {
        const std::string_view line = BodyLine(body[k]);
        std::size_t len = 0;
        const int kind = DirectiveWordAt(line.data(), line.data() + line.size(), &len);
        const DirectiveNest::Step step = nest.step(kind, k, 0).step;
        if (step == DirectiveNest::Step::Closed) around.pop_back();
        if (step != DirectiveNest::Step::Opened) continue;
        const auto [b, e] = CounterOf(line, len);
        if (visit(k, line, b, e, around)) return;
        around.push_back(line.substr(b, e - b));
    }
}

// A repetition inside the body that names the counter of one around it
// would read it replaced by a number: refused at that inner directive.
void CheckInnerCounters(const std::vector<std::string>& body, const std::string& counter,
                        const Level& lv, int firstLine) {
    EachRepeat(body, [&](std::size_t k, std::string_view line, std::size_t b, std::size_t e,
                         const std::vector<std::string_view>& around) {
        const std::string_view name = line.substr(b, e - b);
        if (!name.empty() &&
            (name == counter || std::find(around.begin(), around.end(), name) != around.end()))
            ErrorAt(lv, DirectivePlace{body[k], firstLine + static_cast<int>(k), ColumnAt(line, e)},
                    lv.origin.get(), "Name already in use");
        return false;
    });
}

// A parameter is a name in use throughout its body: a repetition there that
// names it as its counter would read the argument in its place. The first
// such line of the body (-1: none) and the column after its counter.
std::pair<int, int> ParameterAsCounter(const std::vector<std::string>& body,
                                       const std::vector<std::string>& params) {
    std::pair<int, int> found{-1, 0};
    if (params.empty()) return found;
    EachRepeat(body, [&](std::size_t k, std::string_view line, std::size_t b, std::size_t e,
                         const std::vector<std::string_view>&) {
        const std::string_view name = line.substr(b, e - b);
        if (name.empty() || std::find(params.begin(), params.end(), name) == params.end())
            return false;
        found = {static_cast<int>(k), ColumnAt(line, e)};
        return true;
    });
    return found;
}

void StartRepeat(Level& lv, std::string_view line, std::size_t from, const Loc& at) {
    const CondResult r = EvaluateCondition(line, from, at, CondMode::Early, true);
    if (r.value < 0 || r.value > kMaxRepeat)
        ErrorAtColumn(at, r.lastTokPos, "Repeat count out of range");
    if (ctx().listener) {
        vesk::Place place;
        place.file = lv.currentfilename;
        place.fileId = lv.fileId;
        place.line = at.lineNo + 1;
        place.column = at.tokPos;
        ctx().listener->repetition(ctx().Pass, r.value, place);
    }
    auto rep = std::make_shared<Repetition>();
    rep->count = r.value;
    if (r.end < line.size() && line[r.end] == ',') {
        const std::size_t i = SkipBlanks(line, r.end + 1);
        const std::size_t e = NameRun(line, i);
        if (e == i) ErrorAtColumn(at, ColumnAt(line, i + 1), "parse error");
        rep->counter.assign(line.substr(i, e - i));
        CheckNewName(rep->counter, at, ColumnAt(line, e));
        ExpectEnd(line, e, at);
    }
    rep->file = lv.currentfilename;
    rep->fileId = lv.fileId;
    rep->firstLine = at.lineNo + 1;
    static const std::string kRepeat = "#REPEAT";
    rep->origin = std::make_shared<const Origin>(
        Origin(&kRepeat, &lv.currentfilename, lv.fileId, at.lineNo + 1, at.tokPos,
               EditorColumn(line, at.tokPos)),
        lv.origin);
    rep->at = DirectivePlace{std::string(line), at.lineNo, at.tokPos};
    rep->body = CaptureBody(lv, kDirRepeat, rep->at);
    if (BlockToTell(lv.fileId, at.lineNo + 1))
        TellBlock(Block{kDirRepeat, lv.fileId, at.lineNo + 1, lv.LineNo, {}});
    if (rep->count > 0 && !rep->counter.empty())
        CheckInnerCounters(rep->body, rep->counter, lv, rep->firstLine);
    if (rep->count == 0)
        CheckUnexpandedBody(rep->body, lv.currentfilename, lv.fileId, rep->firstLine,
                            lv.origin.get());
    if (rep->count > 0 && HasContent(rep->body)) PushRepetition(std::move(rep));
}

// The text of #ERROR and #WARNING: after the word, up to a comment.
std::string MessageText(std::string_view line, std::size_t from) {
    std::size_t i = SkipBlanks(line, from);
    std::size_t e = i;
    while (e < line.size() && line[e] != ';') ++e;
    while (e > i && IsBlank(line[e - 1])) --e;
    return std::string(line.substr(i, e - i));
}

// #ERROR and #WARNING: the text (without one, the directive's word) is the
// message. Its control characters are shown escaped, in the message and in
// the copy of the line, so that a source cannot send a terminal its own
// escape sequences.
void ReportText(bool error, std::string_view line, std::size_t wordLen, const Loc& at) {
    const std::string text = Printable(MessageText(line, wordLen), true);
    const char* msg = !text.empty() ? text.c_str() : error ? "#ERROR" : "#WARNING";
    TextPlace where = at;
    const std::string printable = Printable(WithoutCarriageReturn(where.text), true);
    if (printable != WithoutCarriageReturn(where.text)) {
        where.text = printable;
        // The copy is shown as a copy: no line as written stands behind it.
        where.written = nullptr;
    }
    if (error) yyerror_at(where, msg);
    yywarning_at(where, msg);
}

}  // namespace

void StageBeginPass() {
    AsmContext& c = ctx();
    State& st = St();
    ScanState& s = c.scan;
    st.macros.clear();
    st.called = nullptr;
    st.calledName = nullptr;
    st.frames.clear();
    st.repetitions = 0;
    st.definitions = 0;
    st.expandedLines = 0;
    st.expandedBytes = 0;
    st.reservedBytes = 0;
    for (Level* l : s.expansions) st.free.push_back(l);
    for (Level* l : s.retired) st.free.push_back(l);
    s.expansions.clear();
    s.retired.clear();
    st.clearMacroNames();
    for (InputState& f : st.files) f.clear();
    st.toldBlocks.clear();
    s.writtenPlace = &WrittenPlaceHook;
    for (Level& lv : s.levels) lv.origin.reset();
}

void StageEndPass() {
    // The bodies of the macros never called, the first defined first.
    State& st = St();
    std::vector<const Macro*> uncalled;
    for (const auto& [name, m] : st.macros)
        if (m.expansions == 0) uncalled.push_back(&m);
    std::sort(uncalled.begin(), uncalled.end(),
              [](const Macro* a, const Macro* b) { return a->order < b->order; });
    for (const Macro* m : uncalled)
        CheckUnexpandedBody(m->body, m->file, m->fileId, m->firstLine, nullptr);
}

void StageMarkRead(std::string_view fullName) {
    AsmContext& c = ctx();
    const int i = c.labeltable.find(fullName);
    if (i >= 0) c.labeltable.entries[static_cast<std::size_t>(i)].seen = c.Pass;
}

std::string StageUnknownWord(std::string_view word) {
    // In the order of definition, which decides between names as near.
    std::vector<std::pair<int, const std::string*>> macros;
    for (const auto& [name, m] : St().macros) macros.emplace_back(m.order, &name);
    std::sort(macros.begin(), macros.end());
    NearestNames near(word);
    for (const auto& [order, name] : macros) near.consider(*name);
    return "unknown instruction or macro '" + Printable(word) + "'" + near.suggestion();
}

bool StageIsMacro(std::string_view name) {
    const AsmContext& c = ctx();
    if (!c.scan.client || !c.scan.client->macroCalls()) return false;
    const State& st = static_cast<const State&>(*c.scan.client);
    return st.macros.find(name) != st.macros.end();
}

bool StageInExpansion() { return !ctx().scan.expansions.empty(); }

void StageStatementDone() {
    ScanState& s = ctx().scan;
    State& st = St();
    for (Level* l : s.retired) st.free.push_back(l);
    s.retired.clear();
}

std::string_view StageLabelName(std::string_view written) {
    State& st = St();
    InputState& here = Here(st);
    if (written.empty() || written[0] != '.') {
        here.setScope(written);
        return written;
    }
    if (here.scope().empty()) yyerror("Local label without a global label before it");
    st.name = here.scope();
    st.name += written;
    return st.name;
}

namespace {

// The inputs a local name is looked up in: the current one, then outward
// through the call sites of expansions, to the first file.
template <class Found>
bool ResolveLocal(std::string_view written, std::string* full, Found found) {
    const ScanState& s = ctx().scan;
    State& st = St();
    *full = Here(st).scope();
    *full += written;
    std::string& candidate = st.candidate;
    for (std::size_t k = st.frames.size() + 1; k-- > 0;) {
        InputState& in = k == 0 ? st.files[static_cast<std::size_t>(
                                      s.include_stack_ptr < 0 ? 0 : s.include_stack_ptr)]
                                : st.frames[k - 1].input;
        candidate = in.scope();
        candidate += written;
        if (found(candidate)) {
            *full = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string_view StageLocalRef(std::string_view written) {
    State& st = St();
    if (ctx().Pass != 1) {
        st.name = Here(st).scope();
        st.name += written;
        return st.name;
    }
    const LabelTable& t = ctx().labeltable;
    ResolveLocal(written, &st.name, [&](const std::string& n) { return t.find(n) >= 0; });
    return st.name;
}

bool NameRead(std::string_view written, std::string* full) {
    if (!written.empty() && written[0] == '.')
        return ResolveLocal(written, full, [](const std::string& n) { return LabelRead(n); });
    full->assign(written);
    return LabelRead(written) || StageIsMacro(written);
}

// "Assertion failed: CONDITION is LEFT OP RIGHT" (or "is 0" without a
// comparison): the values the condition compared.
Named AssertionNamed(std::string_view line, std::size_t from, const CondResult& r) {
    std::size_t a = SkipBlanks(line, from), b = r.end;
    while (b > a && IsBlank(line[b - 1])) --b;
    Named named;
    named.text = "Assertion failed: " + Printable(line.substr(a, b - a)) + " is ";
    if (r.compared)
        named.text += std::to_string(r.left) + " " + r.comparison + " " + std::to_string(r.right);
    else
        named.text += std::to_string(r.value);
    return named;
}

void ActDirective(int kind, std::string_view text) {
    AsmContext& c = ctx();
    Level& lv = c.scan.current();
    std::vector<OpenConditional>& conds = Here().conds;
    const Loc at = c.actionLoc;
    // The line stays in the input buffer only until lines are read on.
    const std::string copy(text);
    // A carriage return before the line feed is a blank; the listing copies
    // the line as it stands.
    const std::string_view line = WithoutCarriageReturn(copy);
    std::size_t wordLen = 0;
    DirectiveWordAt(line.data(), line.data() + line.size(), &wordLen);
    if (Listing()) c.symline.assign(copy);
    c.listedComment = line.find(';', wordLen) != std::string_view::npos;
    switch (kind) {
        case kDirIf:
        case kDirIfdef:
        case kDirIfndef: {
            bool v;
            if (kind == kDirIf)
                v = EvaluateCondition(line, wordLen, at, CondMode::Early).value != 0;
            else
                v = IfdefTrue(line, wordLen, at) == (kind == kDirIfdef);
            Here().conds.push_back(OpenConditional{copy,
                                                   at.lineNo,
                                                   at.tokPos,
                                                   v,
                                                   false,
                                                   kind,
                                                   BlockToTell(lv.fileId, at.lineNo + 1),
                                                   {}});
            if (!v) SkipBranch(lv);
            return;
        }
        case kDirElif: {
            if (conds.empty()) yyerror(DirectiveOf(kind).stray);
            if (conds.back().elseSeen) yyerror(DirectiveOf(kind).afterElse);
            if (conds.back().tell) conds.back().branches.push_back(at.lineNo + 1);
            if (conds.back().taken) {
                SkipBranch(lv);
                return;
            }
            if (EvaluateCondition(line, wordLen, at, CondMode::Early).value != 0)
                conds.back().taken = true;
            else
                SkipBranch(lv);
            return;
        }
        case kDirElse:
            if (conds.empty()) yyerror(DirectiveOf(kind).stray);
            if (conds.back().elseSeen) yyerror(DirectiveOf(kind).afterElse);
            ExpectEnd(line, wordLen, at);
            if (conds.back().tell) conds.back().branches.push_back(at.lineNo + 1);
            conds.back().elseSeen = true;
            if (conds.back().taken)
                SkipBranch(lv);
            else
                conds.back().taken = true;
            return;
        case kDirEndif:
            if (conds.empty()) yyerror(DirectiveOf(kind).stray);
            ExpectEnd(line, wordLen, at);
            if (conds.back().tell)
                TellBlock(Block{conds.back().kind, lv.fileId, conds.back().lineNo + 1,
                                at.lineNo + 1, std::move(conds.back().branches)});
            conds.pop_back();
            return;
        case kDirMacro: DefineMacro(lv, line, wordLen, at); return;
        case kDirEndmacro: yyerror(DirectiveOf(kind).stray);
        case kDirRepeat: StartRepeat(lv, line, wordLen, at); return;
        case kDirEndrepeat: yyerror(DirectiveOf(kind).stray);
        case kDirAssert: {
            const CondResult r = EvaluateCondition(line, wordLen, at,
                                                   c.Pass == 1 ? CondMode::Late : CondMode::Syntax);
            if (c.Pass == 1 && r.value == 0) {
                Loc end = at;
                end.tokPos = r.lastTokPos;
                if (!NamedWanted()) yyerror_at(end, "Assertion failed");
                yyerror_at(end, "Assertion failed", AssertionNamed(line, wordLen, r));
            }
            return;
        }
        case kDirError: ReportText(true, line, wordLen, at); return;
        case kDirWarning:
            if (c.Pass == 1) ReportText(false, line, wordLen, at);
            return;
        default: return;
    }
}

void ActMacroCall(std::string_view text) {
    // A carriage return before the line feed is a blank.
    text = WithoutCarriageReturn(text);
    AsmContext& c = ctx();
    State& st = St();
    const Loc at = c.actionLoc;
    if (Listing() && at.line) {
        // The call's line; a label before it on the line is listed already.
        c.symline.assign(at.line->text());
        if (!c.symline.empty() && !IsBlank(c.symline[0])) {
            const std::size_t colon = c.symline.find(':');
            if (colon != std::string::npos) c.symline.replace(0, colon + 1, colon + 1, ' ');
        }
    }
    const std::size_t nameEnd = NameRun(text, 0);
    const std::string_view name = text.substr(0, nameEnd);
    Macro& m = *st.called;
    if (c.tellReferences) c.listener->reference(c.Pass, name, PlaceOf(at));
    // The arguments: split at commas outside parentheses, blanks trimmed.
    std::vector<std::string_view>& args = st.args;
    args.clear();
    const std::string_view tail = text.substr(nameEnd);
    const std::size_t end = std::min(tail.find(';'), tail.size());
    c.listedComment = end < tail.size();
    const std::string_view rest = tail.substr(0, end);
    std::size_t i = SkipBlanks(rest, 0);
    if (i < rest.size()) {
        // Only commas and parentheses matter. In a long text each is found
        // by a search of its own, once (an argument may be megabytes long);
        // a short one is read a byte at a time.
        constexpr std::size_t kShort = 64;
        constexpr char kStops[3] = {',', '(', ')'};
        std::size_t next[3];
        const auto find = [&](int w, std::size_t from) {
            next[w] = std::min(rest.find(kStops[w], from), rest.size());
        };
        if (rest.size() > kShort)
            for (int w = 0; w < 3; ++w) find(w, i);
        std::size_t from = i;
        const auto stop = [&]() {
            if (rest.size() > kShort) {
                const std::size_t k = std::min({next[0], next[1], next[2]});
                for (int w = 0; w < 3; ++w)
                    if (next[w] == k) find(w, k + 1);
                return k;
            }
            std::size_t k = from;
            while (k < rest.size() && !kArgumentStop[static_cast<unsigned char>(rest[k])]) ++k;
            from = k + 1;
            return k;
        };
        int depth = 0;
        std::size_t start = i;
        for (;;) {
            const std::size_t k = stop();
            if (k == rest.size() || (rest[k] == ',' && depth == 0)) {
                std::size_t a = SkipBlanks(rest, start), b = k;
                while (b > a && IsBlank(rest[b - 1])) --b;
                if (a == b) yyerror("Empty argument");
                args.emplace_back(rest.substr(a, b - a));
                if (k == rest.size()) break;
                start = k + 1;
            } else if (rest[k] == '(') {
                ++depth;
            } else if (rest[k] == ')' && --depth < 0) {
                yyerror("Unbalanced parenthesis in argument");
            }
        }
        if (depth != 0) yyerror("Unbalanced parenthesis in argument");
    }
    if (args.size() != m.params.size()) {
        if (!NamedWanted()) yyerror("Wrong number of arguments");
        std::string params;
        for (const std::string& p : m.params) params += (params.empty() ? "" : ", ") + Printable(p);
        Named named;
        named.text = "Wrong number of arguments: " + Printable(name) + " takes " +
                     std::to_string(m.params.size()) +
                     (params.empty() ? std::string() : " (" + params + ")") + ", " +
                     std::to_string(args.size()) + " given";
        yyerror_at(c.actionLoc, "Wrong number of arguments", named);
    }
    ++m.expansions;
    if (!m.hasContent) return;
    // The cap is checked before the text is made: the pieces' own bytes and
    // each argument as often as its parameter stands in them (each factor
    // held to room + 1, which passes the cap all the same, so that the
    // product stays small).
    const long long room = kMaxExpandedBytes - st.expandedBytes - st.reservedBytes;
    long long size = m.textBytes;
    for (std::size_t k = 0; k < args.size() && size <= room; ++k)
        size += std::min(m.uses[k], room + 1) *
                std::min(static_cast<long long>(args[k].size()), room + 1);
    if (size > room) ExpansionTooLarge(at);
    Level& caller = c.scan.current();
    // Only the gnu format shows the call's column as an editor counts it.
    const int editorColumn = c.gnuFormat ? GnuColumn(at) : 0;
    const Origin call(st.calledName, &caller.currentfilename, caller.fileId, caller.LineNo + 1,
                      at.tokPos, editorColumn);
    // The text: the pieces with the arguments between them, written where
    // the scanner reads it (the arguments stand in the caller's input
    // buffer, which reading the call's comment may move: that comes after).
    // They are copied in whole blocks: the macro's text has a block of
    // padding, the caller's buffer its slack after the bytes read (the
    // arguments are copied byte by byte if they stand anywhere else), and
    // the expansion's slack, written over, is cleared again after them.
    const char* const bufferStart = caller.in.buf.data();
    const bool argsInBuffer =
        !std::less<>{}(text.data(), bufferStart) &&
        !std::less<>{}(bufferStart + caller.in.end, text.data() + text.size());
    const auto write = [&](char* to) {
        const char* from = m.text.data();
        for (const Piece& p : m.pieces) {
            to = CopyInBlocks(to, from, p.size);
            from += p.size;
            if (p.param >= 0) {
                const std::string_view a = args[static_cast<std::size_t>(p.param)];
                if (argsInBuffer) {
                    to = CopyInBlocks(to, a.data(), a.size());
                } else {
                    std::memcpy(to, a.data(), a.size());
                    to += a.size();
                }
            }
        }
        std::memset(to, 0, kInputSlack);
    };
    // The scope: the macro's own name (the call's text may have moved with
    // the lines read) and the number of the expansion.
    PushExpansion(
        static_cast<std::size_t>(size), write, static_cast<long long>(m.body.size()), st.calledName,
        m.expansions, m.file, m.fileId, m.firstLine,
        [&](OriginRef was) { return MakeOrigin(st, std::move(was), call, caller.origin); }, nullptr,
        at);
    // Refused as the body is expanded (a body never called stays silent),
    // at the line as written, inside the expansion.
    if (m.counterClash.first >= 0) {
        const Level& lv = c.scan.current();
        const auto k = static_cast<std::size_t>(m.counterClash.first);
        ErrorAt(
            lv,
            DirectivePlace{m.body[k], m.firstLine + m.counterClash.first, m.counterClash.second},
            lv.origin.get(), "Name already in use");
    }
    // Only the gnu format and a listener read the body as written.
    if (NamedWanted()) {
        WrittenBody& w = c.scan.current().written;
        w.lines = &m.body;
        w.owner.reset();
        w.firstLine = m.firstLine;
        w.names.assign(m.params.begin(), m.params.end());
        w.values.assign(args.begin(), args.end());
    }
    TakeCallComment(caller, &c.callComment);
}

}  // namespace vesk
