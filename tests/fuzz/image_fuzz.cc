// Fuzz target: the readers of images, the text image's and veskimg's.
//
// Input: a first byte that chooses the reader (its low three bits: 0 the
// text image, 1 readmemh, 2 mif, 3 ihex, 4 ihex-word, 5 raw; bit 3 the low
// byte first), a second byte that sets the block size of a descriptor read
// (1 to 256 bytes), then the file. Checked after each run:
//   - the text image: read from memory and through a descriptor in small
//     blocks, the reader gives the same words, flags, result and message, and
//     both agree with a plain reference that holds each line whole;
//   - an image that reads is written in every format of veskimg, and each
//     readable one reads back to its words;
//   - a foreign file either reads or fails with a line inside the file and a
//     message; one that reads is written in its own format and reads back to
//     the same words and length.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats.h"
#include "image/reader.h"
#include "read.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n%s\n", what, detail.c_str());
    std::abort();
}

struct Read {
    image::Reader::Result result;
    std::vector<uint16_t> words;
    std::vector<bool> second;
    std::string error;
    bool operator==(const Read&) const = default;
};

Read Through(image::Reader& r) {
    Read out;
    uint16_t w;
    bool s;
    while ((out.result = r.Next(w, s)) == image::Reader::kWord) {
        out.words.push_back(w);
        out.second.push_back(s);
    }
    out.error = r.error();
    return out;
}

// The reference: each line whole, checked in the order of the messages.
Read Reference(std::string_view text) {
    Read out;
    out.result = image::Reader::kEnd;
    size_t pos = 0;
    for (long line = 1; pos < text.size(); ++line) {
        size_t end = text.find('\n', pos);
        std::string_view l = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        std::string what;
        size_t blanks = l.find_first_not_of(' ');
        if (blanks == std::string_view::npos) blanks = l.size();
        std::string_view bits = l.substr(blanks);
        uint16_t value = 0;
        if (blanks != 0 && blanks != 20) {
            what = std::to_string(blanks) +
                   " leading blanks; only a long call's second word is indented, by twenty";
        } else {
            for (size_t i = 0; i < bits.size() && what.empty(); ++i) {
                unsigned char c = static_cast<unsigned char>(bits[i]);
                if (c == '0' || c == '1') continue;
                char shown[16];
                if (c > 32 && c < 127)
                    std::snprintf(shown, sizeof shown, "'%c'", c);
                else if (c == ' ')
                    std::snprintf(shown, sizeof shown, "blank");
                else
                    std::snprintf(shown, sizeof shown, "byte 0x%02X", c);
                what = std::string("stray ") + shown + " in column " + std::to_string(blanks + i + 1);
            }
        }
        if (what.empty() && bits.size() != 16)
            what = bits.empty() ? "empty line; a word has sixteen bits"
                                : std::to_string(bits.size()) + " bits; a word has sixteen";
        if (what.empty() && end == std::string_view::npos) what = "no line feed at the end";
        bool second = blanks == 20;
        if (what.empty() && second &&
            (out.words.empty() || out.second.back() || out.words.back() != image::kLongCallWord))
            what = "twenty-blank line does not follow a long call's first word";
        if (!what.empty()) {
            out.result = image::Reader::kBad;
            out.error = "line " + std::to_string(line) + ": " + what;
            return out;
        }
        for (char c : bits) value = static_cast<uint16_t>(value << 1 | (c == '1'));
        out.words.push_back(value);
        out.second.push_back(second);
        pos = end + 1;
    }
    return out;
}

std::string Written(img::Format f, const img::Memory& m, bool little_endian) {
    img::WriteOptions o;
    o.little_endian = little_endian;
    o.name = "image";
    o.source = "fuzz.bin";
    img::StringSink sink;
    std::string error;
    if (!img::Write(f, m, o, sink, error)) Fail("a writer failed", error);
    sink.flush();
    return sink.text;
}

constexpr uint64_t kLimit = 1 << 20;    // words a foreign file may reach
constexpr uint64_t kRoundTrip = 4096;  // words worth writing back

void Same(const img::Memory& a, const img::Loaded& b, const char* what) {
    if (b.length != a.depth) Fail(what, "length " + std::to_string(b.length));
    img::Memory m{b.words, b.length};
    for (uint64_t i = 0; i < a.depth; ++i)
        if (m.at(i) != a.at(i)) Fail(what, "word " + std::to_string(i));
}

void ReadsBack(img::Format f, const img::Memory& m, bool little_endian) {
    std::string text = Written(f, m, little_endian);
    try {
        Same(m, img::Read(f, text, kLimit, little_endian), "a format did not read back");
    } catch (const img::BadInput& bad) {
        Fail("a written file does not read", bad.what + "\n" + text.substr(0, 2000));
    }
}

int Memfd() {
    static int fd = memfd_create("image_fuzz", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned mode = data[0] & 7;
    const bool little_endian = data[0] & 8;
    const size_t block = data[1] + size_t{1};
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    if (mode == 0 || mode > 5) {
        image::Reader memory(text);
        Read a = Through(memory);
        int fd = Memfd();
        if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) !=
                                                    static_cast<ssize_t>(text.size()) ||
            lseek(fd, 0, SEEK_SET) != 0)
            Fail("memfd");
        image::Reader blocks(fd, block);
        Read b = Through(blocks);
        if (!(a == b)) Fail("memory and blocks differ", a.error + " / " + b.error);
        Read ref = Reference(text);
        if (!(a == ref)) Fail("the reader and the reference differ", a.error + " / " + ref.error);
        if (a.result != image::Reader::kEnd || a.words.size() > kRoundTrip) return 0;
        img::Memory m{a.words, a.words.size() + (data[1] & 3)};
        for (img::Format f : {img::Format::kReadmemh, img::Format::kMif, img::Format::kIhex,
                              img::Format::kIhexWord, img::Format::kRaw})
            ReadsBack(f, m, little_endian);
        std::string canon = Written(img::Format::kReadmemb, m, false);
        image::Reader again(canon);
        Read c = Through(again);
        if (c.result != image::Reader::kEnd || c.words.size() != m.depth)
            Fail("readmemb is no image");
        Written(img::Format::kCoe, m, false);
        Written(img::Format::kC, m, false);
        return 0;
    }

    const img::Format formats[] = {img::Format::kReadmemh, img::Format::kMif, img::Format::kIhex,
                                   img::Format::kIhexWord, img::Format::kRaw};
    const img::Format f = formats[mode - 1];
    img::Loaded loaded;
    try {
        loaded = img::Read(f, text, kLimit, little_endian);
    } catch (const img::BadInput& bad) {
        if (bad.what.empty()) Fail("an error without a message");
        uint64_t lines = 1;
        for (char c : text) lines += c == '\n';
        if (bad.line > lines) Fail("an error past the last line", std::to_string(bad.line));
        return 0;
    }
    if (loaded.length > kRoundTrip) return 0;
    img::Memory m{loaded.words, loaded.length};
    ReadsBack(f, m, little_endian);
    return 0;
}
