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

namespace vesk {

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

    // An expansion: where it came from (null in a file).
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

class ScanClient;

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
    // The directive stage of the run, which the scanner asks about macro
    // calls and tells of each input's end (asm/scanner/client.h); it keeps
    // its own state, per input too. Null until the stage starts a pass.
    std::shared_ptr<ScanClient> client;
    // Where a place of an expanded line stands in the body's line as
    // written (its parameters not yet replaced): that line and the TokPos
    // on it; false where the place is in no expansion.
    bool (*writtenPlace)(const TextPlace& at, std::string_view* line, int* tokPos) = nullptr;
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

}  // namespace vesk
