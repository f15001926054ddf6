// Fuzz target: the profiler over a trace and a listing, checked against a
// plain reference of what the profile must hold.
//
// Input: the trace, then the line "@@@@ sym", then the listing. Without that
// line the same bytes serve as both. An input that starts with the line
// "@@@@ counts" is a counts file (--add-counts) instead, for its reader: a
// file it accepts, formatted again, reads back to the same counts and the
// same text; a file it refuses is named in the error and adds nothing.
//
// Every input runs through the profiler's in-memory entry (prof/memory.h),
// which counts with the trace scanner, computes the shares and writes each
// listing line behind its prefix. Checked after each run:
//   - the counts, the values skipped included, and the profile, byte for
//     byte, against a reference: the trace read item by item as "%d" reads
//     it, the shares in double precision rounded to float, each listing
//     line's address read as "%X" reads it, and the prefix formatted with
//     printf's "%6.2f";
//   - the trace scanner, fed the same bytes in pieces cut at arbitrary
//     places, counts exactly what the reference counts;
//   - the hexadecimal trace's scanner (--trace-format hex), fed the trace
//     whole and in pieces, against a reference of its items: the counts,
//     the unknown values and where it stops;
//   - a value change dump (an input that starts with "$"), read with the
//     signals pc, clk and en in blocks of a few bytes, gives what it gives
//     read at once: counts, unknown values, stop and error;
//   - the share prefix of the first four input bytes taken as a float
//     matches printf.
// One input in kWholeRunEvery (chosen by its bytes, so a rerun repeats it)
// also runs through the whole program: veskprof's main(), compiled under
// another name (VeskprofMain), on files in a tmpfs. It must end with status
// 0, print the warning line with the count of trace values outside 0 to
// 65535 if there were any, then the one saying where reading stopped if it
// stopped early, and write the profile the in-memory run made. Another
// one in kWholeRunEvery runs with the report, the counts and the picture
// (where the profiler has them): the profile must stay the same, and the
// counts, the report's sample total and where it says reading stopped must
// be the reference's.

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "histogram.h"
#include "profile.h"
#include "memory.h"
#include "scanner.h"
#if __has_include("formats.h")
#include "formats.h"
#endif
#if __has_include("vcd.h")
#include "vcd.h"
#endif

// The counts file's reader (--add-counts), where the profiler has one.
#if __has_include("counts.h")
#include "counts.h"
#define VESK_FUZZ_COUNTS 1
#endif

int VeskprofMain(int argc, char** argv);

namespace {

constexpr std::string_view kSymMarker = "@@@@ sym\n";
constexpr std::string_view kCountsMarker = "@@@@ counts\n";
constexpr std::uint32_t kWholeRunEvery = 64;

std::string Path(const char* name) {
    return fuzz::ScratchDir() + "/" + name;
}

// ---- the reference --------------------------------------------------------

bool CSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool CDigit(char c) {
    return c >= '0' && c <= '9';
}

// The reference's counts, and the addresses they touched (each once): the
// counts are cleared there again instead of all over.
struct Counts {
    Tally tally{};
    std::vector<std::size_t> touched;
    unsigned long long total = 0;  // hits of 0 to 65535
    void add(std::size_t a) {
        if (tally[a]++ == 0) touched.push_back(a);
        if (a != kOutside) ++total;
    }
    void clear() {
        for (std::size_t a : touched) tally[a] = 0;
        touched.clear();
        total = 0;
    }
};

// Items as repeated "%d" reads them, until the end or the first non-number.
// Returns the offset of that first non-number, or npos.
std::size_t ReferenceTally(std::string_view t, Counts& counts) {
    std::size_t i = 0;
    for (;;) {
        while (i < t.size() && CSpace(t[i])) ++i;
        if (i == t.size()) return std::string_view::npos;
        const std::size_t item = i;
        bool negative = false;
        if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
        if (i == t.size() || !CDigit(t[i])) return item;
        unsigned long long v = 0;
        for (; i < t.size() && CDigit(t[i]); ++i) {
            v = v * 10 + static_cast<unsigned>(t[i] - '0');
            if (v > 65535) v = 65536;
        }
        if (negative && v != 0) v = 65536;
        counts.add(v);
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The address after leading blanks and "[", as "%X" reads it; -1 without one,
// or outside 0 to FFFF ("-0" is 0).
long ReferenceAddress(std::string_view l) {
    std::size_t i = 0;
    while (i < l.size() && l[i] == ' ') ++i;
    if (i == l.size() || l[i] != '[') return -1;
    ++i;
    while (i < l.size() && CSpace(l[i])) ++i;
    bool negative = false;
    if (i < l.size() && (l[i] == '+' || l[i] == '-')) negative = l[i++] == '-';
    bool digits = false;
    if (i < l.size() && l[i] == '0') {
        digits = true;
        ++i;
        if (i < l.size() && (l[i] == 'x' || l[i] == 'X')) ++i;
    }
    unsigned long long v = 0;
    for (; i < l.size() && HexDigit(l[i]) >= 0; ++i) {
        digits = true;
        v = v * 16 + static_cast<unsigned>(HexDigit(l[i]));
        if (v > 0xFFFF) v = 0x10000;
    }
    if (!digits || v > 0xFFFF || (negative && v != 0)) return -1;
    return static_cast<long>(v);
}

std::string ReferencePrefix(float value) {
    if (!(static_cast<double>(value) >= 0.01)) return "         :  ";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%6.2f %% :  ", static_cast<double>(value));
    return buf;
}

// The sum of all 65536 addresses' counts: a plain loop, unchecked.
__attribute__((no_sanitize("address"))) unsigned long long Sum(const Tally& tally) {
    const std::uint64_t* p = tally.data();
    unsigned long long total = 0;
    for (std::size_t a = 0; a < kAddresses; ++a) total += p[a];
    return total;
}

// Counts equal to the reference's: at every address it touched, and no
// hits elsewhere (the totals agree).
bool SameCounts(const Tally& got, unsigned long long gotTotal, const Counts& ref) {
    if (gotTotal != ref.total || got[kOutside] != ref.tally[kOutside]) return false;
    for (std::size_t a : ref.touched)
        if (got[a] != ref.tally[a]) return false;
    return true;
}

// Clears what a run counted at the reference's addresses; with the counts
// equal, that is everything.
void ClearCounts(Tally& got, const Counts& ref) {
    for (std::size_t a : ref.touched) got[a] = 0;
}

std::string ReferenceProfile(const Counts& counts, std::string_view sym) {
    const Tally& tally = counts.tally;
    const unsigned long long total = counts.total;
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t nl = sym.find('\n', pos);
        std::string_view line =
            sym.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        long a = ReferenceAddress(line);
        float value = 0.0f;
        if (a >= 0) {
            value = static_cast<float>(static_cast<double>(tally[static_cast<std::size_t>(a)]) *
                                       100.0 / static_cast<double>(total));
        }
        out += ReferencePrefix(value);
        out += line;
        out += '\n';
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

// ---- the checks -----------------------------------------------------------

[[noreturn]] void ProfileDiffers(const char* what, const std::string& got, const std::string& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::size_t from = i < 80 ? 0 : i - 80;
    fuzz::Fail(what, "got:\n" + got.substr(from, 200) + "\nwant:\n" + want.substr(from, 200));
}

void CheckInMemory(std::string_view trace, std::string_view sym, const Counts& ref,
                   std::string& profile) {
    static Tally counts{};
    const std::uint64_t total = ProfileInMemory(trace, sym, counts, profile);
    if (!SameCounts(counts, total, ref)) fuzz::Fail("counts differ from the reference");
    ClearCounts(counts, ref);
    std::string want = ReferenceProfile(ref, sym);
    if (profile != want) ProfileDiffers("profile differs from the reference", profile, want);
}

void CheckWholeRun(std::string_view trace, std::string_view sym, const Counts& counts,
                   std::size_t stop, const std::string& profile) {
    static const std::string t = Path("trace"), s = Path("sym"), p = Path("profile");
    fuzz::WriteAll(t, trace);
    fuzz::WriteAll(s, sym);
    fuzz::WriteAll(p, "earlier run\n");
    static char prog[] = "veskprof";
    std::string targ = t, sarg = s, parg = p;
    char* argv[] = {prog, targ.data(), sarg.data(), parg.data(), nullptr};

    optind = 0;  // getopt starts over
    fuzz::StderrCapture capture;
    int status = VeskprofMain(4, argv);
    std::string err = capture.finish();

    if (status != 0) fuzz::Fail("status other than 0", err);
    const Tally& ref = counts.tally;
    std::string wantErr;
    if (ref[kOutside] > 0) {
        wantErr = "Warning: " + std::to_string(ref[kOutside]) +
                  " trace values outside 0 to 65535 ignored\n";
    }
    if (stop != std::string_view::npos) {
        wantErr += "Warning: reading stopped at byte " + std::to_string(stop) +
                   " of the trace, at an item that is not a decimal integer\n";
    }
    if (err != wantErr) fuzz::Fail("unexpected standard error", err);
    std::string got = fuzz::ReadAll(p);
    if (got != profile) ProfileDiffers("the program's profile differs from the in-memory one", got, profile);
}

#ifdef VESK_FUZZ_COUNTS
// With the report, the counts and the picture: the same profile, and the
// report's totals and stop, and the counts, as the reference has them.
void CheckWithOptions(std::string_view trace, std::string_view sym, const Counts& counts,
                      std::size_t stop, const std::string& profile) {
    static const std::string t = Path("trace"), s = Path("sym"), p = Path("profile2"),
                             r = Path("report"), c = Path("counts"), v = Path("svg");
    fuzz::WriteAll(t, trace);
    fuzz::WriteAll(s, sym);
    static char prog[] = "veskprof", report[] = "--report", countsOpt[] = "--counts", svg[] = "--svg";
    std::string targ = t, sarg = s, parg = p, rarg = r, carg = c, varg = v;
    char* argv[] = {prog, report, rarg.data(), countsOpt, carg.data(), svg, varg.data(),
                    targ.data(), sarg.data(), parg.data(), nullptr};
    optind = 0;  // getopt starts over
    fuzz::StderrCapture capture;
    int status = VeskprofMain(10, argv);
    std::string err = capture.finish();
    if (status != 0) fuzz::Fail("status other than 0 with options", err);
    if (fuzz::ReadAll(p) != profile) fuzz::Fail("the options changed the profile");

    const Tally& ref = counts.tally;
    std::string want = "vesk-counts 1 samples " + std::to_string(counts.total) + " outside " +
                       std::to_string(ref[kOutside]) + "\n";
    std::vector<std::size_t> touched = counts.touched;
    std::sort(touched.begin(), touched.end());
    for (std::size_t a : touched)
        if (a != kOutside) want += std::to_string(a) + " " + std::to_string(ref[a]) + "\n";
    if (fuzz::ReadAll(c) != want) fuzz::Fail("counts differ from the reference");

    const std::string rep = fuzz::ReadAll(r);
    const std::string read = "  samples read ";
    const std::size_t at = rep.find(read);
    if (at == std::string::npos) fuzz::Fail("report without samples read", rep.substr(0, 400));
    const std::size_t digits = rep.find_first_not_of(' ', at + read.size());
    if (rep.compare(digits, rep.find('\n', digits) - digits, std::to_string(counts.total)) != 0)
        fuzz::Fail("samples read differ", rep.substr(0, 400));
    const std::string where =
        stop == std::string_view::npos
            ? "  the trace was read to its end\n"
            : "  reading stopped at byte " + std::to_string(stop) + " of the trace, at the item ";
    if (rep.find(where) == std::string::npos)
        fuzz::Fail("the stop differs", where + "|" + rep.substr(0, 600));
    if (fuzz::ReadAll(v).rfind("<?xml", 0) != 0) fuzz::Fail("no picture");
}
#endif

std::uint32_t Hash(std::string_view in) {
    std::uint32_t h = 2166136261u;
    for (char c : in) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// The scanner's results must not depend on where the blocks end.
void CheckSplitScan(std::string_view trace, const Counts& ref, std::uint32_t seed) {
    static Tally tally{};
    TraceScanner scanner(tally);
    std::size_t pos = 0;
    bool going = true;
    while (going && pos < trace.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t piece = 1 + (seed >> 16) % 9;
        if (piece > trace.size() - pos) piece = trace.size() - pos;
        going = scanner.scan(trace.data() + pos, trace.data() + pos + piece);
        pos += piece;
    }
    if (going) scanner.finish();
    if (!SameCounts(tally, Sum(tally), ref)) fuzz::Fail("split scan counts differ");
    ClearCounts(tally, ref);
}

#if __has_include("formats.h")
// The hexadecimal trace (--trace-format hex): items up to white space, each
// an optional 0x (when more follows) and hex digits, x and z making it
// unknown; the first other item stops it. Returns its offset, or npos.
std::size_t ReferenceHex(std::string_view t, Counts& counts, std::uint64_t& unknown) {
    std::size_t i = 0;
    for (;;) {
        while (i < t.size() && CSpace(t[i])) ++i;
        if (i == t.size()) return std::string_view::npos;
        std::size_t end = i;
        while (end < t.size() && !CSpace(t[end])) ++end;
        std::string_view item = t.substr(i, end - i);
        if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X'))
            item.remove_prefix(2);
        unsigned long long v = 0;
        bool x = false;
        for (char c : item) {
            const int d = HexDigit(c);
            if (d >= 0) {
                v = std::min<unsigned long long>(v * 16 + static_cast<unsigned>(d), 65536);
            } else if (c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
                x = true;
            } else {
                return i;
            }
        }
        if (x) {
            ++unknown;
        } else {
            counts.add(v);
        }
        i = end;
    }
}

// The hex scanner, fed the trace whole and in pieces, counts what the
// reference counts and stops where it stops.
void CheckHex(std::string_view trace, std::uint32_t seed) {
    static Counts ref;
    static Tally tally{};
    ref.clear();
    std::uint64_t unknown = 0;
    const std::size_t stop = ReferenceHex(trace, ref, unknown);
    for (int split = 0; split < 2; ++split) {
        HexScanner scanner(tally);
        std::size_t pos = 0;
        bool going = true;
        while (going && pos < trace.size()) {
            seed = seed * 1103515245u + 12345u;
            std::size_t piece = split == 0 ? trace.size() : 1 + (seed >> 16) % 9;
            if (piece > trace.size() - pos) piece = trace.size() - pos;
            going = scanner.scan(trace.data() + pos, trace.data() + pos + piece);
            pos += piece;
        }
        if (going) scanner.finish();
        if (!SameCounts(tally, Sum(tally), ref)) fuzz::Fail("hex counts differ from the reference");
        if (scanner.unknown() != unknown)
            fuzz::Fail("hex unknown values differ from the reference");
        const TraceStop& got = scanner.stopInfo();
        if (got.stopped != (stop != std::string_view::npos) || (got.stopped && got.offset != stop))
            fuzz::Fail("hex stop differs from the reference");
        if (got.stopped && trace.substr(stop, got.excerpt.size()) != got.excerpt)
            fuzz::Fail("hex stop's excerpt is not the item's bytes");
        ClearCounts(tally, ref);
    }
}
#endif

#if __has_include("vcd.h")
// A value change dump (an input that starts with "$"), read with the
// signals pc, clk and en: read in blocks of a few bytes, it gives what it
// gives read at once, errors and stops included.
void CheckVcd(std::string_view trace, std::uint32_t seed) {
    static fuzz::MemFile file("vcd");
    static Tally whole{}, pieces{};
    const VcdSignals signals{"pc", "clk", "en"};
    file.set(trace);
    const TraceResult a = CountVcd(file.fd(), whole, signals);
    file.set(trace);
    const TraceResult b = CountVcd(file.fd(), pieces, signals, 1 + seed % 7);
    if (a.error != b.error)
        fuzz::Fail("vcd errors differ with the block size", a.error + "|" + b.error);
    if (a.unknown != b.unknown || a.stop.stopped != b.stop.stopped ||
        a.stop.offset != b.stop.offset || a.stop.excerpt != b.stop.excerpt ||
        a.readError != b.readError)
        fuzz::Fail("vcd results differ with the block size");
    if (a.stop.stopped && trace.substr(a.stop.offset, a.stop.excerpt.size()) != a.stop.excerpt)
        fuzz::Fail("vcd stop's excerpt is not the item's bytes");
    if (whole != pieces) fuzz::Fail("vcd counts differ with the block size");
    whole.fill(0);
    pieces.fill(0);
}
#endif

void CheckPrefix(std::string_view in) {
    if (in.size() < 4) return;
    float value;
    std::memcpy(&value, in.data(), sizeof value);
    char out[kMaxPrefix];
    std::string_view got(out, SharePrefix(value, out));
    std::string want = ReferencePrefix(value);
    if (got != want) fuzz::Fail("share prefix differs from printf", std::string(got) + "|" + want);
}

#ifdef VESK_FUZZ_COUNTS
void CheckCounts(std::string_view text) {
    static fuzz::MemFile file("counts");
    static Tally sum{}, again{};
    file.set(text);
    std::string error;
    const bool ok = AddCounts(file.fd(), "c", sum, error);
    if (!ok) {
        if (error.rfind("c:", 0) != 0) fuzz::Fail("a counts error that does not name the file", error);
        if (Sum(sum) != 0 || sum[kOutside] != 0) fuzz::Fail("a refused counts file added counts");
        return;
    }
    const std::string formatted = FormatCounts(sum);
    file.set(formatted);
    if (!AddCounts(file.fd(), "c", again, error))
        fuzz::Fail("a formatted counts file is refused", error + "\n" + formatted.substr(0, 500));
    if (again != sum) fuzz::Fail("counts differ after a round trip", formatted.substr(0, 500));
    if (FormatCounts(again) != formatted) fuzz::Fail("counts formatted twice differ");
    sum.fill(0);
    again.fill(0);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::Initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.substr(0, kCountsMarker.size()) == kCountsMarker) {
#ifdef VESK_FUZZ_COUNTS
        CheckCounts(in.substr(kCountsMarker.size()));
#endif
        return 0;
    }
    std::string_view trace = in, sym = in;
    std::size_t at = in.find(kSymMarker);
    if (at != std::string_view::npos) {
        trace = in.substr(0, at);
        sym = in.substr(at + kSymMarker.size());
    }
    // Static: a fresh half megabyte per input costs more than the run.
    static Counts ref;
    static std::string profile;
    ref.clear();
    const std::size_t stop = ReferenceTally(trace, ref);

    CheckInMemory(trace, sym, ref, profile);
    CheckSplitScan(trace, ref, static_cast<std::uint32_t>(size));
#if __has_include("formats.h")
    CheckHex(trace, static_cast<std::uint32_t>(size));
#endif
#if __has_include("vcd.h")
    if (!trace.empty() && trace[0] == '$') CheckVcd(trace, Hash(in));
#endif
    CheckPrefix(in);
    const std::uint32_t h = Hash(in) % kWholeRunEvery;
    if (h == 0) CheckWholeRun(trace, sym, ref, stop, profile);
#ifdef VESK_FUZZ_COUNTS
    // Another one in kWholeRunEvery with options (such a run costs as much
    // as three without).
    if (h == kWholeRunEvery / 2) CheckWithOptions(trace, sym, ref, stop, profile);
#else
    (void)stop;
#endif
    return 0;
}
