// veskprof: counts the word addresses of a PC trace and writes the program's
// listing back out with each listed word's share of all samples in front.
//
//   veskprof [options] tracefile symfile outputfile
//
// The options add outputs (a report, the counts, an lcov tracefile, a
// picture) and inputs (counts of earlier runs, the source map); without them
// the run is exactly the three files' one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "callgraph.h"
#include "callout.h"
#include "counts.h"
#include "histogram.h"
#include "listing.h"
#include "map/sourcemap.h"
#include "options.h"
#include "profile.h"
#include "report.h"
#include "sources.h"
#include "stats.h"
#include "svg.h"
#include "trace.h"
#include "util/atomic_file.h"
#include "util/process.h"
#include "util/quote.h"
#include "vcd.h"

using vesk::util::Printable;

namespace {

constexpr const char* kUsage = "USAGE: veskprof tracefile symfile outputfile\n";

// Opens a file for reading. A directory is no file to read and counts as one
// that cannot be opened.
int OpenForReading(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The status after printing on standard output: a failed write is a failure.
int StdoutStatus() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fputs("veskprof: cannot write standard output\n", stderr);
    return 1;
}

// Memory runs out only for an enormous listing line: a message, status 1.
// exit() (not _Exit) removes the temporary files of the outputs.
void OnOutOfMemory() {
    std::fputs("veskprof: out of memory\n", stderr);
    std::exit(1);
}

// One of the new output files: what it is called in messages, its name, the
// file being written and what goes into it.
struct Output {
    const char* kind;
    std::string name;
    vesk::util::AtomicFile file;
    std::string content;

    bool save() { return file.write(content.data(), content.size()); }
};

// Where an output that does not exist yet will be: its directory's identity
// and its name there, so that two spellings of one new file ("./p.prof" and
// "p.prof", "d/../p.prof") are one place. Without a directory to be found
// (the output cannot be created anyway) the name as given stands for it.
struct NewFile {
    vesk::util::FileId dir;
    std::string name;
    bool operator==(const NewFile&) const = default;
};

NewFile PlaceOf(const std::string& output) {
    const std::size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    struct stat st;
    if (name.empty() || name == "." || name == ".." || ::stat(dir.c_str(), &st) != 0)
        return {{}, output};
    return {{st.st_dev, st.st_ino}, name};
}

// No output may be an input, and two outputs of one file would
// overwrite each other; a device (such as /dev/null) may take several.
// Existing files are compared by identity, new ones by where they will be.
// Prints the message and returns false when one is refused.
bool CheckOutputs(const std::vector<std::string>& names,
                  const std::vector<vesk::util::FileId>& inputs) {
    std::vector<vesk::util::FileId> written;
    std::vector<NewFile> created;
    for (const std::string& output : names) {
        if (vesk::util::IsAnyOf(output, inputs)) {
            vesk::util::ReportOutputIsInput(output);
            return false;
        }
        struct stat st;
        const bool exists = ::stat(output.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) continue;
        bool twice = false;
        if (exists) {
            const vesk::util::FileId id{st.st_dev, st.st_ino};
            twice = std::find(written.begin(), written.end(), id) != written.end();
            written.push_back(id);
        } else {
            NewFile place = PlaceOf(output);
            twice = std::find(created.begin(), created.end(), place) != created.end();
            created.push_back(std::move(place));
        }
        if (twice) {
            std::fprintf(stderr, "veskprof: two outputs are the same file: %s\n",
                         Printable(output).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int RunVeskprof(int argc, char** argv, Options opt) {
    vesk::util::HardenProcess();
    std::set_new_handler(OnOutOfMemory);
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(HelpText().c_str(), stdout);
        return StdoutStatus();
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::fputs("veskprof " VESK_VERSION "\n", stdout);
        return StdoutStatus();
    }
    switch (ParseCommandLine(argc, argv, opt)) {
        case ParseResult::Ok: break;
        case ParseResult::Failed: return 1;
        case ParseResult::Usage:
            if (opt.any) {
                std::fputs(kUsageWithOptions, stderr);
            } else {
                std::fputs(kUsage, stderr);
            }
            return 1;
    }

    // The inputs are opened first, so a missing trace or listing leaves no
    // profile file behind; every output is checked against all of them
    // before any is created.
    std::vector<vesk::util::FileId> inputs;
    auto remember = [&inputs](int fd) {
        if (auto id = vesk::util::IdOf(fd)) inputs.push_back(*id);
    };
    const int pctrace = OpenForReading(opt.traceName);
    if (pctrace < 0) {
        std::fprintf(stderr, "Could not open pc trace file: %s\n",
                     Printable(opt.traceName).c_str());
        return 1;
    }
    remember(pctrace);
    const int sym = OpenForReading(opt.symName);
    if (sym < 0) {
        std::fprintf(stderr, "Could not open sym file: %s\n", Printable(opt.symName).c_str());
        return 1;
    }
    remember(sym);
    int mapFd = -1;
    if (!opt.map.empty()) {
        mapFd = OpenForReading(opt.map);
        if (mapFd < 0) {
            std::fprintf(stderr, "Could not open map file: %s\n", Printable(opt.map).c_str());
            return 1;
        }
        remember(mapFd);
    }
    // Counts files are read one at a time, so that any number of them can be
    // added.
    std::unique_ptr<Tally> added;
    if (!opt.addCounts.empty()) added = std::make_unique<Tally>();
    CallGraph graph, addedGraph, baseline;
    // Opens a counts file and adds it in; false (the message printed) where
    // it cannot be opened or read.
    const auto readCounts = [&](const std::string& name, Tally& into, CallGraph* graph,
                                int* version) {
        const int fd = OpenForReading(name);
        if (fd < 0) {
            std::fprintf(stderr, "Could not open counts file: %s\n", Printable(name).c_str());
            return false;
        }
        remember(fd);
        std::string error;
        if (!AddCounts(fd, name, into, error, graph, version)) {
            std::fprintf(stderr, "veskprof: %s\n", error.c_str());
            return false;
        }
        ::close(fd);
        return true;
    };
    for (const std::string& countsName : opt.addCounts) {
        int version = 0;
        if (!readCounts(countsName, *added, opt.callGraph() ? &addedGraph : nullptr, &version))
            return 1;
        if (opt.callGraph() && version != 2) {
            std::fprintf(stderr,
                         "veskprof: %s holds no call graph (counts version %d); call graphs add "
                         "only counts written with --counts and a call graph's option\n",
                         Printable(countsName).c_str(), version);
            return 1;
        }
    }
    if (!opt.baseline.empty()) {
        int version = 0;
        auto ignored = std::make_unique<Tally>();
        if (!readCounts(opt.baseline, *ignored, &baseline, &version)) return 1;
        if (version != 2) {
            std::fprintf(stderr,
                         "veskprof: the baseline %s holds no call graph (counts version %d)\n",
                         Printable(opt.baseline).c_str(), version);
            return 1;
        }
    }

    std::vector<std::unique_ptr<Output>> outputs;
    for (auto [kind, given] : {std::pair{"report", &opt.report},
                               {"counts", &opt.counts},
                               {"lcov", &opt.lcov},
                               {"svg", &opt.svg},
                               {"calls", &opt.calls},
                               {"folded", &opt.folded},
                               {"callgrind", &opt.callgrind},
                               {"flame", &opt.flame}}) {
        if (given->empty()) continue;
        auto o = std::make_unique<Output>();
        o->kind = kind;
        o->name = *given;
        outputs.push_back(std::move(o));
    }
    std::vector<std::string> outputNames = {opt.profileName};
    for (const auto& o : outputs) outputNames.push_back(o->name);
    if (!CheckOutputs(outputNames, inputs)) return 1;

    // The map is read whole and checked before anything is written.
    vesk::map::SourceMap map;
    if (mapFd >= 0) {
        std::string error;
        if (!vesk::map::Read(mapFd, Printable(opt.map), map, error)) {
            std::fprintf(stderr, "veskprof: %s\n", error.c_str());
            return 1;
        }
        ::close(mapFd);
    }

    // The call graph reads the listing's words before the trace, and the
    // listing again for the profile.
    std::unique_ptr<FlowTable> flow;
    if (opt.callGraph()) {
        flow = std::make_unique<FlowTable>();
        const bool withMap = !opt.map.empty();
        const bool read = flow->read(sym, [&map, withMap](const Routine& r) {
            const auto* s = withMap ? map.statementAt(r.first) : nullptr;
            using Kind = vesk::map::Statement::Kind;
            return s && (s->kind == Kind::Data || s->kind == Kind::Node);
        });
        if (!read) {
            std::fprintf(stderr, "Could not read sym file: %s\n", Printable(opt.symName).c_str());
            return 1;
        }
        if (::lseek(sym, 0, SEEK_SET) != 0) {
            std::fprintf(
                stderr,
                "veskprof: call graphs read the listing twice, and %s cannot be read again\n",
                Printable(opt.symName).c_str());
            return 1;
        }
    }

    ProfileWriter profile;
    if (!profile.open(opt.profileName)) {
        std::fprintf(stderr, "Could not open profil file:%s\n", Printable(opt.profileName).c_str());
        return 1;
    }
    for (auto& o : outputs) {
        if (!o->file.open(o->name)) {
            std::fprintf(stderr, "Could not open %s file: %s\n", o->kind,
                         Printable(o->name).c_str());
            return 1;
        }
    }

    auto pcoccur = std::make_unique<Tally>();
    std::unique_ptr<CallWalker> walker;
    if (flow) walker = std::make_unique<CallWalker>(*flow, opt.traceName);
    const TraceResult trace =
        opt.traceFormat == TraceFormat::Vcd
            ? CountVcd(pctrace, *pcoccur, {opt.signal, opt.clock, opt.enable}, std::size_t{1} << 20,
                       walker.get())
        : walker ? CountTraceInOrder(pctrace, *pcoccur, opt.traceFormat, *walker)
                 : CountTrace(pctrace, *pcoccur, opt.traceFormat, opt.traceThreads);
    if (trace.readError) {
        std::fprintf(stderr, "Could not read pc trace file: %s\n",
                     Printable(opt.traceName).c_str());
        return 1;
    }
    if (!trace.error.empty()) {
        std::fprintf(stderr, "veskprof: %s\n", trace.error.c_str());
        return 1;
    }
    // A binary trace cut inside a word was not written whole.
    if (WordBytes(opt.traceFormat) > 0 && trace.stop.stopped) {
        std::fprintf(stderr,
                     "veskprof: the trace ends inside a word: reading stopped at byte %lld, at an "
                     "item that is "
                     "not a whole word of %u bytes\n",
                     static_cast<long long>(trace.stop.offset), WordBytes(opt.traceFormat));
        return 1;
    }
    ::close(pctrace);
    if (walker) {
        // A trace that is no full trace of this program gives no call graph.
        const std::string refusal = walker->finish();
        if (!refusal.empty()) {
            std::fprintf(stderr, "veskprof: %s\n", refusal.c_str());
            return 1;
        }
        graph = walker->graph();
        walker.reset();
        if (!graph.merge(addedGraph)) {
            std::fputs("veskprof: the trace's counts and the added counts are too large to add\n",
                       stderr);
            return 1;
        }
    }
    std::uint64_t traceSamples = 0;
    for (std::size_t a = 0; a < kAddresses; ++a) traceSamples += (*pcoccur)[a];
    if (added && !AddTally(*pcoccur, *added)) {
        std::fputs("veskprof: the trace's counts and the added counts are too large to add\n",
                   stderr);
        return 1;
    }
    // The count is unsigned: added counts may take it past what a long long holds.
    if ((*pcoccur)[kOutside] > 0) {
        std::fprintf(stderr, "Warning: %llu trace values outside 0 to 65535 ignored\n",
                     static_cast<unsigned long long>((*pcoccur)[kOutside]));
    }
    // A trace that stopped early gave a profile of its first part only.
    if (trace.stop.stopped) {
        std::fprintf(
            stderr,
            "Warning: reading stopped at byte %lld of the trace, at an item that is not %s\n",
            static_cast<long long>(trace.stop.offset), ItemOf(opt.traceFormat));
    }

    auto histogram = std::make_unique<Histogram>();
    ComputeHistogram(*pcoccur, *histogram);

    std::optional<ListingStats> stats;
    if (!outputs.empty()) stats.emplace(*pcoccur);
    if (stats && !opt.map.empty()) stats->markData(DataWords(map));
    LineReader listing(sym);
    WriteProfile(listing, *histogram, profile, stats ? &*stats : nullptr);
    ::close(sym);
    if (listing.failed()) {
        std::fprintf(stderr, "Could not read sym file: %s\n", Printable(opt.symName).c_str());
        return 1;
    }
    if (!profile.flush()) {
        std::fprintf(stderr, "Could not write profile file: %s\n",
                     Printable(opt.profileName).c_str());
        return 1;
    }

    if (stats) {
        stats->finish();
        SourceCoverage coverage;
        if (!opt.map.empty()) {
            // A label before data words or a table's nodes starts no routine.
            stats->dropRoutines([&map](const Routine& r) {
                const auto* s = map.statementAt(r.first);
                using Kind = vesk::map::Statement::Kind;
                return s && (s->kind == Kind::Data || s->kind == Kind::Node);
            });
            std::string error;
            if (!AttributeToSources(map, *stats, coverage, error)) {
                std::fprintf(stderr, "veskprof: the map %s does not fit the listing %s: %s\n",
                             Printable(opt.map).c_str(), Printable(opt.symName).c_str(),
                             error.c_str());
                return 1;
            }
        }
        for (auto& o : outputs) {
            const std::string_view kind = o->kind;
            if (kind == "report") {
                ReportInput in;
                in.traceName = opt.traceName;
                in.symName = opt.symName;
                in.mapName = opt.map;
                in.added = opt.addCounts;
                in.traceSamples = traceSamples;
                in.trace = &trace;
                in.format = opt.traceFormat;
                in.stats = &*stats;
                if (!opt.map.empty()) {
                    in.map = &map;
                    in.coverage = &coverage;
                }
                o->content = FormatReport(in);
            } else if (kind == "counts") {
                o->content = FormatCounts(*pcoccur, flow ? &graph : nullptr);
            } else if (kind == "lcov") {
                o->content = FormatLcov(coverage);
            } else if (flow && kind != "svg") {
                CallInput in;
                in.graph = &graph;
                in.baseline = opt.baseline.empty() ? nullptr : &baseline;
                in.table = flow.get();
                in.pcoccur = pcoccur.get();
                in.map = opt.map.empty() ? nullptr : &map;
                in.traceName = opt.traceName;
                in.symName = opt.symName;
                in.baselineName = opt.baseline;
                o->content = kind == "calls"    ? FormatCalls(in)
                             : kind == "folded" ? FormatFolded(in)
                             : kind == "flame"  ? FormatFlame(in)
                                                : FormatCallgrind(in);
            } else {
                o->content = FormatSvg(*stats, opt.symName, opt.map.empty() ? nullptr : &coverage);
            }
            if (!o->save()) {
                std::fprintf(stderr, "Could not write %s file: %s\n", o->kind,
                             Printable(o->name).c_str());
                return 1;
            }
        }
    }

    // Everything is written: the files take their places.
    if (!profile.commit()) {
        std::fprintf(stderr, "Could not write profile file: %s\n",
                     Printable(opt.profileName).c_str());
        return 1;
    }
    for (auto& o : outputs) {
        if (!o->file.commit()) {
            std::fprintf(stderr, "Could not write %s file: %s\n", o->kind,
                         Printable(o->name).c_str());
            return 1;
        }
    }
    return 0;
}

// The program counts a large trace on every processor it may run on.
int main(int argc, char** argv) {
    Options run;
    run.traceThreads = UsableCores();
    return RunVeskprof(argc, argv, run);
}
