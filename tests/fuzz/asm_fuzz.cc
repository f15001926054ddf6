// Fuzz target: the whole assembler run (start-up, pass 0, change-over, pass 1)
// over a main source and one include file.
//
// Input: the main source main.asm; if the input holds the line
// ";==== inc.asm", everything after that line is the include file inc.asm
// (otherwise inc.asm is empty). The scratch directory also holds dir.asm, a
// directory, so "#INCLUDE dir" reaches the scanner's read error.
//
// Each input is assembled through the library's entry point, which returns
// the run's status. After every run the harness checks:
//   - the status is 0, 1 or 2;
//   - standard error has the documented shape for that status: warning
//     reports only (0); warnings, detail lines and one error report, or one
//     "Could not write output file" line (1); one scanner line (2);
//   - the output files: an exit in pass 0 leaves out.sym and out.bin of the
//     earlier run untouched; a run that reaches pass 1 rewrites both; the
//     image holds only word lines; after status 0 it has exactly one line per
//     word address and every listed address lies below the final address,
//     in increasing order.
//
// The same input is then assembled a second time in the same process, from
// texts given by name (OverlayFiles), with nothing printed and no files
// written: it must end with the same status, and its reports, as the
// listener hears them, must be exactly what the first run printed.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common.h"
#include "driver/assembler.h"

namespace {

constexpr rlim_t kFileSizeLimit = 8 << 20;
constexpr std::string_view kIncMarker = ";==== inc.asm\n";
constexpr std::string_view kSentinel = "earlier run\n";

// Hears the pass a run is in and the address its pass 1 ended at; with
// `keep`, collects every report as printed (detail lines first).
class Watcher : public vesk::Listener {
public:
    int pass = -1;            // the last pass begun
    long long finalAddress = -1;
    bool keep = false;
    std::string reports;
    void file(int p, const std::string& name, const vesk::Place& includedAt) override {
        (void)name;
        if (includedAt.file.empty()) pass = p;
    }
    void passEnd(int p, int address) override {
        if (p == 1) finalAddress = address;
    }
    void report(const vesk::Report& r) override {
        if (!keep) return;
        for (const std::string& d : r.details) reports += d + "\n";
        reports += r.text;
    }
};

struct Run {
    int status = -1;
    int pass = -1;  // the pass the run was in when it ended; -1 before pass 0
    long long finalAddress = -1;
    std::string err;
};

std::string Path(const char* name) {
    return fuzz::ScratchDir() + "/" + name;
}

char* const* Argv() {
    static char prog[] = "veskasm", src[] = "main", out[] = "out";
    static char* argv[] = {prog, src, out, nullptr};
    return argv;
}

Run Assemble() {
    Run r;
    Watcher w;
    vesk::Options options;
    options.listener = &w;
    fuzz::StderrCapture capture(Path("stderr"));
    r.status = vesk::Assemble(3, const_cast<char**>(Argv()), options);
    r.err = capture.finish();
    r.pass = w.pass;
    r.finalAddress = w.finalAddress;
    return r;
}

// The second run: the sources as texts, nothing printed, no files.
void AssembleAgainInProcess(const Run& first, std::string_view mainSrc, std::string_view incSrc) {
    // Only the file size limit makes a write fail, and this run writes nothing.
    if (first.err.find("Could not write output file") != std::string::npos) return;
    vesk::OverlayFiles files;
    files.set("main.asm", std::string(mainSrc));
    files.set("inc.asm", std::string(incSrc));
    Watcher w;
    w.keep = true;
    vesk::Options options;
    options.files = &files;
    options.listener = &w;
    options.printReports = false;
    options.writeOutputs = false;
    fuzz::StderrCapture capture(Path("stderr"));
    int status = vesk::Assemble(3, const_cast<char**>(Argv()), options);
    std::string err = capture.finish();
    if (!err.empty()) fuzz::Fail("a run that prints no reports wrote to standard error", err);
    if (status != first.status)
        fuzz::Fail("the second run's status differs",
                   std::to_string(first.status) + " then " + std::to_string(status));
    if (w.reports != first.err)
        fuzz::Fail("the second run's reports differ from what the first printed",
                   "--- printed:\n" + first.err + "--- heard:\n" + w.reports);
}

// ---- the shape of standard error ------------------------------------------

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One line from pos (without its newline); false if no newline follows.
bool Line(std::string_view s, std::size_t& pos, std::string_view& line) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    line = s.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
}

bool IsCaretLine(std::string_view l) {
    if (l.empty() || l.back() != '^') return false;
    return l.find_first_not_of(' ') == l.size() - 1;
}

bool IsCopyLine(std::string_view l) {
    return l.find('\0') == std::string_view::npos;
}

// "<kind> line <n>: " at the start of l; the rest is the message.
bool KindLine(std::string_view l, std::string_view kind, std::string_view& msg) {
    std::string head = std::string(kind) + " line ";
    if (l.substr(0, head.size()) != head) return false;
    std::size_t i = head.size();
    if (i >= l.size() || !IsDigit(l[i]) || l[i] == '0') return false;
    while (i < l.size() && IsDigit(l[i])) ++i;
    if (l.substr(i, 2) != ": ") return false;
    msg = l.substr(i + 2);
    return true;
}

// A warning report at pos: advances pos past it.
bool WarningReport(std::string_view s, std::size_t& pos) {
    std::size_t p = pos;
    std::string_view l, msg;
    if (!Line(s, p, l) || l.substr(0, 9) != "In file: ") return false;
    if (!Line(s, p, l) || !l.empty()) return false;
    if (!Line(s, p, l) || !KindLine(l, "Warning", msg) || msg != "Could not find label")
        return false;
    if (!Line(s, p, l) || !IsCopyLine(l)) return false;
    if (!Line(s, p, l) || !IsCaretLine(l)) return false;
    if (!Line(s, p, l) || !l.empty()) return false;
    pos = p;
    return true;
}

// The error report that ends standard error, starting at pos. The message may
// end in a newline of its own, so the report is read from both ends.
bool ErrorReportAtEnd(std::string_view s, std::size_t pos) {
    std::string_view l, msg;
    std::size_t p = pos;
    if (!Line(s, p, l) || l.substr(0, 9) != "In file: ") return false;
    if (!Line(s, p, l) || !l.empty()) return false;
    if (!Line(s, p, l) || !KindLine(l, "Error", msg) || msg.empty()) return false;
    // The rest: ["" (the message's own newline)] copy caret "".
    std::string_view rest = s.substr(p);
    if (rest.size() < 3 || rest.substr(rest.size() - 3) != "^\n\n") return false;
    rest.remove_suffix(2);  // "\n\n"
    std::size_t caretStart = rest.rfind('\n');
    if (caretStart == std::string_view::npos) return false;
    if (!IsCaretLine(rest.substr(caretStart + 1))) return false;
    std::string_view before = rest.substr(0, caretStart);  // [""\n] copy
    std::size_t nl = before.find('\n');
    if (nl == std::string_view::npos) return IsCopyLine(before);
    return nl == 0 && before.find('\n', 1) == std::string_view::npos &&
           IsCopyLine(before.substr(1));
}

void CheckStderr(const Run& r) {
    // Sanitizer reports do not come here: they go to the real standard error.
    std::string_view s = r.err;
    std::size_t pos = 0;
    while (WarningReport(s, pos)) {
    }
    std::string_view rest = s.substr(pos);
    switch (r.status) {
        case 0:
            if (!rest.empty()) fuzz::Fail("status 0 with something other than warnings", s);
            return;
        case 1: {
            // Write failures come last (the files are flushed as the run
            // ends); only the file size limit makes a write fail here.
            bool writeFailed = false;
            bool seen[2] = {false, false};
            for (bool more = true; more;) {
                more = false;
                for (int i = 0; i < 2; ++i) {
                    const std::string name = i == 0 ? "out.sym" : "out.bin";
                    const std::string line = "Could not write output file: " + name + "\n";
                    if (seen[i] || rest.size() < line.size() ||
                        rest.substr(rest.size() - line.size()) != line)
                        continue;
                    rest.remove_suffix(line.size());
                    seen[i] = more = writeFailed = true;
                    struct stat st;
                    if (stat(Path(name.c_str()).c_str(), &st) != 0 ||
                        static_cast<rlim_t>(st.st_size) != kFileSizeLimit)
                        fuzz::Fail("write failure reported below the file size limit", s);
                }
            }
            if (rest.empty()) {
                if (!writeFailed) fuzz::Fail("status 1 without a message", s);
                return;
            }
            // Detail lines of the encoders, then the report.
            std::size_t p = 0;
            std::string_view l;
            for (;;) {
                if (rest.substr(p, 9) == "In file: ") break;
                if (!Line(rest, p, l)) fuzz::Fail("status 1 without an error report", s);
            }
            if (!ErrorReportAtEnd(rest, p)) fuzz::Fail("status 1: malformed error report", s);
            return;
        }
        case 2: {
            std::size_t p = 0;
            std::string_view l;
            if (!s.empty() && s.rfind("veskasm: ", 0) == 0 && Line(s, p, l) && p == s.size())
                return;
            fuzz::Fail("status 2 without one scanner line", s);
        }
        default:
            fuzz::Fail("status other than 0, 1 or 2", s);
    }
}

// ---- the output files -----------------------------------------------------

bool IsBits(std::string_view s) {
    if (s.size() != 16) return false;
    for (char c : s)
        if (c != '0' && c != '1') return false;
    return true;
}

// The image: word lines only ("0"/"1" times 16, the second word of a long
// call behind twenty blanks). Returns the number of lines. A cut last line is
// allowed when the write failed, and after the mask size check, the one check
// that runs after its encoder has written the start of the word.
std::size_t CheckImage(std::string_view bin, bool cutAllowed) {
    std::size_t lines = 0, pos = 0;
    while (pos < bin.size()) {
        std::size_t nl = bin.find('\n', pos);
        if (nl == std::string_view::npos) {
            std::string_view l = bin.substr(pos);
            if (!cutAllowed || l.size() >= 16 ||
                l.find_first_not_of("01") != std::string_view::npos)
                fuzz::Fail("image ends inside a line", l);
            break;
        }
        std::string_view l = bin.substr(pos, nl - pos);
        if (!IsBits(l) &&
            !(l.size() == 36 && l.substr(0, 20) == std::string(20, ' ') && IsBits(l.substr(20))))
            fuzz::Fail("image line that is no word", l);
        ++lines;
        pos = nl + 1;
    }
    return lines;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Word lines of the listing ("     [%4X]"): addresses increase and lie below
// the final address.
void CheckListing(std::string_view sym, long long finalAddress) {
    long long last = -1;
    std::size_t pos = 0;
    while (pos < sym.size()) {
        std::size_t nl = sym.find('\n', pos);
        if (nl == std::string_view::npos) fuzz::Fail("listing ends inside a line");
        std::string_view l = sym.substr(pos, nl - pos);
        pos = nl + 1;
        if (l.substr(0, 6) != "     [") continue;
        std::size_t i = 6;
        while (i < l.size() && l[i] == ' ') ++i;
        long long a = 0;
        std::size_t digits = 0;
        for (; i < l.size() && HexValue(l[i]) >= 0; ++i, ++digits) a = a * 16 + HexValue(l[i]);
        if (digits == 0 || digits > 8 || i >= l.size() || l[i] != ']')
            fuzz::Fail("malformed word line in the listing", l);
        if (a <= last) fuzz::Fail("listing addresses do not increase", l);
        if (a >= finalAddress) fuzz::Fail("listed address beyond the image", l);
        last = a;
    }
}

void CheckFiles(const Run& r) {
    bool symThere = false, binThere = false;
    std::string sym = fuzz::ReadAll(Path("out.sym"), &symThere);
    std::string bin = fuzz::ReadAll(Path("out.bin"), &binThere);
    if (!symThere || !binThere) fuzz::Fail("an output file vanished");
    const bool symOld = sym == kSentinel, binOld = bin == kSentinel;
    if (r.pass <= 0) {
        // Ended before the output files were opened.
        if (!symOld || !binOld) fuzz::Fail("an exit in pass 0 changed the output files", r.err);
        return;
    }
    if (r.status == 0 && r.pass != 1) fuzz::Fail("status 0 without reaching the end of pass 1");
    if (symOld || binOld) fuzz::Fail("pass 1 left an output file of the earlier run", r.err);
    const bool cutAllowed =
        r.err.find("Could not write output file") != std::string::npos ||
        (r.status == 1 && r.err.find(": Immediate value out of range {64,") != std::string::npos);
    std::size_t words = CheckImage(bin, cutAllowed);
    if (r.status == 0) {
        if (static_cast<long long>(words) != r.finalAddress)
            fuzz::Fail("image lines differ from the final address",
                       std::to_string(words) + " lines, address " + std::to_string(r.finalAddress));
        CheckListing(sym, r.finalAddress);
    }
}

void PrepareOutputs() {
    fuzz::WriteAll(Path("out.sym"), kSentinel);
    fuzz::WriteAll(Path("out.bin"), kSentinel);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::Initialize(argc, argv, kFileSizeLimit);
    mkdir(Path("dir.asm").c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view mainSrc = in, incSrc;
    std::size_t at = in.find(kIncMarker);
    if (at != std::string_view::npos && (at == 0 || in[at - 1] == '\n')) {
        mainSrc = in.substr(0, at);
        incSrc = in.substr(at + kIncMarker.size());
    }
    fuzz::WriteAll(Path("main.asm"), mainSrc);
    fuzz::WriteAll(Path("inc.asm"), incSrc);

    // Include names are relative to the working directory.
    std::string cwd = std::filesystem::current_path().string();
    if (chdir(fuzz::ScratchDir().c_str()) != 0) fuzz::Fail("chdir");

    PrepareOutputs();
    Run r = Assemble();
    CheckStderr(r);
    CheckFiles(r);
    AssembleAgainInProcess(r, mainSrc, incSrc);

    if (chdir(cwd.c_str()) != 0) fuzz::Fail("chdir back");
    return 0;
}
