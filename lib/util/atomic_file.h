// An output file that appears whole or not at all: written under a temporary
// name beside it and renamed into place when complete, so that a failed run
// leaves an earlier file as it was. The temporary file is removed on every
// way out: discard(), the destructor, exit(), SIGINT, SIGTERM, SIGHUP.
//
// An output that exists and is not a regular file (a device such as
// /dev/full, a FIFO) is written directly, as there is nothing to keep. An
// output that is a symbolic link replaces the file the link points to.
#pragma once

#include <cstddef>
#include <string>

namespace vesk::util {

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { discard(); }

    // Creates the temporary file (or opens the device); false with errno set
    // when that cannot be done.
    bool open(const std::string& path);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Writes all of it; false with errno set on a failed write.
    bool write(const void* data, std::size_t n);
    // Closes the file and renames it into place; false with errno set when
    // any of that failed (the temporary file is then removed).
    bool commit();
    // Closes and removes the temporary file; the output stays as it was.
    void discard();

private:
    std::string path_;    // the output as given
    std::string target_;  // the file that is replaced (the link's target)
    std::string temp_;    // empty when writing directly
    int slot_ = -1;       // in the table of temporary files to remove
    int fd_ = -1;
};

}  // namespace vesk::util
