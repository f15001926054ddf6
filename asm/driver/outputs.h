// The files a run writes besides the listing and the image, each only after
// a run that ends with status 0, whole or not at all: the source map
// (--map) and the dependency file (--MD).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/labeltable.h"
#include "core/listener.h"
#include "map/writer.h"

namespace vesk {

namespace util {
class AtomicFile;
}

// Hears pass 1 and writes what it heard as a source map, through the map's
// writer (lib/map/writer.h, which decides every byte), each record once, as
// it comes: the header and the directory the run works in, then the files,
// statements and "#HUFFTABLE" bases in the order of the pass, and at the end
// the symbols with their references (known only then). Memory holds a block
// of records and the symbols, whatever the program's size.
class MapWriter : public Listener {
public:
    // directory: where the run works, the base of the files' names.
    explicit MapWriter(std::string directory);
    MapWriter(const MapWriter&) = delete;
    MapWriter& operator=(const MapWriter&) = delete;

    void file(int pass, const std::string& name, const Place& includedAt) override;
    void symbol(int pass, std::string_view name, bool isDefine, int value,
                const Place& at) override;
    void statementExtent(int pass, const Extent& extent) override;
    void hufftable(int pass, int base, const Place& at) override;
    void skipped(int pass, int fileId, int firstLine, int lastLine) override;
    void macro(int pass, std::string_view name, const std::vector<std::string>& params,
               const Place& at, int endLine) override;
    void expansion(int pass, int address, const std::vector<std::string_view>& names,
                   const std::vector<Place>& calls) override;
    unsigned needs() const override { return 0; }

    // Where the records go from pass 1 on: out, opened before pass 1, or
    // nowhere (null: a run that writes no files). Writes the header.
    void start(util::AtomicFile* out);
    // The records of the end, the symbols with how often the second pass
    // read each (as the label table counted them), then whatever is still
    // buffered; false when a write failed (also an earlier one). The caller
    // commits out.
    bool write(util::AtomicFile& out, const LabelTable& labels);

private:
    struct SymbolRec {
        std::string name;
        bool isDefine;
        int value, file, line, column;
    };

    std::string directory_;
    util::AtomicFile* out_ = nullptr;
    bool failed_ = false;
    map::Writer writer_;
    std::vector<map::Writer::Call> calls_;  // an expansion's, being handed on
    std::vector<SymbolRec> symbols_;
};

// A file name spelled for a rule of a dependency file so that GNU make and
// ninja both read it back: blanks, "#" and ":" behind a backslash (and the
// backslashes before a blank doubled, and one added), "$" doubled, and in a
// target "%" behind a backslash, which make would take for a pattern. A name
// that no spelling gives to both has no spelling; *why then says what in it
// cannot be written ("';'", "a backslash before '#'").
std::optional<std::string> DependencyName(std::string_view name, bool target, std::string* why);

// Writes a dependency file in the syntax make and ninja (deps = gcc) read:
// the targets depend on every prerequisite, and each prerequisite after the
// first gets an empty rule of its own. False when writing failed, or a name
// has no spelling (DependencyName); the file is then as it was.
bool WriteDependencies(const std::string& path, const std::vector<std::string>& targets,
                       const std::vector<std::string>& prerequisites);
// The same into an output opened before, which the caller commits.
bool WriteDependencies(util::AtomicFile& out, const std::vector<std::string>& targets,
                       const std::vector<std::string>& prerequisites);

// Tells two listeners everything, the first one first.
class TeeListener : public Listener {
public:
    TeeListener(Listener& a, Listener& b) : a_(a), b_(b) {}
    void report(const Report& r) override;
    void file(int pass, const std::string& name, const Place& includedAt) override;
    void includeFailed(int pass, const std::string& name, const Place& at) override;
    void scope(int pass, std::string_view name, const Place& at) override;
    void symbol(int pass, std::string_view name, bool isDefine, int value,
                const Place& at) override;
    void reference(int pass, std::string_view name, const Place& at) override;
    void statement(int pass, int address, const std::vector<unsigned>& words, const Place& first,
                   int lastColumn, std::string_view listing, StatementForm form) override;
    void statementExtent(int pass, const Extent& extent) override;
    void hufftable(int pass, int base, const Place& at) override;
    void skipped(int pass, int fileId, int firstLine, int lastLine) override;
    void block(int pass, const Block& b) override;
    void unclosed(int pass, const Block& b, int lacks) override;
    void repetition(int pass, int count, const Place& at) override;
    void macro(int pass, std::string_view name, const std::vector<std::string>& params,
               const Place& at, int endLine) override;
    void expansion(int pass, int address, const std::vector<std::string_view>& names,
                   const std::vector<Place>& calls) override;
    void passEnd(int pass, int address) override;
    unsigned needs() const override { return a_.needs() | b_.needs(); }
    unsigned needsInPass(int pass) const override {
        return a_.needsInPass(pass) | b_.needsInPass(pass);
    }

private:
    Listener& a_;
    Listener& b_;
};

}  // namespace vesk
