// One assembly of a main source with the assembler library, and what it
// found: reports, files, symbols, references, statements, tables.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/assembler.h"
#include "words.h"

namespace veskls {

using Text = std::shared_ptr<const std::string>;

// The files an assembly reads: the editor's open buffers in place of the
// disk files of the same name, the disk for the rest. Names are taken as the
// assembler builds them, relative to the workspace root (the working
// directory of a veskasm run); each file is read from the disk once per
// assembly.
class EditorFiles : public vesk::SourceFiles {
public:
    EditorFiles(std::string root, const std::map<std::string, Text>& buffers)
        : root_(std::move(root)), buffers_(buffers) {}
    // The absolute, normalised path of an assembler's file name.
    std::string resolve(const std::string& name) const;
    std::unique_ptr<vesk::SourceReader> open(const std::string& name, int* error) override;
    bool exists(const std::string& name) override;
    bool isDirectory(const std::string& name) override;
    // The text of every file the assembly opened, by path.
    const std::map<std::string, Text>& read() const { return read_; }

private:
    std::string root_;
    const std::map<std::string, Text>& buffers_;
    std::map<std::string, Text> read_;
};

// A place of a run, its file resolved to a path.
struct Where {
    std::string path;
    int line = 0;    // 1-based, as reported
    int column = 0;  // TokPos
};

struct Diagnostic {
    bool error = true;
    std::string message;              // the message as the gnu format names it, then detail lines
    std::string headline;             // the design's message alone, without its line end
    Where where;                      // the file where it stands
    int writtenColumn = 0;            // where.column on the line as written (in a macro body)
    std::string reportedFile;         // the file as the report names it
    // A branch of a conditional not taken: lines where.line to endLine,
    // shown greyed out rather than as a problem.
    bool skipped = false;
    int endLine = 0;
    // A block left open ("Missing #ENDIF"), as the assembly told it: the end
    // directive it lacks (a directive kind; 0 for any other report) and the
    // line (1-based) that is missing before, 0 at the end of the file.
    int lacks = 0;
    int lacksBefore = 0;
};

struct Symbol {
    std::string name;
    bool isDefine = false;
    int value = 0;        // the value in the table (pass 0)
    bool listed = false;  // pass 1 listed it
    int listedValue = 0;  // the value pass 1 listed
    Where at;
    bool isMacro = false;  // a macro: its parameters, separated by ", "
    std::string params;
    int endLine = 0;  // a macro: the line of its #ENDMACRO
};

// References and statements, many per program, name their file by its
// index in Analysis::paths.
struct Reference {
    int file = 0;
    int line = 0;
    int column = 0;
};

struct Statement {
    int address = 0;
    std::uint16_t words[2] = {0, 0};
    unsigned char count = 0;  // words: 1, or 2 for a long call
    WordForm form = WordForm::Instruction;
    int file = 0;
    int line = 0;    // of the first token
    int column = 0;  // right after the first token
    int lastColumn = 0;  // right after the last token
    // A statement of an expansion: the outermost call's file (an index into
    // paths, -1 for none) and line.
    int callFile = -1;
    int callLine = 0;
    // A statement of a macro expansion or a repetition.
    bool expanded() const { return callFile >= 0; }
};

struct Table {
    int base = 0;
    Where at;
};

// The count of a "#REPEAT" line, over every time the assembly read it (a
// body's is read once per expansion).
struct RepeatCount {
    int count = 0;        // the first time's
    bool varies = false;  // another time's differed
};

struct Analysis {
    std::string main;  // path
    std::string optionsFile;  // the options file of the assembly, if it had one
    // The lines (path, 1-based line) that the assembly left out: it ended at
    // an error there and was run again without them. Its words after them
    // are those of a program without them, not exact.
    std::vector<std::pair<std::string, int>> leftOut;
    bool leftOutLine(const std::string& path, int line) const {
        for (const auto& [p, l] : leftOut)
            if (l == line && p == path) return true;
        return false;
    }
    int status = 0;
    bool cancelled = false;  // a newer change stopped the run; nothing in it counts
    std::map<std::string, Text> texts;     // every file read, by path
    std::vector<std::string> files;        // opened, in order, each once
    std::map<std::string, std::string> includedFrom;  // path -> including path
    std::vector<Diagnostic> diagnostics;
    std::vector<Symbol> symbols;
    // Looked up by a std::string or a view of one, without a copy.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>
        symbolIndex;                 // name -> symbols[i]
    std::vector<std::string> paths;  // the files of references and statements
    std::vector<Statement> statements;
    std::vector<Table> tables;
    // The statements of each call's expansion (indexes into statements), by
    // the call's file (an index into paths) and line, for the outermost call.
    std::map<std::pair<int, int>, std::vector<std::size_t>> expansions;
    // The counts of the "#REPEAT" lines, by file (an index into paths) and line.
    std::map<std::pair<int, int>, RepeatCount> repeats;
    // The global labels that open the scopes of local labels, as the
    // assembly met them in a file: by file (an index into paths), the line
    // (1-based) of each and its name.
    std::map<int, std::map<int, std::string>> scopes;
    // The blocks of the directives that nest as the assembly read them, by
    // path, each once, in the order of their first lines. The lines it did
    // not read (a branch not taken, a body never expanded, the lines after
    // a fatal error) have none.
    std::map<std::string, std::vector<vesk::Block>> blocks;
    // Where the last run ended at an error before it had read all of its
    // input (the path and line; an empty path where it read to the end):
    // the assembly knows nothing of the lines after it.
    Where stopped;
    // The references of each name.
    std::unordered_map<std::string, std::vector<Reference>, NameHash, std::equal_to<>> references;
    // The statements in the order of their file and line.
    std::vector<std::uint32_t> statementOrder;

    Where where(const Reference& r) const { return {paths[static_cast<std::size_t>(r.file)], r.line, r.column}; }
    // The statements whose first token stands on a line (1-based), in order.
    // `continued`: where none starts there, the last one that starts before
    // (a statement may go on over several lines).
    std::vector<const Statement*> statementsOn(const std::string& path, int line, bool continued = false) const;

    bool includes(const std::string& path) const { return texts.count(path) != 0; }
    const Symbol* symbol(const std::string& name) const {
        auto it = symbolIndex.find(name);
        return it == symbolIndex.end() ? nullptr : &symbols[it->second];
    }
};

// The command line of a main source's assembly: argv[0], the extra options,
// the source as veskasm takes it (relative to the root where it lies below
// it, without ".asm").
std::vector<std::string> CommandLine(const std::string& root, const std::string& mainPath,
                                     const std::vector<std::string>& extraArguments);

// Assembles a main source (a path) and collects what the run found. With
// `stop`, asked before every statement, the run ends as soon as it says
// true (a newer change of the sources came in): the analysis is marked
// cancelled and holds nothing else. A run that
// ends at an error on a line is followed by one without that line (at most
// a few, within a fixed time), so that the errors after it are found too
// and the rest of the program has its names and words; the findings are
// those of the last run, with the diagnostics of all.
Analysis Analyse(const std::string& root, const std::string& mainPath,
                 const std::map<std::string, Text>& buffers,
                 const std::vector<std::string>& extraArguments,
                 const std::function<bool()>& stop = {});

// Whether the assembler takes `name` as a label name: a source that jumps to
// it and defines it assembles without a report and records it. A name with
// a carriage return is none: the client would end a line there.
bool IsValidName(const std::string& name);

}  // namespace veskls
