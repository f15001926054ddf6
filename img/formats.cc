/*
 * Keeps a table with one row per format, holding its name, its byte-order flag and its writer and
 * reader, and answers questions about formats from it. A Format value is the index of its row,
 * which a compile-time check holds true, so Write and the other lookups by value need no search.
 * The lists of names are built from the same rows. The rest prepares text for the outputs: names
 * that go into comments, and names for C arrays, where CNameFromPath repairs a candidate until
 * IsCIdentifier would accept it. No state is kept between calls.
 */
#include "formats.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "codecs.h"
#include "util/lists.h"

namespace img {
namespace {

// A null reader marks a format that is written but not read back; Readable and FormatNames go by
// that pointer, so adding a reader here is enough to change both.
constexpr FormatRow kFormats[] = {
    {"readmemh", Format::kReadmemh, false, WriteReadmemh, ReadReadmemh},
    {"readmemb", Format::kReadmemb, false, WriteReadmemb, nullptr},
    {"mif", Format::kMif, false, WriteMif, ReadMif},
    {"coe", Format::kCoe, false, WriteCoe, nullptr},
    {"ihex", Format::kIhex, true, WriteIhex, ReadIhex},
    {"ihex-word", Format::kIhexWord, true, WriteIhexWord, ReadIhexWord},
    {"raw", Format::kRaw, true, WriteRaw, ReadRaw},
    {"c", Format::kC, false, WriteC, nullptr},
};

// RowOf indexes without a check, so a row out of place would run another format's writer. The size
// test at the end catches an enum value added before kEnd without a row, which the loop alone
// would miss.
constexpr bool InEnumOrder() {
    for (size_t i = 0; i < std::size(kFormats); ++i)
        if (kFormats[i].format != static_cast<Format>(i)) return false;
    return std::size(kFormats) == static_cast<size_t>(Format::kEnd);
}
static_assert(InEnumOrder(), "every Format has its row, in the enum's order");

// The words of C (C23 included) that cannot name an array.
constexpr std::array<std::string_view, 60> kCKeywords = {
    "alignas",
    "alignof",
    "auto",
    "bool",
    "break",
    "case",
    "char",
    "const",
    "constexpr",
    "continue",
    "default",
    "do",
    "double",
    "else",
    "enum",
    "extern",
    "false",
    "float",
    "for",
    "goto",
    "if",
    "inline",
    "int",
    "long",
    "nullptr",
    "register",
    "restrict",
    "return",
    "short",
    "signed",
    "sizeof",
    "static",
    "static_assert",
    "struct",
    "switch",
    "thread_local",
    "true",
    "typedef",
    "typeof",
    "typeof_unqual",
    "union",
    "unsigned",
    "void",
    "volatile",
    "while",
    "_Alignas",
    "_Alignof",
    "_Atomic",
    "_BitInt",
    "_Bool",
    "_Complex",
    "_Decimal128",
    "_Decimal32",
    "_Decimal64",
    "_Generic",
    "_Imaginary",
    "_Noreturn",
    "_Static_assert",
    "_Thread_local",
    "asm",
};

// What the header's own includes, <stddef.h> and <stdint.h>, declare or
// reserve (C23 included), and the macros the compiler predefines in its
// default mode: an array of such a name does not compile, or takes a name
// the next version of the headers may declare.
constexpr std::array<std::string_view, 11> kHeaderNames = {
    "size_t",   "ptrdiff_t",   "wchar_t", "max_align_t", "nullptr_t", "NULL",
    "offsetof", "unreachable", "linux",   "unix",        "i386",
};
// INT and UINT have no final underscore because a width may follow, as in INT8_MAX.
// ReservedByTheHeader also reads that as the sign that a prefix has _C constants.
constexpr std::array<std::string_view, 7> kLimitPrefixes = {
    "INT", "UINT", "PTRDIFF_", "SIG_ATOMIC_", "SIZE_", "WCHAR_", "WINT_"};

bool ReservedByTheHeader(std::string_view name) {
    if (std::find(kHeaderNames.begin(), kHeaderNames.end(), name) != kHeaderNames.end())
        return true;
    // The integer types: int..._t, uint..._t.
    if ((name.starts_with("int") || name.starts_with("uint")) && name.ends_with("_t")) return true;
    // Their limits and constants: INT..._MAX, UINT..._C, SIZE_WIDTH and the like.
    for (std::string_view prefix : kLimitPrefixes) {
        if (!name.starts_with(prefix)) continue;
        // The prefix and the ending may share an underscore: WINT_MAX starts with WINT_ and ends
        // with _MAX.
        if (name.ends_with("_MAX") || name.ends_with("_MIN") || name.ends_with("_WIDTH"))
            return true;
        // UINT64_C matches through UINT and is reserved; SIZE_C matches SIZE_, which ends in an
        // underscore, and stays usable.
        if (prefix.back() != '_' && name.ends_with("_C")) return true;
    }
    return false;
}

// Plain ranges keep the answer independent of the locale and well defined for a negative char,
// unlike isalpha.
bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool Alnum(char c) { return Alpha(c) || (c >= '0' && c <= '9'); }

}  // namespace

// f must be a value before kEnd, which has no row.
const FormatRow& RowOf(Format f) { return kFormats[static_cast<size_t>(f)]; }

// The match is exact, with case: "MIF" finds nothing.
std::optional<Format> FormatNamed(std::string_view name) {
    for (const FormatRow& row : kFormats)
        if (name == row.name) return row.format;
    return std::nullopt;
}

const char* NameOf(Format f) { return RowOf(f).name; }

bool Readable(Format f) { return RowOf(f).read != nullptr; }

std::string FormatNames(bool readableOnly) {
    std::vector<std::string> names;
    for (const FormatRow& row : kFormats)
        if (row.read || !readableOnly) names.emplace_back(row.name);
    return vesk::util::Alternatives(names);
}

bool TakesLittleEndian(Format f) { return RowOf(f).little_endian; }

std::string LittleEndianFormatNames() {
    std::vector<std::string> names;
    for (const FormatRow& row : kFormats)
        if (row.little_endian) names.push_back(row.name);
    return vesk::util::Listed(names, "and");
}

bool Write(Format f, const Memory& m, const WriteOptions& o, Sink& out, std::string& error) {
    return RowOf(f).write(m, o, out, error);
}

std::string CommentSafe(std::string_view name) {
    std::string s(name);
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c > 0x7E || (c == '/' && i > 0 && s[i - 1] == '*')) s[i] = '?';
    }
    return s;
}

bool IsCIdentifier(std::string_view name) {
    if (name.empty() || !Alpha(name[0]) || !std::all_of(name.begin(), name.end(), Alnum))
        return false;
    // Names that begin with an underscore and a capital are the compiler's.
    if (name.size() > 1 && name[0] == '_' && (name[1] == '_' || (name[1] >= 'A' && name[1] <= 'Z')))
        return false;
    return std::find(kCKeywords.begin(), kCKeywords.end(), name) == kCKeywords.end() &&
           !ReservedByTheHeader(name);
}

std::string CNameFromPath(std::string_view path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path.
    std::string_view base = path.substr(path.find_last_of('/') + 1);
    size_t dot = base.find('.');
    // The cut is at the first dot: "roms/boot.v2.bin" gives "boot". A dot in front is no
    // extension, so ".boot.bin" stays whole and ends as "image__boot_bin".
    if (dot != 0 && dot != std::string_view::npos) base = base.substr(0, dot);
    std::string name(base);
    for (char& c : name)
        if (!Alnum(c)) c = '_';
    if (name.empty() || !Alpha(name[0]) || name[0] == '_') name = "image_" + name;
    // After the step above the name begins with a letter, so what can still be wrong is a keyword
    // or a header's name. The suffix cures both: "int.bin" gives "int_image".
    if (!IsCIdentifier(name)) name += "_image";
    return name;
}

}  // namespace img
