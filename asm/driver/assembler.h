// The assembler as a library: one call runs a whole assembly (start-up,
// pass 0, change-over, pass 1) and returns the exit status. A fatal error
// unwinds once, back to this call; nothing else leaves the run early.
//
// Everything a caller may plug in is here: where source text comes from,
// who hears the reports and what the assembly found, and whether the two
// output files are written. The defaults behave exactly as the veskasm
// program: sources from the disk, reports on standard error, both files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// ---- where source text comes from

// One opened source file, read from the start in blocks.
class SourceReader {
public:
    virtual ~SourceReader() = default;
    // Reads up to n bytes into buf; returns the count, 0 at the end, or -1
    // with errno set on a read error.
    virtual ssize_t read(char* buf, std::size_t n) = 0;
    // The file's identity on disk (device and inode), if it has one: an
    // output that is the same file is refused.
    virtual bool identity(dev_t* dev, ino_t* ino) const {
        (void)dev;
        (void)ino;
        return false;
    }
};

// Opens source files by name (the main source and every include). A name is
// used exactly as the assembler built it ("prog.asm", "sub/inc.asm").
class SourceFiles {
public:
    virtual ~SourceFiles() = default;
    // The file opened, or null with *error set to an errno value (ENOENT
    // where it does not exist, EISDIR, ...; the disk's own reason).
    virtual std::unique_ptr<SourceReader> open(const std::string& name, int* error) = 0;
    // Whether a file of this name could be opened (for include searching);
    // the disk default asks the file system.
    virtual bool exists(const std::string& name) = 0;
};

// The disk: what veskasm reads. Refuses what is not a regular file (a
// source is read twice), without blocking on a FIFO.
SourceFiles& DiskFiles();

// Texts given by name (an editor's unsaved buffers) in front of another
// source of files, the disk by default.
class OverlayFiles : public SourceFiles {
public:
    explicit OverlayFiles(SourceFiles& below = DiskFiles()) : below_(below) {}
    void set(const std::string& name, std::string text);
    void erase(const std::string& name);
    std::unique_ptr<SourceReader> open(const std::string& name, int* error) override;
    bool exists(const std::string& name) override;

private:
    struct Text;
    SourceFiles& below_;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> texts_;
};

// ---- what the run reports and finds

// Where a report or a name stands: a file as the assembler opened it, a line
// (1-based) and a column (TokPos: 1-based, a tab counting five).
struct Place {
    std::string file;
    int line = 0;
    int column = 0;
};

struct Report {
    enum class Kind { Error, Warning } kind = Kind::Error;
    std::string message;             // "parse error", "Could not find label", ...
    std::vector<std::string> details;  // lines printed before it, without their newlines
    Place place;                     // as the report shows it
    std::string lineText;            // the report's copy of the source line
    std::string text;                // the whole report exactly as printed
};

// Told what a run does, in order. Every callback has a default that does
// nothing. The run's final facts come in pass 1 only (pass 0's values are
// not final); `pass` says which pass it is.
class Listener {
public:
    virtual ~Listener() = default;
    // Every error and warning (and the one-line messages of start-up and
    // change-over, with an empty place), before it is printed.
    virtual void report(const Report& r) { (void)r; }
    // A source file opened: its name as opened, the including file and the
    // line of the "#INCLUDE" (empty and 0 for the main source).
    virtual void file(int pass, const std::string& name, const Place& includedAt) {
        (void)pass, (void)name, (void)includedAt;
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
    // A statement that wrote words: its first address, its words (the long
    // call's second one included), where it starts and ends, its listing text.
    virtual void statement(int pass, int address, const std::vector<unsigned>& words,
                           const Place& first, int lastColumn, std::string_view listing) {
        (void)pass, (void)address, (void)words, (void)first, (void)lastColumn, (void)listing;
    }
    // A "#HUFFTABLE": the new table base.
    virtual void hufftable(int pass, int base, const Place& at) { (void)pass, (void)base, (void)at; }
};

struct Options {
    SourceFiles* files = nullptr;   // null: the disk
    Listener* listener = nullptr;   // null: nobody
    bool printReports = true;       // reports on standard error, as veskasm prints them
    bool writeOutputs = true;       // false: the listing and the image are not created
};

// Runs one assembly with a command line as veskasm takes it (argv[0] is the
// program's name). Returns the exit status: 0, 1 for a reported failure, 2
// for a read error or exhausted memory in the scanner. Each call starts
// from a clean context; the run leaves no state behind.
int Assemble(int argc, char** argv, const Options& options = Options{});

}  // namespace vesk
