// Reading the listing: its lines, and the word address a line names.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Splits a file into lines at its newlines (which belong to no line). The
// text after the last newline is one more line, also when it is empty, so a
// file with n newlines has n + 1 lines. Lines may have any length.
class LineReader {
public:
    explicit LineReader(int fd);
    // The next line, valid until the next call; false after the last line.
    // A read error ends the file early (see failed()).
    bool next(std::string_view& line);
    // True when reading stopped at a read error, not at the end of the file.
    bool failed() const { return failed_; }

private:
    void refill();

    int fd_;
    std::vector<char> buf_;
    std::size_t begin_ = 0;    // start of the line in hand
    std::size_t scanned_ = 0;  // bytes from begin_ on known to hold no newline
    std::size_t end_ = 0;      // end of the data read
    bool eof_ = false;
    bool done_ = false;
    bool failed_ = false;
};

// The word address of a listing line: after leading blanks, a "[" and then
// a number as the "%X" conversion reads it (white space, an optional sign,
// an optional "0x" or "0X", hexadecimal digits in either case). Returns -1
// when the line has no such number or the number lies outside 0 to FFFF.
long ListedAddress(std::string_view line);
