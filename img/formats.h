// The formats veskimg writes and reads, and the memory they describe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/reader.h"

namespace img {

// The formats, in the order of their rows in formats.cc (a static_assert
// there checks that each value before kEnd has its row).
enum class Format { kReadmemh, kReadmemb, kMif, kCoe, kIhex, kIhexWord, kRaw, kC, kEnd };

std::optional<Format> FormatNamed(std::string_view name);
const char* NameOf(Format f);
// The formats that --from reads.
bool Readable(Format f);
// The names of the formats, or of those --from reads, as a choice:
// "readmemh, mif, ihex, ihex-word or raw".
std::string FormatNames(bool readableOnly);
// Whether --little-endian applies to the format, and the formats it applies
// to as a list: "ihex, ihex-word and raw".
bool TakesLittleEndian(Format f);
std::string LittleEndianFormatNames();

// The words of an image, padded with the fill word to depth.
struct Memory {
    const std::vector<uint16_t>& words;
    uint64_t depth;
    uint16_t at(uint64_t a) const { return a < words.size() ? words[a] : image::kFillWord; }
};

// Everything a writer may need besides the words.
struct WriteOptions {
    bool little_endian = false;  // ihex, ihex-word, raw
    std::string name;            // c: the array
    std::string source;          // the image's name, for the comments
};

// Collects output and hands it on in large blocks.
class Sink {
public:
    virtual ~Sink() = default;
    void put(std::string_view s) {
        buffer_.append(s);
        if (buffer_.size() >= kBlock) flush();
    }
    void put(char c) {
        buffer_.push_back(c);
        if (buffer_.size() >= kBlock) flush();
    }
    // Hands on what is left; false once any write failed.
    bool flush() {
        if (!buffer_.empty() && ok_) ok_ = write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok_;
    }

protected:
    virtual bool write(const char* data, size_t n) = 0;

private:
    static constexpr size_t kBlock = 1 << 16;
    std::string buffer_;
    bool ok_ = true;
};

// A sink that keeps what is written in memory (the page, the fuzz target).
class StringSink : public Sink {
public:
    std::string text;

protected:
    bool write(const char* data, size_t n) override {
        text.append(data, n);
        return true;
    }
};

class Input;    // a file being read (read.cc)
struct Loaded;  // what a file holds (read.h)

// Everything that sets one format apart: its writer, defined in write.cc,
// and its reader, in read.cc (both declared in codecs.h).
struct FormatRow {
    const char* name;
    Format format;
    bool little_endian;  // --little-endian applies to it
    bool (*write)(const Memory& memory, const WriteOptions& options, Sink& out, std::string& error);
    // Null for a format that --from does not read.
    Loaded (*read)(Input& in, uint64_t limit, bool little_endian);
};
const FormatRow& RowOf(Format f);

// Writes the memory in format f. Fails only through the sink, except for an
// ihex memory beyond what its addresses reach (error says so; returns false).
bool Write(Format f, const Memory& memory, const WriteOptions& options, Sink& out,
           std::string& error);

// A name safe inside a comment of any of the formats: bytes outside printable
// ASCII, and the "/" that would end a C comment, become "?".
std::string CommentSafe(std::string_view name);

// Whether name can be the C array's name.
bool IsCIdentifier(std::string_view name);
// The array's name made from a file name: its last part without its
// extension, with every character that cannot stand in a name made "_".
std::string CNameFromPath(std::string_view path);

}  // namespace img
