// veskdis: turns an image of the assembler back into a source text that
// assembles to the same image, byte for byte.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/reader.h"
#include "map/sourcemap.h"
#include "program.h"
#include "util/atomic_file.h"
#include "util/process.h"
#include "util/quote.h"

using vesk::util::Printable;

namespace {

constexpr const char* kUsage =
    "Usage: veskdis [-t FROM:TO]... [-d FROM:TO]... [--map FILE] image.bin [out]\n"
    "Writes a source that veskasm assembles back to the image, byte for byte.\n"
    "\n"
    "  -t FROM:TO  the words FROM to TO are a Huffman table: written as JUMPNODE\n"
    "              and ENDNODE after a #HUFFTABLE at FROM\n"
    "  -d FROM:TO  the words FROM to TO are data: written as .WORD\n"
    "  --map FILE  name labels as the source map FILE (veskasm --map) does\n"
    "              instead of L_xxxx, where the name reads back as that label,\n"
    "              and write the words it records as data or table nodes as such\n"
    "              (-d and -t decide for the words they mark)\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "FROM and TO are hexadecimal word addresses ($60 and 0x60 are 60 too); both\n"
    "words belong to the range.\n"
    "The source is out.asm (\".asm\" is not added twice); without out it is the\n"
    "image's name with \".asm\" in place of \".bin\", and an existing file of that\n"
    "name is left alone: name it as out to replace it.\n";

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "veskdis: %s\n", message.c_str());
    std::exit(1);
}

std::string Errno() { return std::strerror(errno); }

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Plain hexadecimal, or after "0x" as in C or "$" as in the source language.
bool ParseHex(std::string_view text, int64_t& value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    else if (text.size() > 1 && text[0] == '$')
        text.remove_prefix(1);
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    return true;
}

dis::Range ParseRange(char option, std::string_view text, bool table) {
    dis::Range r;
    r.text = std::string("-") + option + " " + std::string(text);
    r.table = table;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || !ParseHex(text.substr(0, colon), r.from) ||
        !ParseHex(text.substr(colon + 1), r.to) || r.from > r.to)
        Fail(std::string("-") + option + " " + std::string(text) +
             ": expected FROM:TO, hexadecimal word addresses with FROM <= TO");
    return r;
}

void CheckOverlaps(std::vector<dis::Range> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const dis::Range& x, const dis::Range& y) { return x.from < y.from; });
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].from <= ranges[i - 1].to) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "ranges %llX:%llX and %llX:%llX overlap",
                          (long long)ranges[i - 1].from, (long long)ranges[i - 1].to,
                          (long long)ranges[i].from, (long long)ranges[i].to);
            Fail(buf);
        }
}

// Reads and checks the image as a stream: a bad line stops the run before
// anything after it is read.
void ReadImage(const std::string& path, dis::Image& img) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) Fail("cannot open " + Printable(path) + ": " + Errno());
    image::Reader reader(fd);
    switch (image::ReadAll(reader, img)) {
        case image::Reader::kBad: Fail(Printable(path) + ": " + reader.error());
        case image::Reader::kReadFailed:
            Fail("cannot read " + Printable(path) + ": " + std::strerror(reader.error_number()));
        default: break;
    }
    close(fd);
}

// What the source map at path tells: its labels, in the map's order (defines
// are no addresses and are left out), and the words its statement records
// give as data or as Huffman table nodes.
struct MapFacts {
    std::vector<dis::UserName> names;
    std::vector<dis::Range> ranges;  // ascending, apart
};

// The runs of data words and of table nodes among the map's statements, as
// ranges; a table run is cut where a #HUFFTABLE sets a new base, so that each
// range is measured from the base its nodes had.
std::vector<dis::Range> MapRanges(const vesk::map::SourceMap& map, const std::string& path) {
    using Kind = vesk::map::Statement::Kind;
    std::vector<dis::Range> ranges;
    std::vector<std::uint32_t> tableBases;
    for (const vesk::map::Table& t : map.tables) tableBases.push_back(t.base);
    std::sort(tableBases.begin(), tableBases.end());
    for (const vesk::map::Statement& s : map.statements) {
        if (s.kind != Kind::Data && s.kind != Kind::Node) continue;
        const bool table = s.kind == Kind::Node;
        const int64_t from = s.address, to = int64_t{s.address} + s.words - 1;
        const bool newBase =
            table && std::binary_search(tableBases.begin(), tableBases.end(), s.address);
        if (!ranges.empty() && ranges.back().table == table && ranges.back().to + 1 == from &&
            !newBase) {
            ranges.back().to = to;
            continue;
        }
        dis::Range r;
        r.from = from;
        r.to = to;
        r.table = table;
        r.text = "--map " + path;
        ranges.push_back(r);
    }
    return ranges;
}

MapFacts ReadMap(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) Fail("cannot open " + Printable(path) + ": " + Errno());
    vesk::map::SourceMap map;
    std::string error;
    bool ok = vesk::map::Read(fd, Printable(path), map, error);
    close(fd);
    if (!ok) Fail(error);
    MapFacts facts;
    for (const vesk::map::Symbol& s : map.symbols)
        if (s.kind == vesk::map::Symbol::Kind::Label) facts.names.push_back({s.value, s.name});
    facts.ranges = MapRanges(map, path);
    return facts;
}

// The map's ranges without the words that the ranges of -d and -t mark:
// those the user gives decide.
std::vector<dis::Range> OutsideOf(const std::vector<dis::Range>& mapRanges,
                                  std::vector<dis::Range> given) {
    std::sort(given.begin(), given.end(),
              [](const dis::Range& x, const dis::Range& y) { return x.from < y.from; });
    std::vector<dis::Range> out;
    for (dis::Range r : mapRanges) {
        for (const dis::Range& g : given) {
            if (g.to < r.from || g.from > r.to) continue;
            if (g.from > r.from) {
                dis::Range before = r;
                before.to = g.from - 1;
                out.push_back(before);
            }
            r.from = g.to + 1;
            if (r.from > r.to) break;
        }
        if (r.from <= r.to) out.push_back(r);
    }
    return out;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::optional<vesk::util::FileId> id = vesk::util::IdOf(b);
    return id && vesk::util::IsAnyOf(a, {*id});
}

}  // namespace

// The status after printing on standard output: a failed write is a failure.
static int StdoutStatus() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fputs("veskdis: cannot write standard output\n", stderr);
    return 1;
}

int main(int argc, char** argv) {
    vesk::util::HardenProcess();
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return StdoutStatus();
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("veskdis %s\n", VESK_VERSION);
            return StdoutStatus();
        }
    }

    std::vector<dis::Range> ranges;
    std::optional<std::string> map_path;
    enum { kMap = 256 };
    static const struct option kLong[] = {{"map", required_argument, nullptr, kMap},
                                          {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "t:d:", kLong, nullptr)) != -1;) {
        if (c == 't' || c == 'd')
            ranges.push_back(ParseRange(static_cast<char>(c), optarg, c == 't'));
        else if (c == kMap)
            map_path = optarg;
        else
            Fail("try 'veskdis --help'");
    }
    CheckOverlaps(ranges);
    int operands = argc - optind;
    if (operands < 1) Fail("no image given; try 'veskdis --help'");
    if (operands > 2) Fail("too many operands; try 'veskdis --help'");

    std::string image_path = argv[optind];
    std::string out_path;
    if (operands == 2) {
        out_path = argv[optind + 1];
        if (!EndsWith(out_path, ".asm")) out_path += ".asm";
        if (SameFile(out_path, image_path) || (map_path && SameFile(out_path, *map_path))) {
            vesk::util::ReportOutputIsInput(out_path);
            std::exit(1);
        }
    } else {
        std::string base = image_path;
        if (EndsWith(base, ".bin")) base.resize(base.size() - 4);
        out_path = base + ".asm";
        // The default name is often the very source the image came from.
        struct stat st;
        if (lstat(out_path.c_str(), &st) == 0)
            Fail(Printable(out_path) + " exists; name it as the output to replace it");
    }

    try {
        dis::Image img;
        ReadImage(image_path, img);
        std::vector<dis::UserName> names;
        std::vector<dis::Range> marked = ranges;
        if (map_path) {
            MapFacts facts = ReadMap(*map_path);
            names = std::move(facts.names);
            for (dis::Range& r : OutsideOf(facts.ranges, ranges)) marked.push_back(std::move(r));
        }
        std::vector<std::string> warnings;
        for (const dis::Range& r : ranges)
            if (r.from >= static_cast<int64_t>(img.words.size()))
                warnings.push_back(r.text + " lies wholly outside the image (" +
                                   std::to_string(img.words.size()) + " words): it marks nothing");
        std::string title = image_path.substr(image_path.find_last_of('/') + 1);
        // The source goes to a new file beside out_path, renamed into place at
        // the end, so that a failure never leaves a partial source behind; the
        // new file goes on every way out, signals included.
        vesk::util::AtomicFile out;
        if (!out.open(out_path)) Fail("cannot create " + Printable(out_path) + ": " + Errno());
        int write_error = 0;
        bool written = dis::Disassemble(
            img, marked, title, warnings,
            [&](std::string_view text) {
                if (out.write(text.data(), text.size())) return true;
                write_error = errno;
                return false;
            },
            names);
        for (const std::string& w : warnings)
            std::fprintf(stderr, "veskdis: warning: %s\n", w.c_str());
        if (!written) {
            out.discard();
            Fail("cannot write " + Printable(out_path) + ": " + std::strerror(write_error));
        }
        if (!out.commit()) Fail("cannot write " + Printable(out_path) + ": " + Errno());
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
    }
    return 0;
}
