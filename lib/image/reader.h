// The text image that veskasm writes: one line of sixteen "0"/"1" characters
// per word, the second word of a long call after twenty blanks. The reader
// takes it a block at a time from a descriptor (or from memory) and checks
// each line as it goes, so it needs no more memory than a block however long
// the image or any of its lines, and stops at the first line that is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// The long call's first word; the only word an indented line may follow.
constexpr uint16_t kLongCallWord = 0xFE40;
// What the gap of "#SET ADDRESS" is filled with.
constexpr uint16_t kFillWord = 0xFFFF;
// The blanks before a long call's second word.
constexpr size_t kSecondWordIndent = 20;

class Reader {
public:
    // Reads the descriptor from where it stands, block bytes at a time; the
    // caller opens and closes it.
    explicit Reader(int fd, size_t block = size_t{1} << 16);
    // Reads a text in memory, which must outlive the reader.
    explicit Reader(std::string_view text);

    enum Result {
        kWord,        // word and second are set
        kEnd,         // the image ended after a whole line
        kBad,         // a line is not a word: error() says which and why
        kReadFailed,  // the descriptor could not be read: error_number() says why
    };
    // The next word, and whether it stood on a twenty-blank line. After
    // anything but kWord every further call returns the same.
    Result Next(uint16_t& word, bool& second);

    const std::string& error() const { return error_; }  // "line N: what is wrong"
    int error_number() const { return errno_; }
    uint64_t line() const { return line_; }  // lines read whole so far

private:
    bool Fill();  // more bytes at pos_; false at the end or on a read error
    Result Stop(Result r, const std::string& what);

    int fd_ = -1;
    size_t block_ = 0;
    std::unique_ptr<char[]> buffer_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    Result done_ = kWord;  // kWord while there is more to read
    std::string error_;
    int errno_ = 0;
    uint64_t line_ = 0;
    bool after_first_word_ = false;  // the last word was a long call's first word
};

// A whole image in memory: 16 bits and one flag per word.
struct Image {
    std::vector<uint16_t> words;
    std::vector<bool> second;  // the word stood on a twenty-blank line
};

// Reads the rest of reader into image (which is cleared first). Returns the
// reader's last result: kEnd when the whole image was read. Throws
// std::bad_alloc when memory runs out.
Reader::Result ReadAll(Reader& reader, Image& image);

}  // namespace image
