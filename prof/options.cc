/*
 * Fills an Options from argv in one pass, then checks the combination of options as a whole. Each
 * round asks IsOption whether the next argument is a known long option before getopt_long consumes
 * it, so an unknown word ends the options instead of becoming a getopt error. The position lives
 * in getopt's global optind, which the loop, the final count of operands and the reading of the
 * three names share. Faulty options are reported on stderr here, while a wrong number of operands
 * is left to the caller as Usage. The help text is joined from two constant halves around a
 * generated list of formats.
 */
#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "util/lists.h"

// The first line of kHelpBefore repeats this text, so a change to one needs the same change in the
// other.
const char* const kUsageWithOptions = "USAGE: veskprof [options] tracefile symfile outputfile\n";

namespace {

// The help around its list of formats, which comes from their table.
const char* const kHelpBefore =
    "USAGE: veskprof [options] tracefile symfile outputfile\n"
    "\n"
    "Counts the word addresses of a PC trace and writes the listing symfile\n"
    "back out as outputfile, each listed word's share of all samples in front.\n"
    "\n"
    "Options (before the three files; each FILE is written whole or not at all):\n"
    "  --report FILE      a report: totals, coverage, routines by samples, the\n"
    "                     twenty hottest words\n"
    "  --counts FILE      the hit count of every counted address, as text\n"
    "  --add-counts FILE  adds the counts of an earlier --counts file, as if its\n"
    "                     trace came first (repeatable)\n"
    "  --map FILE         the assembler's source map (veskasm --map FILE): source\n"
    "                     files and lines in the report\n"
    "  --lcov FILE        an lcov tracefile of the source lines and routines, for\n"
    "                     genhtml (needs --map)\n"
    "  --svg FILE         a picture: the routines' shares and a heat strip of the\n"
    "                     address space\n"
    "  --calls FILE       the call graph of a full trace (every executed address)\n"
    "                     as text: routines by inclusive samples, the length of\n"
    "                     their calls, their callers and callees\n"
    "  --folded FILE      the full trace's stacks, folded (flame graph tools)\n"
    "  --callgrind FILE   the full trace's call graph in the callgrind format\n"
    "  --flame FILE       a flame graph of the full trace's stacks, as SVG\n"
    "  --baseline COUNTS  a --counts file of an earlier run with a call graph:\n"
    "                     --calls, --folded and --flame compare with it\n";
// The last two entries have no row in kOptions: among other arguments they end the options as an
// unknown word does.
const char* const kHelpAfter =
    "  --signal NAME      vcd: the program counter, as tb.cpu.pc or its name alone\n"
    "  --clock NAME       vcd: the 1-bit clock; a sample at every rising edge\n"
    "  --enable NAME      vcd: a 1-bit signal; only edges where it is 1 count\n"
    "  --help             this text (given alone)\n"
    "  --version          the program's version (given alone)\n";

}  // namespace

std::string HelpText() {
    // Where an option's text starts, and the columns of the list of formats.
    constexpr std::size_t kText = 21, kListWidth = 75;
    // kText equals the column at which the hand-aligned descriptions in both halves start ("
    // --report FILE" is 15 characters, then 6 blanks); realigning them means changing it too.
    return kHelpBefore +
           vesk::util::Filled("  --trace-format FORMAT  how the trace is written:",
                              TraceFormatNames(true), kText, kListWidth) +
           kHelpAfter;
}

namespace {

// getopt_long returns these as its result, so they must stay clear of 0, -1, ':' (58) and '?'
// (63). They run from 1 to 15.
enum : int {
    kReport = 1,
    kCounts,
    kAddCounts,
    kMap,
    kLcov,
    kSvg,
    kTraceFormat,
    kSignal,
    kClock,
    kEnable,
    kCalls,
    kFolded,
    kCallgrind,
    kFlame,
    kBaseline
};

// With a null flag pointer getopt_long returns the last field of the row. The all-null row ends
// the table for getopt_long and for the loop in IsOption. A new option needs a constant, a row
// here, a case in ParseCommandLine and a line in the help.
const struct option kOptions[] = {
    {"report", required_argument, nullptr, kReport},
    {"counts", required_argument, nullptr, kCounts},
    {"add-counts", required_argument, nullptr, kAddCounts},
    {"map", required_argument, nullptr, kMap},
    {"lcov", required_argument, nullptr, kLcov},
    {"svg", required_argument, nullptr, kSvg},
    {"trace-format", required_argument, nullptr, kTraceFormat},
    {"signal", required_argument, nullptr, kSignal},
    {"clock", required_argument, nullptr, kClock},
    {"enable", required_argument, nullptr, kEnable},
    {"calls", required_argument, nullptr, kCalls},
    {"folded", required_argument, nullptr, kFolded},
    {"callgrind", required_argument, nullptr, kCallgrind},
    {"flame", required_argument, nullptr, kFlame},
    {"baseline", required_argument, nullptr, kBaseline},
    {nullptr, 0, nullptr, 0},
};

// Whether arg is one of the options, written out in full: "--name" or
// "--name=...". Anything else ends the options.
bool IsOption(const char* arg) {
    if (std::strncmp(arg, "--", 2) != 0) return false;
    const std::string_view rest(arg + 2);
    // Without a '=' find gives npos and the name is all of rest.
    const std::string_view name = rest.substr(0, rest.find('='));
    // The whole name must match. getopt_long alone would also take a unique abbreviation such as
    // "--rep" for --report; here that ends the options. So does a bare "--", whose name is empty,
    // and it stays in place as an operand.
    for (const option* o = kOptions; o->name; ++o)
        if (name == o->name) return true;
    return false;
}

}  // namespace

// Expects the string fields of options to be empty on entry, since a filled one counts as already
// given. After Failed or Usage the fields read so far keep their values.
ParseResult ParseCommandLine(int argc, char** argv, Options& options) {
    // Silences getopt's own messages; the ones below replace them.
    opterr = 0;
    // Starts the scan at the first argument again, whatever an earlier use of getopt left behind.
    optind = 1;
    bool formatGiven = false;
    while (optind < argc && IsOption(argv[optind])) {
        // Kept from before the call, because getopt_long moves optind past the option and the
        // message below still has to name it.
        const char* arg = argv[optind];
        int index = -1;
        // '+' stops getopt_long from moving operands behind options, and ':' makes a missing value
        // come back as ':' rather than '?'.
        const int c = getopt_long(argc, argv, "+:", kOptions, &index);
        // A value that is itself an option counts as missing: in "--report --counts x" getopt_long
        // would take "--counts" as the report's file. A file of such a name can still be given as
        // "./--counts". An empty value, as in "--map=", is refused too, which lets an empty field
        // mean "not given" from here on.
        if (c == ':' || c == '?' || index < 0 || !optarg || !*optarg || IsOption(optarg)) {
            std::string name(arg + 2);
            name = name.substr(0, name.find('='));
            if (name == "trace-format" || name == "signal" || name == "clock" || name == "enable") {
                std::fprintf(stderr, "veskprof: option '--%s' needs a value\n", name.c_str());
            } else {
                std::fprintf(stderr, "veskprof: option '--%s' needs a file name\n", name.c_str());
            }
            return ParseResult::Failed;
        }
        // Stays null for --add-counts, which may be repeated and so skips the check for a second
        // use.
        std::string* slot = nullptr;
        // Fresh and empty in each round, so the slot check below cannot notice a second
        // --trace-format; formatGiven does that. The traceFormat field cannot tell either, as its
        // default is a valid format.
        std::string format;
        switch (c) {
            case kReport: slot = &options.report; break;
            case kCounts: slot = &options.counts; break;
            case kMap: slot = &options.map; break;
            case kLcov: slot = &options.lcov; break;
            case kSvg: slot = &options.svg; break;
            case kAddCounts: options.addCounts.push_back(optarg); break;
            case kTraceFormat: slot = &format; break;
            case kSignal: slot = &options.signal; break;
            case kClock: slot = &options.clock; break;
            case kEnable: slot = &options.enable; break;
            case kCalls: slot = &options.calls; break;
            case kFolded: slot = &options.folded; break;
            case kCallgrind: slot = &options.callgrind; break;
            case kFlame: slot = &options.flame; break;
            case kBaseline: slot = &options.baseline; break;
        }
        if (c == kTraceFormat) {
            if (formatGiven) {
                std::fputs("veskprof: option '--trace-format' given twice\n", stderr);
                return ParseResult::Failed;
            }
            formatGiven = true;
            if (!ParseTraceFormat(optarg, options.traceFormat)) {
                std::fprintf(stderr, "veskprof: unknown trace format '%s' (%s)\n", optarg,
                             TraceFormatNames(false).c_str());
                return ParseResult::Failed;
            }
        }
        if (slot) {
            if (!slot->empty()) {
                std::fprintf(stderr, "veskprof: option '--%s' given twice\n", kOptions[index].name);
                return ParseResult::Failed;
            }
            *slot = optarg;
        }
        options.any = true;
    }
    // The checks across options wait until the loop is done, so their order on the command line
    // does not matter: --signal may come before --trace-format vcd. They also come before the
    // count of operands, so a bad combination is reported first.
    const bool vcd = options.traceFormat == TraceFormat::Vcd;
    if (vcd && (options.signal.empty() || options.clock.empty())) {
        std::fputs(
            "veskprof: --trace-format vcd needs --signal (the program counter) and --clock\n",
            stderr);
        return ParseResult::Failed;
    }
    // --enable is optional with vcd, hence missing from the check above, but refused with the
    // other formats.
    if (!vcd && (!options.signal.empty() || !options.clock.empty() || !options.enable.empty())) {
        std::fputs("veskprof: --signal, --clock and --enable are for --trace-format vcd\n", stderr);
        return ParseResult::Failed;
    }
    if (!options.lcov.empty() && options.map.empty()) {
        std::fputs("veskprof: --lcov needs --map (the source lines come from the map)\n", stderr);
        return ParseResult::Failed;
    }
    // --callgrind alone does not satisfy this, as the baseline is not compared in that output.
    if (!options.baseline.empty() && options.calls.empty() && options.folded.empty() &&
        options.flame.empty()) {
        std::fputs(
            "veskprof: --baseline needs --calls, --folded or --flame (what it is compared in)\n",
            stderr);
        return ParseResult::Failed;
    }
    if (argc - optind != 3) {
        // What ended the options looks like one: name it before the usage.
        // (With three operands it is the trace's name, whatever it looks like;
        // --help and --version are known, only not alone.)
        const std::string_view first = optind < argc ? argv[optind] : "";
        // The size test leaves out a bare "--", which is no option name to complain about.
        if (first.starts_with("--") && first.size() > 2 && first != "--help" &&
            first != "--version")
            std::fprintf(stderr, "veskprof: unrecognized option '%s'\n", argv[optind]);
        return ParseResult::Usage;
    }
    options.traceName = argv[optind];
    options.symName = argv[optind + 1];
    options.profileName = argv[optind + 2];
    return ParseResult::Ok;
}
