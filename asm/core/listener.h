// What a run reports and finds, told to whoever listens (a language server,
// a source-map writer, a test).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The status of a run that the caller's `Options::stop` ended.
constexpr int kStopped = 3;

// Where a report or a name stands: a file as the assembler opened it, a line
// (1-based) and a column (TokPos: 1-based, a tab counting five).
struct Place {
    std::string file;
    int line = 0;
    int column = 0;
    // Which file of the run, in the order the pass opened them: 0 for the
    // main source, then 1, 2, ... for each include opened (a file included
    // twice has two numbers); -1 where there is no file (a -D definition).
    int fileId = -1;
};

// What a statement's words are, by the form of the statement: instructions,
// a data word (".WORD"), a Huffman table node (JUMPNODE, ENDNODE), or the
// fill words of "#SET ADDRESS".
enum class StatementKind { Code, Data, Node, Fill };

// Where a statement that wrote words stands, and what its words are.
struct Extent {
    int address = 0;  // of its first word
    int words = 0;    // the fill words of "#SET ADDRESS" included
    StatementKind kind = StatementKind::Code;
    int fileId = -1;  // as Place::fileId
    int line = 0;     // where its first token starts: line and column of its first character
    int column = 0;
    int endLine = 0;  // where its last token ends: line and column of its last character
    int endColumn = 0;
    // Its listing text without the address prefix and the comment (empty where
    // no listener needs it: Listener::kStatementText).
    std::string_view text;
};

// What a statement is, beyond the bits of its words: a data word or a table
// node may hold any instruction's bits, and a move is written as an AND of
// its source with itself.
enum class StatementForm { Instruction, Move, Data, JumpNode, EndNode };

// A block of the directives that nest, as written in its file: a
// conditional (#IF, #IFDEF or #IFNDEF to its #ENDIF), a macro's body
// (#MACRO to #ENDMACRO) or a repetition's (#REPEAT to #ENDREPEAT). A block
// inside a body stands where the body is written, whichever expansion read it.
struct Block {
    int opener = 0;     // the directive kind of its first line (asm/scanner/directives.h)
    int fileId = -1;    // as Place::fileId
    int firstLine = 0;  // the line of its opening directive
    int lastLine = 0;   // the line of its end directive
    // A conditional's further branches: the lines of its #ELIF and #ELSE, in order.
    std::vector<int> branches;
};

struct Report {
    enum class Kind { Error, Warning } kind = Kind::Error;
    std::string message;               // "parse error", "Could not find label", ...
    // Where the message can name more than its text ("Could not find label
    // 'frme'; did you mean 'frame'?"): that, as the gnu format prints it.
    std::string named;
    std::vector<std::string> details;  // lines printed before it, without their newlines
    Place place;                       // as the report shows it
    // The column (TokPos) of the place on its line as written: inside an
    // expansion the line shown has its arguments in place; else place.column.
    int writtenColumn = 0;
    std::string lineText;              // the report's copy of the source line
    // Inside a macro expansion or a repetition: the calls that led to the
    // place, outermost first (each right after the macro's name).
    std::vector<Place> expansion;
    std::string text;                  // the whole report exactly as printed
};

// Told what a run does, in order. Every callback has a default that does
// nothing. The run's final facts come in pass 1 only (pass 0's values are
// not final); `pass` says which pass it is.
class Listener {
public:
    virtual ~Listener() = default;
    // What a listener hears beyond the calls themselves, asked once per run:
    // the words and listing line of statement() (kStatementWords), the place
    // of reference() (kReferencePlaces), the text of statementExtent()
    // (kStatementText), reference() at all (kReferences). What no listener
    // needs is not gathered: statement() or reference() is not called,
    // reference() gets an empty place, the text is empty.
    // kListing: statement()'s listing line; a run that writes no files
    // formats no listing for a listener that needs neither it nor the text.
    // kBlocks: block() and unclosed() at all.
    static constexpr unsigned kStatementWords = 1, kReferencePlaces = 2, kStatementText = 4,
                              kReferences = 8, kListing = 16, kBlocks = 32;
    virtual unsigned needs() const {
        return kStatementWords | kReferencePlaces | kStatementText | kReferences | kListing |
               kBlocks;
    }
    // The same for one pass (asked at its start): a listener that uses
    // only one pass's references need not hear the other's.
    virtual unsigned needsInPass(int pass) const {
        (void)pass;
        return needs();
    }
    // Every error and warning (and the one-line messages of start-up and
    // change-over, with an empty place), before it is printed.
    virtual void report(const Report& r) { (void)r; }
    // A source file opened: its name as opened, the including file and the
    // line of the "#INCLUDE" (empty and 0 for the main source).
    virtual void file(int pass, const std::string& name, const Place& includedAt) {
        (void)pass, (void)name, (void)includedAt;
    }
    // An "#INCLUDE" whose file could not be opened, told before its report:
    // the file's name as the report names it, and the directive's place in
    // the including file.
    virtual void includeFailed(int pass, const std::string& name, const Place& at) {
        (void)pass, (void)name, (void)at;
    }
    // A global label defined in a file (not in an expansion): the scope of
    // the local labels after it in that file, until the next one. `at` is
    // where its name ends.
    virtual void scope(int pass, std::string_view name, const Place& at) {
        (void)pass, (void)name, (void)at;
    }
    // A label or define recorded (pass 0) or listed (pass 1), where its name
    // ends.
    virtual void symbol(int pass, std::string_view name, bool isDefine, int value, const Place& at) {
        (void)pass, (void)name, (void)isDefine, (void)value, (void)at;
    }
    // A name read in an expression or an operand.
    virtual void reference(int pass, std::string_view name, const Place& at) {
        (void)pass, (void)name, (void)at;
    }
    // A statement that wrote words (pass 1): its first address, its words
    // (the long call's second one included; the fill words of "#SET ADDRESS"
    // are not statements' words), the place right after its first token,
    // the column after its last token, its listing text, its form.
    virtual void statement(int pass, int address, const std::vector<unsigned>& words,
                           const Place& first, int lastColumn, std::string_view listing,
                           StatementForm form) {
        (void)pass, (void)address, (void)words, (void)first, (void)lastColumn, (void)listing,
            (void)form;
    }
    // The same statement's extent and kind, told right after statement(), and
    // also for a "#SET ADDRESS" that wrote fill words.
    virtual void statementExtent(int pass, const Extent& extent) { (void)pass, (void)extent; }
    // A "#HUFFTABLE": the new table base.
    virtual void hufftable(int pass, int base, const Place& at) { (void)pass, (void)base, (void)at; }
    // A branch of a conditional not taken, in a file (not in an expansion):
    // the file's number and its first and last skipped line.
    virtual void skipped(int pass, int fileId, int firstLine, int lastLine) {
        (void)pass, (void)fileId, (void)firstLine, (void)lastLine;
    }
    // A block closed, once for its place in a pass (each expansion of a
    // body reads its blocks again; the first tells them). What the run does
    // not read it does not tell: the lines of a branch not taken, a body
    // never expanded, the lines after a fatal error.
    virtual void block(int pass, const Block& b) { (void)pass, (void)b; }
    // A block left open where its file or body ends, told before its report
    // ("Missing #ENDIF", ...): the end directive it lacks (a directive kind),
    // and in b.lastLine the line that directive is missing before: the end
    // directive of the body it stands in, 0 at the end of its file.
    virtual void unclosed(int pass, const Block& b, int lacks) {
        (void)pass, (void)b, (void)lacks;
    }
    // A macro defined: its name, its parameters, where its name ends on the
    // #MACRO line, and the line of its #ENDMACRO.
    virtual void macro(int pass, std::string_view name, const std::vector<std::string>& params,
                       const Place& at, int endLine) {
        (void)pass, (void)name, (void)params, (void)at, (void)endLine;
    }
    // A "#REPEAT" read (in a file, or in a body being expanded): its count,
    // and the place of its line (the column after the directive word).
    virtual void repetition(int pass, int count, const Place& at) {
        (void)pass, (void)count, (void)at;
    }
    // A statement of a macro expansion or a repetition, told after its
    // extent (which names its place in the body): the calls that led to it,
    // outermost first, each with the macro's name (or "#REPEAT") and the
    // place right after it.
    virtual void expansion(int pass, int address, const std::vector<std::string_view>& names,
                           const std::vector<Place>& calls) {
        (void)pass, (void)address, (void)names, (void)calls;
    }
    // A pass read its input to the end: the address reached (in pass 1 the
    // number of words of the image).
    virtual void passEnd(int pass, int address) { (void)pass, (void)address; }
};

}  // namespace vesk
