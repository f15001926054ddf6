// The assembler context: all state of one assembler run, in one place.
//
// The driver owns Pass and the output streams; the scanner owns the input
// levels and the location fields; the statement layer owns Address, symline,
// tag and HuffmanBaseAdr; the label table owns labeltable and no.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "driver/outstream.h"
#include "parser/labels.h"
#include "scanner/state.h"

// A chunk of the main file assembled ahead of its turn by a worker thread.
// Nothing it finds may be reported or entered before everything ahead of it
// is, so it keeps what the main thread must check and apply in order: in
// pass 0 the symbols (a label's value counted from the chunk's first
// address while no "#SET ADDRESS" fixed it) and the moves of the address
// that could not yet be checked. Any report abandons the chunk.
struct Ahead {
    struct Symbol {
        std::string name;
        int value;
        bool relative;  // value counts from the chunk's first address
    };
    struct AddressMove {
        int to;
        int from;  // counts from the chunk's first address
    };
    // Beyond these, a chunk is left to the main thread.
    static constexpr std::size_t kMaxSymbols = 1024;
    static constexpr std::size_t kMaxMoves = 4096;

    const std::atomic<bool>* cancelled = nullptr;  // the run has ended: stop
    std::vector<Symbol> symbols;
    std::vector<AddressMove> moves;
    bool addressRelative = false;  // Address counts from the chunk's first address
    enum class Huff { Inherited, Relative, Absolute } huff = Huff::Inherited;

    void clear() {
        symbols.clear();
        moves.clear();
        addressRelative = false;
        huff = Huff::Inherited;
    }
};

// Thrown inside a worker where a report or the end of the run would be:
// the chunk is left to the main thread, which runs it in turn.
struct ChunkAbandoned {};

struct AsmContext {
    // ---- driver
    int Pass = 0;
    OutStream symout;  // the listing (discarding in pass 0)
    OutStream binout;  // the image (discarding in pass 0)

    // ---- scanner: input levels, locations, the value of the last token
    ScanState scan;

    // ---- statements and listing
    int Address = 0;         // word address of the next word
    std::string symline;     // the listing line under construction
    std::string tag;         // last label or define referenced in the statement
    int HuffmanBaseAdr = 0;  // address of the last #HUFFTABLE
    int hufftables = 0;      // "#HUFFTABLE" statements run
    char reg1[10] = {}, reg2[10] = {}, reg3[10] = {}, regstring[10] = {};

    // ---- symbols
    LabelTable labeltable;

    // Where the action being run reports: right after the last token of its
    // rule. Set by the parser before every action.
    Loc actionLoc;

    // ---- set while a worker assembles a chunk ahead of its turn
    Ahead* ahead = nullptr;
};

// The context of the calling thread: the main thread's run, or the chunk a
// worker thread is assembling ahead.
extern constinit thread_local AsmContext* tContext;
inline AsmContext& ctx() { return *tContext; }

// The main thread's context (every thread's until it sets its own).
extern AsmContext gMainContext;
