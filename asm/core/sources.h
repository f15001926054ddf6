// Where source text comes from: every source file of a run, the main file
// and each include, is opened by name through a SourceFiles.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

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
    // Whether it is a device (/dev/zero, a disk): a file of options, which
    // is read whole, must not be one.
    virtual bool isDevice() const { return false; }
};

// The error of a name that exists but cannot be read from its start again
// (a FIFO, a pipe, a socket, a terminal): each pass reads its sources from
// the start. Never an errno value.
constexpr int kNotRegularFile = -1;

// Opens source files by name (the main source and every include). A name is
// used exactly as the assembler built it ("prog.asm", "sub/inc.asm").
class SourceFiles {
public:
    virtual ~SourceFiles() = default;
    // The file opened, or null with *error set to an errno value (ENOENT
    // where it does not exist, EACCES, ...; the disk's own reason), or to
    // kNotRegularFile.
    virtual std::unique_ptr<SourceReader> open(const std::string& name, int* error) = 0;
    // Whether a file of this name could be opened (for include searching);
    // the disk default asks the file system.
    virtual bool exists(const std::string& name) = 0;
    // Whether a name is a directory (an include directory of -I); the
    // default asks the file system with the name as it stands.
    virtual bool isDirectory(const std::string& name);
};

// The disk: what veskasm reads. A name is opened read-only as it stands and
// read with read(2); what cannot be read again from its start is refused
// (kNotRegularFile) without blocking (a FIFO without a writer).
// Every check on the kind of file belongs in its open(), the one place where
// the assembler opens a source.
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
    bool isDirectory(const std::string& name) override { return below_.isDirectory(name); }

private:
    struct Text;
    SourceFiles& below_;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> texts_;
};

}  // namespace vesk
