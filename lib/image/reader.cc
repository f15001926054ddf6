/*
 * Turns text with sixteen binary digits a line into words, and tells the second word of a long
 * call by its indent. Next gives one word a call: a plain line that lies whole in the buffer is
 * decoded at once, any other byte by byte, with Fill fetching the blocks. The first result other
 * than kWord is kept in done_ and returned by every later call. ReadAll runs Next up to that point
 * and collects the words and their flags.
 */
#include "reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace image {
namespace {

constexpr size_t kWordBits = 16;

std::string ShowChar(unsigned char c) {
    char buf[16];
    if (c > 32 && c < 127)
        std::snprintf(buf, sizeof buf, "'%c'", c);
    else if (c == ' ')
        std::snprintf(buf, sizeof buf, "blank");
    else
        std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
    return buf;
}

}  // namespace

Reader::Reader(int fd, size_t block) : fd_(fd), block_(block), buffer_(new char[block]) {}

// The text is not copied, so it must outlive the Reader.
Reader::Reader(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}

bool Reader::Fill() {
    if (pos_ != end_) return true;
    if (fd_ < 0) return false;
    for (;;) {
        ssize_t n = read(fd_, buffer_.get(), block_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            errno_ = errno;
            done_ = kReadFailed;
            return false;
        }
        pos_ = buffer_.get();
        end_ = pos_ + n;
        return n > 0;
    }
}

Reader::Result Reader::Stop(Result r, const std::string& what) {
    // line_ counts the lines already accepted, so the one at fault is the next.
    if (r == kBad) error_ = "line " + std::to_string(line_ + 1) + ": " + what;
    done_ = r;
    return r;
}

Reader::Result Reader::Next(uint16_t& word, bool& second) {
    if (done_ != kWord) return done_;
    // The usual line, whole in the buffer: sixteen bits and a line feed.
    if (end_ - pos_ > static_cast<ptrdiff_t>(kWordBits) && pos_[kWordBits] == '\n') {
        uint16_t value = 0;
        size_t i = 0;
        for (; i < kWordBits; ++i) {
            // Being unsigned, a byte below '0' wraps to a large number, so one comparison refuses
            // everything but 0 and 1.
            unsigned bit = static_cast<unsigned char>(pos_[i]) - '0';
            if (bit > 1) break;
            value = static_cast<uint16_t>(value << 1 | bit);
        }
        // Otherwise pos_ has not moved, and the loop below takes the same line again from its
        // start.
        if (i == kWordBits) {
            pos_ += kWordBits + 1;
            ++line_;
            word = value;
            second = false;
            after_first_word_ = value == kLongCallWord;
            return kWord;
        }
    }
    // Any other line, a byte at a time: the leading blanks, then the bits up
    // to the first byte that is neither. Lines of any length are counted, not
    // kept.
    uint64_t blanks = 0, bits = 0;
    uint16_t value = 0;
    bool in_bits = false, feed = false;
    while (Fill()) {
        unsigned char c = static_cast<unsigned char>(*pos_++);
        if (c == '\n') {
            feed = true;
            break;
        }
        if (!in_bits) {
            if (c == ' ') {
                ++blanks;
                continue;
            }
            in_bits = true;
            if (blanks != 0 && blanks != kSecondWordIndent) break;
        }
        if (c != '0' && c != '1')
            return Stop(kBad,
                        "stray " + ShowChar(c) + " in column " + std::to_string(blanks + bits + 1));
        // Bits beyond sixteen fall off the top; the count in bits refuses such a line afterwards.
        value = static_cast<uint16_t>(value << 1 | (c == '1'));
        ++bits;
    }
    // Fill returns false at the end of the file and on a failed read alike; only done_ tells them
    // apart.
    if (done_ == kReadFailed) return done_;
    // Not a byte came after the last line feed, so this is the ordinary end.
    if (!feed && !in_bits && blanks == 0) return Stop(kEnd, "");
    if (blanks != 0 && blanks != kSecondWordIndent)
        return Stop(kBad, std::to_string(blanks) +
                              " leading blanks; only a long call's second word is indented, by "
                              "twenty");
    if (bits != kWordBits) {
        if (bits == 0) return Stop(kBad, "empty line; a word has sixteen bits");
        return Stop(kBad, std::to_string(bits) + " bits; a word has sixteen");
    }
    if (!feed) return Stop(kBad, "no line feed at the end");
    second = blanks == kSecondWordIndent;
    if (second && !after_first_word_)
        return Stop(kBad, "twenty-blank line does not follow a long call's first word");
    ++line_;
    word = value;
    // A second word opens no further pair, even when its bits equal kLongCallWord.
    after_first_word_ = !second && value == kLongCallWord;
    return kWord;
}

Reader::Result ReadAll(Reader& reader, Image& image) {
    image.words.clear();
    image.second.clear();
    uint16_t word;
    bool second;
    Reader::Result r;
    while ((r = reader.Next(word, second)) == Reader::kWord) {
        image.words.push_back(word);
        image.second.push_back(second);
    }
    // Words read before an error stay in image, so the caller has to look at the result.
    return r;
}

}  // namespace image
