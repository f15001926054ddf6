// The files a run writes besides the listing and the image, each only after
// a run that ends with status 0, whole or not at all: the source map
// (--map) and the dependency file (--MD).
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/listener.h"

namespace vesk {

namespace util {
class AtomicFile;
}

// Hears pass 1 and writes what it heard as a source map (docs/formats.md):
// the files, the symbols with their references, the statements (spooled to
// an unnamed temporary file as they come, so memory stays bounded), the
// "#HUFFTABLE" bases.
class MapWriter : public Listener {
public:
    MapWriter() = default;
    MapWriter(const MapWriter&) = delete;
    MapWriter& operator=(const MapWriter&) = delete;
    ~MapWriter() override;

    void file(int pass, const std::string& name, const Place& includedAt) override;
    void symbol(int pass, std::string_view name, bool isDefine, int value, const Place& at) override;
    void reference(int pass, std::string_view name, const Place& at) override;
    void statementExtent(int pass, int address, int wordCount, const Place& start, const Place& end,
                         std::string_view text) override;
    void hufftable(int pass, int base, const Place& at) override;

    // Writes the map to path (a temporary file renamed into place). False
    // when that failed; the file is then as it was.
    bool write(const std::string& path);
    // Writes the map into an output opened before; false when that failed.
    // The caller commits it.
    bool write(util::AtomicFile& out);

private:
    struct FileRec {
        std::string name;
        int parent, line;
    };
    struct SymbolRec {
        std::string name;
        bool isDefine;
        int value, file, line, column;
    };
    struct TableRec {
        int base, file, line;
    };
    bool spool();  // the statement lines buffered so far, to the spool file
    bool copySpool(util::AtomicFile& out);

    std::vector<FileRec> files_;
    std::vector<SymbolRec> symbols_;
    // Names to their references, looked up by a view of the name.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, long long, NameHash, std::equal_to<>> refs_;
    std::vector<TableRec> tables_;
    std::string stmts_;            // statement lines not yet spooled
    std::FILE* spool_ = nullptr;   // null: all of them are in stmts_
    bool spoolFailed_ = false;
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
    void symbol(int pass, std::string_view name, bool isDefine, int value, const Place& at) override;
    void reference(int pass, std::string_view name, const Place& at) override;
    void statement(int pass, int address, const std::vector<unsigned>& words, const Place& first,
                   int lastColumn, std::string_view listing, StatementForm form) override;
    void statementExtent(int pass, int address, int wordCount, const Place& start, const Place& end,
                         std::string_view text) override;
    void hufftable(int pass, int base, const Place& at) override;
    void passEnd(int pass, int address) override;

private:
    Listener& a_;
    Listener& b_;
};

}  // namespace vesk
