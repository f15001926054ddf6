// Fuzz target: the whole profiler run over a trace and a listing, checked
// against a plain reference of what the profile must hold.
//
// Input: the trace, then the line "@@@@ sym", then the listing. Without that
// line the same bytes serve as both. One input in eight is also run with the
// report, the counts and the picture: the profile must stay the same, and
// the counts, the report's sample total and where it says reading stopped
// must be the reference's.
//
// The profiler's main() is compiled under another name (VeskprofMain) and run
// in-process; it reports every failure by returning. Checked after each run:
//   - status 0 and standard error empty, or the one warning line with the
//     count of trace values outside 0 to 65535;
//   - the profile, byte for byte, against a reference: the trace read item by
//     item as "%d" reads it, the shares in double precision rounded to float,
//     each listing line's address read as "%X" reads it, and the prefix
//     formatted with printf's "%6.2f";
//   - the trace scanner, fed the same bytes in pieces cut at arbitrary
//     places, counts exactly what the reference counts;
//   - the share prefix of the first four input bytes taken as a float
//     matches printf.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common.h"
#include "histogram.h"
#include "profile.h"
#include "scanner.h"

int VeskprofMain(int argc, char** argv);

namespace {

constexpr std::string_view kSymMarker = "@@@@ sym\n";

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

// Items as repeated "%d" reads them, until the end or the first non-number.
// Returns the offset of that first non-number, or npos.
std::size_t ReferenceTally(std::string_view t, Tally& tally) {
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
        ++tally[v];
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

// A plain loop over all addresses, kept out of the coverage feedback.
__attribute__((no_sanitize("coverage"))) unsigned long long Total(const Tally& tally) {
    unsigned long long total = 0;
    for (std::size_t a = 0; a < kAddresses; ++a) total += tally[a];
    return total;
}

std::string ReferenceProfile(const Tally& tally, std::string_view sym) {
    const unsigned long long total = Total(tally);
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

void CheckWholeRun(std::string_view trace, std::string_view sym, const Tally& ref) {
    fuzz::WriteAll(Path("trace"), trace);
    fuzz::WriteAll(Path("sym"), sym);
    fuzz::WriteAll(Path("profile"), "earlier run\n");
    std::string t = Path("trace"), s = Path("sym"), p = Path("profile");
    static char prog[] = "veskprof";
    char* argv[] = {prog, t.data(), s.data(), p.data(), nullptr};

    fuzz::StderrCapture capture(Path("stderr"));
    int status = VeskprofMain(4, argv);
    std::string err = capture.finish();

    if (status != 0) fuzz::Fail("status other than 0", err);
    std::string wantErr;
    if (ref[kOutside] > 0) {
        wantErr = "Warning: " + std::to_string(ref[kOutside]) +
                  " trace values outside 0 to 65535 ignored\n";
    }
    if (err != wantErr) fuzz::Fail("unexpected standard error", err);
    std::string got = fuzz::ReadAll(p);
    std::string want = ReferenceProfile(ref, sym);
    if (got != want) {
        std::size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
        std::size_t from = i < 80 ? 0 : i - 80;
        fuzz::Fail("profile differs from the reference",
                   "got:\n" + got.substr(from, 200) + "\nwant:\n" + want.substr(from, 200));
    }
}

// With the report, the counts and the picture: the same profile, and the
// report's totals and stop, and the counts, as the reference has them.
void CheckWithOptions(std::string_view sym, const Tally& ref, std::size_t stop) {
    std::string t = Path("trace"), s = Path("sym"), p = Path("profile2"), r = Path("report"),
                c = Path("counts"), v = Path("svg");
    static char prog[] = "veskprof", report[] = "--report", counts[] = "--counts", svg[] = "--svg";
    char* argv[] = {prog, report, r.data(), counts, c.data(), svg, v.data(), t.data(), s.data(), p.data(), nullptr};
    fuzz::StderrCapture capture(Path("stderr"));
    int status = VeskprofMain(10, argv);
    std::string err = capture.finish();
    if (status != 0) fuzz::Fail("status other than 0 with options", err);
    if (fuzz::ReadAll(p) != ReferenceProfile(ref, sym)) fuzz::Fail("the options changed the profile");

    const unsigned long long total = Total(ref);
    std::string want = "vesk-counts 1 samples " + std::to_string(total) + " outside " + std::to_string(ref[kOutside]) + "\n";
    for (std::size_t a = 0; a < kAddresses; ++a)
        if (ref[a] > 0) want += std::to_string(a) + " " + std::to_string(ref[a]) + "\n";
    if (fuzz::ReadAll(c) != want) fuzz::Fail("counts differ from the reference");

    const std::string rep = fuzz::ReadAll(r);
    const std::string read = "  samples read ";
    const std::size_t at = rep.find(read);
    if (at == std::string::npos) fuzz::Fail("report without samples read", rep.substr(0, 400));
    const std::size_t digits = rep.find_first_not_of(' ', at + read.size());
    if (rep.compare(digits, rep.find('\n', digits) - digits, std::to_string(total)) != 0)
        fuzz::Fail("samples read differ", rep.substr(0, 400));
    const std::string where = stop == std::string_view::npos
                                  ? "  the trace was read to its end\n"
                                  : "  reading stopped at byte " + std::to_string(stop) + " of the trace, at the item ";
    if (rep.find(where) == std::string::npos) fuzz::Fail("the stop differs", where + "|" + rep.substr(0, 600));
    if (fuzz::ReadAll(v).rfind("<?xml", 0) != 0) fuzz::Fail("no picture");
}

// The scanner's results must not depend on where the blocks end.
void CheckSplitScan(std::string_view trace, const Tally& ref, std::uint32_t seed) {
    static Tally tally;
    tally.fill(0);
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
    if (tally != ref) fuzz::Fail("split scan counts differ");
}

void CheckPrefix(std::string_view in) {
    if (in.size() < 4) return;
    float value;
    std::memcpy(&value, in.data(), sizeof value);
    char out[kMaxPrefix];
    std::string_view got(out, SharePrefix(value, out));
    std::string want = ReferencePrefix(value);
    if (got != want) fuzz::Fail("share prefix differs from printf", std::string(got) + "|" + want);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::Initialize(argc, argv, rlim_t{64} << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view trace = in, sym = in;
    std::size_t at = in.find(kSymMarker);
    if (at != std::string_view::npos) {
        trace = in.substr(0, at);
        sym = in.substr(at + kSymMarker.size());
    }
    // Static: a fresh half megabyte per input costs more than the run.
    static Tally ref;
    ref.fill(0);
    const std::size_t stop = ReferenceTally(trace, ref);

    CheckWholeRun(trace, sym, ref);
    // One input in eight also runs with options (such a run costs as much
    // as three without).
    if (size % 8 == 0) CheckWithOptions(sym, ref, stop);
    CheckSplitScan(trace, ref, static_cast<std::uint32_t>(size));
    CheckPrefix(in);
    return 0;
}
