// What every program of the tool chain does before it opens a file, and the
// checks it makes before it writes one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::util {

// Makes descriptors 0, 1 and 2 valid (opened on /dev/null where closed), so
// that no file the program opens can take their place, and ignores SIGPIPE
// and SIGXFSZ, so that a write that cannot be done fails and is reported
// instead of killing the process. Call it first in main.
void HardenProcess();

// Whether colour may be written to a descriptor when the user left it to
// the program: the descriptor is a terminal and NO_COLOR is unset or empty.
bool ColorByDefault(int fd);

// A file's identity: its device and inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of the file a path names (links followed), if it exists.
std::optional<FileId> IdOf(const std::string& path);
// The identity of an open descriptor.
std::optional<FileId> IdOf(int fd);

// Whether `output` names an existing regular file that is one of `inputs`.
bool IsAnyOf(const std::string& output, const std::vector<FileId>& inputs);

// The first of outputs that is the same file as one before it, or -1: an
// existing regular file by its identity, a file not yet there by the
// identity of its directory and its name (so "./p.map" and "p.map" are one).
// A device or another file that is not regular may take several outputs.
int FirstRepeatedOutput(const std::vector<std::string>& outputs);

// The message of a refused output, "Output file is also an input file: %s\n"
// with the output's name as given (its control bytes escaped), on
// standard error.
void ReportOutputIsInput(const std::string& output);

}  // namespace vesk::util
