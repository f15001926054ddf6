// veskimg: the image of veskasm in the formats that simulators, FPGA tools,
// programmers and host programs load, and back.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "formats.h"
#include "image/reader.h"
#include "read.h"
#include "util/atomic_file.h"
#include "util/lists.h"
#include "util/process.h"
#include "util/quote.h"

using vesk::util::Printable;

namespace {

// The help around its lists of formats, which come from their table.
constexpr const char* kUsageBefore =
    "Usage: veskimg -f FORMAT [--depth N] [--little-endian] [--name NAME] image.bin out\n"
    "       veskimg --from FORMAT [--depth N] [--little-endian] in out.bin\n"
    "Writes the image of veskasm in another format, or reads such a file back\n"
    "into an image.\n"
    "\n";
constexpr const char* kUsageDepth =
    "  --depth N            the memory has N words: the image is filled up to N with\n"
    "                       the fill word (all ones); a longer one is an error\n";
constexpr const char* kUsageAfter =
    "  --name NAME          c: the name of the array (default: from the image's name)\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "N is decimal, or hexadecimal after 0x. The output is written to a new file\n"
    "and renamed into place: a failed run leaves no partial file behind.\n";

std::string Usage() {
    // The help's columns, and where an option's text starts.
    constexpr std::size_t kWidth = 80, kText = 23;
    // The lists are built from the format table at each call, so a new row shows up in the help
    // without a change here.
    return kUsageBefore +
           vesk::util::Filled("  -f, --format FORMAT  write the image in FORMAT:",
                              img::FormatNames(false), kText, kWidth) +
           vesk::util::Filled("  --from FORMAT        read a file in FORMAT and write the image:",
                              img::FormatNames(true), kText, kWidth) +
           kUsageDepth +
           vesk::util::Filled("  --little-endian     ",
                              img::LittleEndianFormatNames() + ": the low byte of a word first",
                              kText, kWidth) +
           kUsageAfter;
}

// std::exit does not destroy the locals of main, so an output already open has to be discarded
// before this is called. Being noreturn, it also lets switch cases end with it without a break.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "veskimg: %s\n", message.c_str());
    std::exit(1);
}

std::string Errno(int e) { return std::strerror(e); }

int StdoutStatus() {
    // fflush covers what is still buffered; ferror remembers a write that failed earlier, when the
    // buffer filled.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fputs("veskimg: cannot write standard output\n", stderr);
    return 1;
}

// Takes 0 to 2^32 and leaves value unspecified on failure. "0x1F" goes 1, then 1 * 16 + 15 = 31. A
// leading zero does not mean octal: "010" is ten.
bool ParseCount(const char* text, uint64_t& value) {
    std::string_view s = text;
    unsigned base = 10;
    // More than two characters are required, so a bare "0x" is taken as decimal and fails at the
    // x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    value = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value * base + d;
        // Checked after each digit, so value is at most 2^32 before the next step and the
        // multiplication by 16 cannot overflow 64 bits.
        if (value > (uint64_t{1} << 32)) return false;
    }
    return true;
}

// reading chooses which names an error offers: all formats for -f, those with a reader for --from.
// The second test catches a known format without a reader, such as coe.
img::Format FormatOption(const char* option, const char* name, bool reading) {
    std::optional<img::Format> f = img::FormatNamed(name);
    if (!f)
        Fail(std::string(option) + " " + name + ": unknown format; " + img::FormatNames(reading));
    if (reading && !img::Readable(*f))
        Fail(std::string(option) + " " + name + ": not read back; " + img::FormatNames(true));
    return *f;
}

// The output through the shared whole-or-nothing file.
class FileSink : public img::Sink {
public:
    explicit FileSink(vesk::util::AtomicFile& file) : file_(file) {}
    int error_number = 0;

protected:
    bool write(const char* data, size_t n) override {
        if (file_.write(data, n)) return true;
        // Saved at once, as later calls may change errno before main reports it. Sink stops
        // calling write after the first false, so this stays the error of the first failure.
        error_number = errno;
        return false;
    }

private:
    vesk::util::AtomicFile& file_;
};

// The text image, read and checked; its words only.
std::vector<uint16_t> ReadImage(int fd, const std::string& path) {
    image::Reader reader(fd);
    std::vector<uint16_t> words;
    uint16_t w;
    bool second;
    for (;;) {
        // continue goes on with the outer loop, and Fail does not return, so neither bad case runs
        // into the next one.
        switch (reader.Next(w, second)) {
            case image::Reader::kWord: words.push_back(w); continue;
            case image::Reader::kEnd: return words;
            case image::Reader::kBad: Fail(Printable(path) + ": " + reader.error());
            case image::Reader::kReadFailed:
                Fail("cannot read " + Printable(path) + ": " + Errno(reader.error_number()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    vesk::util::HardenProcess();

    // Numbering from 256 keeps the long options clear of the characters getopt_long returns, such
    // as 'f', ':' and '?'.
    enum { kFrom = 256, kDepth, kLittle, kName, kHelp, kVersion };
    static const option kOptions[] = {
        {"format", required_argument, nullptr, 'f'},
        {"from", required_argument, nullptr, kFrom},
        {"depth", required_argument, nullptr, kDepth},
        {"little-endian", no_argument, nullptr, kLittle},
        {"name", required_argument, nullptr, kName},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    std::optional<img::Format> to, from;
    bool has_depth = false;
    uint64_t depth = 0;
    img::WriteOptions options;
    bool has_name = false;
    // Silences getopt's own messages, as the cases below print theirs. The colon that opens ":f:"
    // makes a missing value come back as ':' and not as '?', so the two can be told apart.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":f:", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'f': to = FormatOption("-f", optarg, false); break;
            case kFrom: from = FormatOption("--from", optarg, true); break;
            case kDepth:
                if (!ParseCount(optarg, depth))
                    Fail(std::string("--depth ") + optarg +
                         ": expected a number of words up to 4294967296 (decimal, or "
                         "hexadecimal after 0x)");
                has_depth = true;
                break;
            case kLittle: options.little_endian = true; break;
            case kName:
                if (!img::IsCIdentifier(optarg))
                    Fail(std::string("--name ") + optarg + ": not a name a C array can have");
                options.name = optarg;
                has_name = true;
                break;
            case kHelp: std::fputs(Usage().c_str(), stdout); return StdoutStatus();
            case kVersion: std::printf("veskimg %s\n", VESK_VERSION); return StdoutStatus();
            // The option without its value is the last argument, and optind has moved past it.
            case ':': Fail(std::string(argv[optind - 1]) + " needs a value");
            default:
                Fail(std::string("unknown option ") + argv[optind - 1] + "; try 'veskimg --help'");
        }
    }
    // Combinations are checked after the loop, so the order of the options does not matter:
    // --little-endian may come before the -f it depends on.
    if (to && from) Fail("-f and --from exclude each other; try 'veskimg --help'");
    if (!to && !from)
        Fail("no format: -f FORMAT writes one, --from FORMAT reads one; try 'veskimg --help'");
    // Exactly one of the two is set here. With --from this is the format of the input until the
    // reading below is done.
    img::Format format = to ? *to : *from;
    if (options.little_endian && !img::TakesLittleEndian(format))
        Fail("--little-endian applies to " + img::LittleEndianFormatNames() + " only");
    if (has_name && !(to && format == img::Format::kC)) Fail("--name applies to -f c only");
    if (argc - optind != 2) Fail("expected an input and an output; try 'veskimg --help'");
    const std::string in_path = argv[optind], out_path = argv[optind + 1];

    int fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + Printable(in_path) + ": " + Errno(errno));
    std::optional<vesk::util::FileId> in_id = vesk::util::IdOf(fd);
    // Tested before the output is opened, so that a run cannot replace its own input. If no
    // identity could be had for the input, the test is skipped.
    if (in_id && vesk::util::IsAnyOf(out_path, {*in_id})) {
        vesk::util::ReportOutputIsInput(out_path);
        return 1;
    }

    try {
        std::vector<uint16_t> words;
        uint64_t length;
        if (from) {
            try {
                // Without --depth the reader's limit is 2^32 words, the largest count ParseCount
                // accepts.
                img::Loaded loaded = img::Read(format, fd, has_depth ? depth : uint64_t{1} << 32,
                                               options.little_endian);
                words = std::move(loaded.words);
                // Taken from the reader and not from words.size(): should it be larger, Memory::at
                // gives the fill word for the addresses past the stored words.
                length = loaded.length;
            } catch (const img::BadInput& bad) {
                // A line of 0 means that the error belongs to no line, and the message leaves the
                // number out.
                Fail(Printable(in_path) + ": " +
                     (bad.line ? "line " + std::to_string(bad.line) + ": " : "") + bad.what);
            } catch (const img::ReadFailed& failed) {
                Fail("cannot read " + Printable(in_path) + ": " + Errno(failed.error_number));
            }
            // The image of veskasm is itself text in this format, so reading back ends as an
            // ordinary write. From here on format is that of the output.
            format = img::Format::kReadmemb;
        } else {
            words = ReadImage(fd, in_path);
            length = words.size();
        }
        close(fd);
        // Equal is allowed. With --depth 8, an image of 6 words gets addresses 6 and 7 from the
        // fill word, and one of 9 words fails.
        if (has_depth && length > depth)
            Fail(Printable(in_path) + ": " + std::to_string(length) + " words, more than --depth " +
                 std::to_string(depth));
        if (!has_depth) depth = length;
        options.source = in_path.substr(in_path.find_last_of('/') + 1);
        if (!has_name) options.name = img::CNameFromPath(in_path);

        // Created after the input has been read and checked, so a bad input ends the run before
        // the output is opened.
        vesk::util::AtomicFile out;
        if (!out.open(out_path)) Fail("cannot create " + Printable(out_path) + ": " + Errno(errno));
        FileSink sink(out);
        std::string error;
        if (!img::Write(format, img::Memory{words, depth}, options, sink, error)) {
            out.discard();
            Fail(Printable(out_path) + ": " + error);
        }
        // Up to 64 KiB may still be in the sink, so this has to come before commit or the end of
        // the output would be missing. It also reports a write that failed earlier, since the sink
        // remembers the failure.
        if (!sink.flush()) {
            out.discard();
            Fail("cannot write " + Printable(out_path) + ": " + Errno(sink.error_number));
        }
        if (!out.commit()) Fail("cannot write " + Printable(out_path) + ": " + Errno(errno));
    } catch (const std::bad_alloc&) {
        // A large input or limit can exhaust memory while the words are collected; this turns the
        // exception into a message and status 1.
        Fail("out of memory");
    }
    return 0;
}
