// The scanner's state: the input levels (the main file and the include
// files suspended above it), the start condition and the last token's value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/location.h"
#include "core/sources.h"

// Bytes of an input buffer kept after the last byte read: a NUL, then room
// for an eight-byte read at any byte up to the NUL.
constexpr std::size_t kInputSlack = 16;

// One open source file, read in large blocks.
struct Input {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::unique_ptr<vesk::SourceReader> reader;  // null: not open
    std::vector<char> buf;
    std::size_t pos = 0;         // next unread byte
    std::size_t end = 0;         // end of the bytes read so far; buf[end] is a NUL
    std::size_t lastNl = kNone;  // the last newline read, if at or after pos
    bool eof = false;            // the file has no more bytes
    bool atLineStart = true;     // nothing read yet, or the last byte consumed was a newline
};

// One include level. Each keeps its own file name, line count, line copy and
// column, so that every report names the file and line of the text it shows.
struct Level {
    Input in;
    std::string currentfilename;
    // Two line copies: LineBuf is lines[cur]. A new line goes into the other
    // copy when a token was returned from the current one, so the line of the
    // last token stays intact while the parser reads one token ahead.
    std::array<LineCopy, 2> lines;
    // LineNo and TokPos are not neighbours: the scanner stores TokPos alone
    // just before a token's location is read, and one wide load of both
    // would have to wait for that store to reach the cache.
    int LineNo = 0;
    int cur = 0;
    int TokPos = 0;
    bool curUsed = false;

    int fileId = 0;  // the file's number in the pass (vesk::Place::fileId)

    // ---- what the directive stage (asm/stage/) keeps per input
    // The scope of local labels: the last global label of this file or
    // expansion (an expansion starts with a name no source can write).
    std::string scope;
    // The conditionals open in this input, innermost last: where each was
    // opened (for "Missing #ENDIF"), whether a branch was taken, and
    // whether its #ELSE was met.
    struct OpenConditional {
        std::string line;
        int lineNo = 0;
        int tokPos = 0;
        bool taken = false;
        bool elseSeen = false;
    };
    std::vector<OpenConditional> conds;
    // An expansion: where it came from (null in a file).
    bool expansion = false;
    OriginRef origin;
    WrittenBody written;

    Level() {
        lines[0].file = lines[1].file = &currentfilename;
        lines[0].fileId = lines[1].fileId = &fileId;
        lines[0].origin = lines[1].origin = &origin;
        lines[0].written = lines[1].written = &written;
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    std::string_view LineBuf() const { return lines[cur].text(); }
    // Before the input buffer's bytes change: both copies keep their text.
    void keepLines() {
        lines[0].keep();
        lines[1].keep();
    }
};

// STMTHEAD: where a statement begins while macros are defined (a call may
// stand there).
enum class Cond { LINESTART, LINEHEAD, STATEMENT, WORDARG, ENDLINE, INCNAME, DEFNAME, STMTHEAD };

constexpr int kMaxIncludeDepth = 10;  // suspended inputs

struct ScanState {
    // levels[0] is the main file; levels[include_stack_ptr] the current input.
    std::array<Level, kMaxIncludeDepth + 1> levels;
    int include_stack_ptr = 0;
    int InitFlag = 0;
    Cond cond = Cond::LINESTART;

    // yylval: the value of the token just returned. A text is a view into
    // the input buffer, valid until the next call of yylex: the parser uses
    // it, or copies it, before it reads on.
    int ival = 0;
    std::string_view text;
    // yylloc: where the token just returned ended.
    Loc loc;
    // The length of the last token of a statement line (the columns it
    // spans): where the first token of a statement starts, for a listener.
    int tokLen = 0;
    // The number the next include opened in this pass gets.
    int nextFileId = 1;

    // Macro expansions and repetitions read as inputs of their own, above
    // the files (no file is included from inside one), innermost last.
    std::vector<Level*> expansions;
    // Set by the directive stage while some macro is defined: statement
    // lines begin in STMTHEAD, where isMacroName decides.
    bool macroCalls = false;
    bool (*isMacroName)(std::string_view name) = nullptr;
    // A quick refusal before isMacroName: the first bytes and the lengths
    // (63 for any longer) of the macros' names, as sets of bits.
    std::uint64_t macroFirst[4] = {};
    std::uint64_t macroLengths = 0;
    bool mayStartMacro(char first) const {
        const unsigned char c = static_cast<unsigned char>(first);
        return (macroFirst[c >> 6] >> (c & 63)) & 1;
    }
    bool mayBeMacro(const char* p, std::size_t len) const {
        const unsigned char c = static_cast<unsigned char>(*p);
        return ((macroFirst[c >> 6] >> (c & 63)) & 1) &&
               ((macroLengths >> (len < 63 ? len : 63)) & 1);
    }
    // Told when the current input ends, before anything else: true when it
    // was an expansion, which the stage then ended (scanning goes on in the
    // input that is current now).
    bool (*inputEnded)() = nullptr;
    // Where a place of an expanded line stands in the body's line as
    // written (its parameters not yet replaced): that line and the TokPos
    // on it; false where the place is in no expansion.
    bool (*writtenPlace)(const Loc& at, std::string_view* line, int* tokPos) = nullptr;
    // Expansions that ended since the last statement: the parser may still
    // hold locations in them, so they are reused only after it.
    std::vector<Level*> retired;

    // The current input: set with enter() whenever include_stack_ptr changes.
    Level* level = &levels[0];
    void enter(int ptr) {
        include_stack_ptr = ptr;
        level = &levels[static_cast<std::size_t>(ptr < 0 ? 0 : ptr)];
    }
    // The innermost expansion, else the current file.
    void enterTop() {
        level =
            expansions.empty()
                ? &levels[static_cast<std::size_t>(include_stack_ptr < 0 ? 0 : include_stack_ptr)]
                : expansions.back();
    }
    Level& current() { return *level; }
};
