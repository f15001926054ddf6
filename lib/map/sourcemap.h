// The source map that `veskasm --map FILE` writes: which source file and line
// every statement and name of a program comes from. The format is described
// in docs/formats.md ("The source map"); this is its one reader, shared by
// the programs that attribute addresses to source lines (writer.h is its one
// writer). It reads the version of format.h and the ones before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "map/format.h"

namespace vesk::map {

struct File {
    int id = 0;
    std::string name;  // as the assembler opened it
    int parent = -1;   // the including file's id, -1 for the main source
    int line = 0;      // the #INCLUDE's line in the parent, 0 for the main source
};

struct Symbol {
    enum class Kind { Label, Define };
    std::string name;
    Kind kind = Kind::Label;
    std::int32_t value = 0;
    int file = 0;    // -1 (line and column 0): a define of the command line
    int line = 0;
    int column = 0;
    std::int64_t refs = 0;
};

struct Statement {
    // What its words are, by the statement's form: instructions, a data word
    // (.WORD), a Huffman table node, the fill words of #SET ADDRESS.
    // Unknown: a map of version 1, which does not say.
    enum class Kind { Unknown, Code, Data, Node, Fill };
    std::uint32_t address = 0;  // of its first word
    std::uint32_t words = 1;
    Kind kind = Kind::Unknown;
    int file = 0;
    int line = 0;  // where its first token starts
    int column = 0;
    int endLine = 0;  // where its last token ends
    int endColumn = 0;
    std::string text;  // its listing text: only in a map of version 1
    // A statement of a macro expansion or a repetition (its place above is
    // in the body): the calls that led to it, outermost first.
    struct Call {
        int file = 0;
        int line = 0;
        bool repeat = false;  // a #REPEAT, not a macro's call
    };
    std::vector<Call> calls;
};

struct Table {
    std::uint32_t base = 0;
    int file = 0;
    int line = 0;
};

// A branch of a conditional that was not taken: lines first to last of a
// file (the directive lines themselves not among them).
struct Skip {
    int file = 0;
    int first = 0;
    int last = 0;
};

// A #MACRO definition: where its name ends, the line of its #ENDMACRO.
struct Macro {
    std::string name;
    int file = 0;
    int line = 0;
    int column = 0;
    int endLine = 0;
    std::vector<std::string> params;
};

struct SourceMap {
    int version = kVersion;
    // The directory the assembler ran in, the base of the files' relative
    // names; empty when the map does not say (version 1) or could not name it.
    std::string directory;
    std::vector<File> files;  // files[i].id == i
    std::vector<Symbol> symbols;
    std::vector<Statement> statements;  // ascending, not overlapping
    std::vector<Table> tables;
    std::vector<Skip> skips;    // in the order the assembler met them
    std::vector<Macro> macros;  // in the order they are defined

    // The statement one of whose words is at address, or nullptr.
    const Statement* statementAt(std::uint32_t address) const;
    // The label or define of that name, or nullptr.
    const Symbol* symbol(std::string_view name) const;

    std::unordered_map<std::string, std::size_t> symbolIndex;  // name -> symbols[i]
};

// The tab-separated fields of one line: the first kMax of them, and how many
// there are.
struct RecordFields {
    static constexpr std::size_t kMax = 9;  // the most a known record has
    std::string_view field[kMax];
    std::size_t count = 0;
    std::size_t size() const { return count; }
    std::string_view operator[](std::size_t i) const { return field[i]; }
};

// Reads a map record by record, of this version or an earlier one. Every
// check names the map and the line: "NAME:LINE: what is wrong". Records of a
// kind this reader does not know are skipped (later minor additions); a
// header of another major version is refused.
class Parser {
public:
    explicit Parser(std::string name) : name_(std::move(name)) {}

    // The next line, without its line feed. False on the first fault; error()
    // then says what it is.
    bool line(std::string_view record);
    // The input ended; complete says whether it ended with a line feed.
    bool finish(bool complete);
    // Early refusal: false as soon as the bytes seen so far cannot begin a
    // map's first line (used on streams, so that an endless file of another
    // kind is refused without reading it whole).
    bool plausibleStart(std::string_view firstBytes);

    const std::string& error() const { return error_; }
    SourceMap& map() { return map_; }

private:
    bool fail(const std::string& what);
    bool header(const RecordFields& fields);
    bool file(const RecordFields& fields);
    bool symbol(const RecordFields& fields);
    bool statement(const RecordFields& fields);
    bool lineStatement(const RecordFields& fields);
    bool statementAddress(const RecordFields& fields);
    bool statementFile(const RecordFields& fields);
    bool addStatement(Statement s, std::int64_t address);
    bool expansion(std::string_view record);
    bool table(const RecordFields& fields);
    bool directory(const RecordFields& fields);
    bool skip(const RecordFields& fields);
    bool macro(const RecordFields& fields);
    bool fileRef(std::string_view field, int& out);

    std::string name_;
    std::string error_;
    SourceMap map_;
    long lineNo_ = 0;
    int group_ = 0;  // version 1: of the last known record: 1 file, 2 symbol, 3 stmt, 4 table
    bool haveDirectory_ = false;
    std::uint64_t nextFree_ = 0;  // first address after the last statement
    // Version 3: where the next statement stands, in which file, and the
    // line the last one started on.
    std::uint64_t next_ = 0;
    int file_ = 0;
    int lastLine_ = 0;
};

// Parses a whole map held in memory (name is used in the messages). The
// fuzz-friendly entry: no files, no global state.
bool Parse(std::string_view bytes, const std::string& name, SourceMap& map, std::string& error);

// Reads and parses the map open on fd (a file or a stream).
bool Read(int fd, const std::string& name, SourceMap& map, std::string& error);

}  // namespace vesk::map
