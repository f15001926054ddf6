/*
 * Turns a call graph of samples into text: a report of totals, routines and their callers and
 * callees, a list of folded stacks, and a callgrind profile. The report and the profile take
 * inclusive, self and edge samples from InclusiveOf, but call counts from the graph's own tables;
 * the two are joined by routine name, and a name without an entry reads as zero or a dash. Shares
 * are taken against the sum of a run's own stacks, so runs of different length can be compared.
 * The input is read and never changed, and the functions share no state.
 */
#include "callout.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "report.h"
#include "sources.h"

namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

// A change of share in points, signed ("+1.25", "-0.50").
std::string Points(double now, double then) {
    char buf[32];
    // The plus flag forces a sign, so an unchanged share prints +0.00; a fall too small for two
    // decimals prints -0.00.
    std::snprintf(buf, sizeof buf, "%+.2f", now - then);
    return buf;
}

// A percentage and not a ratio: 1 of 8 gives 12.5. An empty whole gives 0, so a run without
// samples does not divide by zero.
double Fraction(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

// Sums the stacks and does not use g.samples; this sum is the whole for the shares of the report
// and the summary of the callgrind profile.
std::uint64_t TotalOf(const CallGraph& g) {
    std::uint64_t t = 0;
    for (const auto& [stack, n] : g.stacks) t += n;
    return t;
}

// The routines in listing order first, then the other names in byte order.
std::vector<std::string> Order(const CallInput& in, const Inclusive& inc) {
    std::vector<std::string> order;
    // A name keeps the place of the first source that has it: with B, A in the listing and A, C in
    // the inclusive counts the order is B, A, C.
    std::set<std::string> seen;
    for (const std::string& name : in.table->names())
        if (seen.insert(name).second) order.push_back(name);
    for (const auto& [name, n] : inc.routines)
        if (seen.insert(name).second) order.push_back(name);
    for (const auto& [name, c] : in.graph->calls)
        if (seen.insert(name).second) order.push_back(name);
    return order;
}

// Where the longest call began: the sample's index (and the time of its
// edge), behind the trace's name when it came from another run's counts.
std::string Longest(const CallStats& c, const std::string& traceName) {
    // Without an ended call there is no longest one to place. Otherwise index 120 at time 4500
    // gives "120 @4500", and "other:120 @4500" when the call comes from a trace named other.
    if (c.ended == 0) return "-";
    std::string s = c.trace == traceName ? Num(c.index) : c.trace + ":" + Num(c.index);
    if (c.timed) s += " @" + Num(c.time);
    return s;
}

// One line of a routine's callers or callees.
struct Link {
    std::string name;
    // Calls of one kind, either by interrupt or not; a pair entered both ways has two links.
    std::uint64_t calls = 0;
    // Belongs to the pair as a whole, so both links of a pair entered both ways carry the same
    // number, and adding them would count it twice.
    std::uint64_t samples = 0;
    bool interrupt = false;
};

}  // namespace

// The graph and the table must be set; the baseline may be null. The sorted list of names drives
// both the table of routines and the blocks of callers and callees, so a routine without inclusive
// samples gets no block of its own, though it can still appear as a link in the block of another.
std::string FormatCalls(const CallInput& in) {
    const CallGraph& g = *in.graph;
    const Inclusive inc = InclusiveOf(g);
    const std::uint64_t total = TotalOf(g);
    Inclusive then;
    std::uint64_t thenTotal = 0;
    if (in.baseline) {
        then = InclusiveOf(*in.baseline);
        thenTotal = TotalOf(*in.baseline);
    }
    std::uint64_t calls = 0, byInterrupt = 0;
    for (const auto& [name, c] : g.calls) {
        calls += c.calls;
        byInterrupt += c.byInterrupt;
    }

    std::string out = "veskprof call graph\n";
    out += "  trace     " + in.traceName + "\n";
    out += "  listing   " + in.symName + "\n";
    if (in.baseline) out += "  baseline  " + in.baselineName + "\n";
    out += "\nTotals\n";
    auto row = [&out](const char* label, std::uint64_t v) {
        char buf[96];
        // Two blanks, 34 places for the label, at most 20 digits and a line feed make 57 bytes,
        // which the buffer holds.
        std::snprintf(buf, sizeof buf, "  %-34s%14llu\n", label,
                      static_cast<unsigned long long>(v));
        out += buf;
    };
    row("samples", g.samples);
    row("changes of address", g.changes);
    row("explained", g.explained);
    row("calls", calls);
    row("of them entered by interrupt", byInterrupt);
    row("calls open at the end", g.open);

    // Routines by inclusive samples, most first; ties in listing order.
    std::vector<std::string> by;
    for (const std::string& name : Order(in, inc)) {
        // Names known from the calls alone drop out here. What passes has an entry in
        // inc.routines, which lets the sort and the table use at() without a check.
        auto it = inc.routines.find(name);
        if (it != inc.routines.end() && it->second > 0) by.push_back(name);
    }
    // The sort has to be stable, since the comparison looks at samples alone and the listing order
    // of ties comes from the order of insertion.
    std::stable_sort(by.begin(), by.end(), [&inc](const std::string& a, const std::string& b) {
        return inc.routines.at(a) > inc.routines.at(b);
    });
    out += "\nRoutines by inclusive samples\n";
    out += "  incl %";
    if (in.baseline) out += "  then %  change";
    out +=
        "     inclusive          self     calls  shortest        mean   longest     longest at  "
        "with intr  routine\n";
    for (const std::string& name : by) {
        const std::uint64_t incl = inc.routines.at(name);
        const auto self = inc.self.find(name);
        const auto c = g.calls.find(name);
        // Stands in for a routine that has samples but no entry among the calls. cs may refer to
        // it, so it has to live as long as cs.
        const CallStats none;
        const CallStats& cs = c == g.calls.end() ? none : c->second;
        const bool ended = cs.ended > 0;
        // Stays a dash unless a call has ended, which also keeps the division below from a zero
        // divisor; a sum of 10 over 4 ended calls gives 2.50.
        char mean[32] = "-";
        if (ended)
            std::snprintf(mean, sizeof mean, "%.2f",
                          static_cast<double>(cs.sum) / static_cast<double>(cs.ended));
        char buf[512];
        std::string share = Share(incl, total);
        if (in.baseline) {
            const auto t = then.routines.find(name);
            const std::uint64_t before = t == then.routines.end() ? 0 : t->second;
            // The change is padded by hand to six characters: +1.25 has five and gets one blank.
            // The min keeps the unsigned subtraction from wrapping when the text is longer, as
            // +100.00 is with seven.
            share +=
                "  " + Share(before, thenTotal) + "  " +
                std::string(
                    6 - std::min<std::size_t>(
                            6, Points(Fraction(incl, total), Fraction(before, thenTotal)).size()),
                    ' ') +
                Points(Fraction(incl, total), Fraction(before, thenTotal));
        }
        std::snprintf(buf, sizeof buf, "  %s  %12s  %12s  %8s  %8s  %10s  %8s  %13s  %9s  %s\n",
                      share.c_str(), Num(incl).c_str(),
                      Num(self == inc.self.end() ? 0 : self->second).c_str(), Num(cs.calls).c_str(),
                      ended ? Num(cs.shortest).c_str() : "-", mean,
                      ended ? Num(cs.longest).c_str() : "-", Longest(cs, in.traceName).c_str(),
                      ended ? Num(cs.longestWith).c_str() : "-", name.c_str());
        out += buf;
    }
    if (in.baseline) {
        // Routines that ran then and not now.
        for (const auto& [name, n] : then.routines) {
            if (inc.routines.count(name) || n == 0) continue;
            char buf[256];
            std::snprintf(buf, sizeof buf,
                          "  %s  %s  %6s  %12s  %12s  %8s  %8s  %10s  %8s  %13s  %9s  %s\n",
                          Share(0, total).c_str(), Share(n, thenTotal).c_str(),
                          Points(0, Fraction(n, thenTotal)).c_str(), "0", "0", "0", "-", "-", "-",
                          "-", "-", name.c_str());
            out += buf;
        }
    }

    // Callers and callees.
    std::map<std::string, std::vector<Link>> callers, callees;
    std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::uint64_t>>
        pairs;  // calls, by interrupt
    // The third part of an edge's key says whether an interrupt made the call, so two edges can
    // fold into one pair: 5 ordinary calls and 2 by interrupt give {5, 2}.
    for (const auto& [edge, n] : g.edges) {
        auto& p = pairs[{std::get<0>(edge), std::get<1>(edge)}];
        (std::get<2>(edge) ? p.second : p.first) += n;
    }
    // Pairs that hold samples but no counted call join with zero calls. An empty caller marks the
    // first frame of a stack, which has no caller to list.
    for (const auto& [edge, n] : inc.edges)
        if (!edge.first.empty()) pairs.try_emplace(edge);
    for (const auto& [edge, p] : pairs) {
        const auto s = inc.edges.find(edge);
        const std::uint64_t samples = s == inc.edges.end() ? 0 : s->second;
        for (int interrupt = 0; interrupt < 2; ++interrupt) {
            const std::uint64_t n = interrupt ? p.second : p.first;
            // {5, 2} gives two lines and {0, 2} the interrupt line alone. {0, 0} still gives one
            // line with 0 calls, so that the samples of the pair are shown.
            if (n == 0 && (interrupt || p.second > 0)) continue;
            callees[edge.first].push_back({edge.second, n, samples, interrupt != 0});
            callers[edge.second].push_back({edge.first, n, samples, interrupt != 0});
        }
    }
    auto sorted = [](std::vector<Link>& links) {
        std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
            // Within one list a name occurs at most once for each kind of call, so these three
            // keys leave no ties and the result does not depend on the order of insertion.
            if (a.calls != b.calls) return a.calls > b.calls;
            if (a.name != b.name) return a.name < b.name;
            return a.interrupt < b.interrupt;
        });
    };
    out += "\nCallers and callees (calls, and the callee's inclusive samples under that caller)\n";
    for (const std::string& name : by) {
        out += "\n" + name + "\n";
        // Indexing creates an empty list for a routine without links, which is then skipped. The
        // pointers stay valid because a std::map does not move its elements when others are
        // inserted.
        for (auto [label, links] :
             {std::pair{"callers", &callers[name]}, {"callees", &callees[name]}}) {
            if (links->empty()) continue;
            sorted(*links);
            out += std::string("  ") + label + "\n";
            for (const Link& l : *links) {
                char buf[96];
                // Only the two numbers go through the buffer; the name is appended to the string,
                // so its length does not matter here.
                std::snprintf(buf, sizeof buf, "    %10llu  %12llu  ",
                              static_cast<unsigned long long>(l.calls),
                              static_cast<unsigned long long>(l.samples));
                out += buf + l.name + (l.interrupt ? " (interrupt)" : "") + "\n";
            }
        }
    }
    return out;
}

// Without a baseline a stack is followed by one count, with one by two. The line is the stack's
// text as the graph holds it.
std::string FormatFolded(const CallInput& in) {
    std::string out;
    if (!in.baseline) {
        for (const auto& [stack, n] : in.graph->stacks) out += stack + " " + Num(n) + "\n";
        return out;
    }
    // The differential form: the baseline's count, then this run's.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> both;
    // A new entry starts as {0, 0}, so a stack found in one run alone gets 0 for the other: 7
    // samples now and none then end the line in "0 7".
    for (const auto& [stack, n] : in.baseline->stacks) both[stack].first = n;
    for (const auto& [stack, n] : in.graph->stacks) both[stack].second = n;
    for (const auto& [stack, p] : both)
        out += stack + " " + Num(p.first) + " " + Num(p.second) + "\n";
    return out;
}

// ---------------------------------------------------------------------------
// callgrind

namespace {

struct Place {
    std::string file;
    std::uint64_t line = 0;
    // Ordering by file first keeps the lines of one file together in a map, so the profile changes
    // file at most once for each file of a routine.
    bool operator<(const Place& o) const { return file != o.file ? file < o.file : line < o.line; }
};

}  // namespace

// Writes for each routine its own samples by line, then its calls with the inclusive samples of
// the callee. The graph, the table and pcoccur must be set; the map may be null, and the positions
// are then lines of the listing.
std::string FormatCallgrind(const CallInput& in) {
    const CallGraph& g = *in.graph;
    const Inclusive inc = InclusiveOf(g);
    const FlowTable& table = *in.table;
    auto placeOf = [&](std::uint32_t a) -> Place {
        if (in.map) {
            // The source map is asked first. With no statement at the address, or a file number
            // outside the map's list, the place falls back to the listing, so an address still
            // gets a position.
            if (const auto* s = in.map->statementAt(a);
                s && s->file >= 0 && static_cast<std::size_t>(s->file) < in.map->files.size())
                return {AbsolutePath(in.map->files[static_cast<std::size_t>(s->file)].name,
                                     in.map->directory),
                        static_cast<std::uint64_t>(s->line)};
        }
        return {in.symName, table.lineOf(a)};
    };
    // Each routine's self samples on its lines, and where it starts.
    std::map<std::string, std::map<Place, std::uint64_t>> lines;
    std::map<std::string, Place> first;
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
        const std::uint64_t n = (*in.pcoccur)[a];
        const bool listed = table.lineOf(a) > 0;
        // An address with samples is kept even when the listing lacks it, otherwise its samples
        // would be missing from the profile.
        if (n == 0 && !listed) continue;
        const std::string name = table.name(table.routineOf(a));
        const Place p = placeOf(a);
        // Addresses ascend, so the first place met is that of the routine's lowest listed or
        // sampled word.
        if (!first.count(name)) first[name] = p;
        if (n > 0) lines[name][p] += n;
    }
    auto start = [&](const std::string& name) {
        auto it = first.find(name);
        return it == first.end() ? Place{in.symName, 0} : it->second;
    };
    // The calls on each edge, whatever entered them.
    std::map<std::pair<std::string, std::string>, std::uint64_t> calls;
    for (const auto& [edge, n] : g.edges) calls[{std::get<0>(edge), std::get<1>(edge)}] += n;
    std::map<std::string, std::vector<std::pair<std::string, std::uint64_t>>> out_edges;
    // The empty caller is kept here, unlike in the text report: its edges lead to the first
    // frames, which the root entry calls.
    for (const auto& [edge, n] : inc.edges) out_edges[edge.first].push_back({edge.second, n});

    std::string out = "# callgrind format\nversion: 1\ncreator: veskprof " VESK_VERSION "\n";
    out += "cmd: " + in.traceName + "\n";
    out += "positions: line\nevents: Samples\nsummary: " + Num(TotalOf(g)) + "\n";
    // The union is needed because a routine can have inclusive samples through its callees and
    // none on its own lines; it still needs an entry to carry its calls.
    std::set<std::string> names;
    for (const auto& [name, n] : inc.routines) names.insert(name);
    for (const auto& [name, n] : lines) names.insert(name);
    // A call's cost stands on the line of the caller's first word that calls
    // the callee (by the listing), else on the caller's first line.
    std::map<std::pair<std::string, std::string>, Place> sites;
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
        const WordFlow& w = table.flow(a);
        if (w.kind != Flow::Call || table.lineOf(a) == 0) continue;
        // try_emplace leaves an existing entry alone, so with calls of the same callee at 100 and
        // 340 the place of 100 stands.
        sites.try_emplace({table.name(table.routineOf(a)), table.name(table.routineOf(w.target))},
                          placeOf(a));
    }
    auto edgesOf = [&](const std::string& caller, const Place& at) {
        for (const auto& [callee, samples] : out_edges[caller]) {
            const Place to = start(callee);
            const auto site = sites.find({caller, callee});
            // The cost line below carries a line number without a file and is read in the current
            // one. A call site in another file would therefore point to a wrong line, and the
            // routine's start is used instead.
            const Place from =
                site != sites.end() && site->second.file == at.file ? site->second : at;
            const auto c = calls.find({caller, callee});
            // The callee's file only where it is another: a reader may spell
            // the current file otherwise (relative to where it runs).
            if (to.file != at.file) out += "cfl=" + to.file + "\n";
            out += "cfn=" + callee + "\n";
            // The trace calls each first frame once.
            const std::uint64_t n = caller.empty() ? 1 : c == calls.end() ? 0 : c->second;
            out += "calls=" + Num(n) + " " + Num(to.line) + "\n";
            // The format ties this line to the calls= line right before it: the caller's line and
            // the inclusive cost of those calls. Nothing may be written between the two.
            out += Num(from.line) + " " + Num(samples) + "\n";
        }
    };
    // The root: the trace, which calls the first frames.
    // It stands in the file of the first frame that holds the most samples.
    Place root{in.symName, 0};
    std::uint64_t most = 0;
    // The strict comparison lets the earlier callee win a tie. Without stacks the root stays in
    // the listing.
    for (const auto& [callee, samples] : out_edges[""])
        if (samples > most) {
            most = samples;
            root = Place{start(callee).file, 0};
        }
    out += "\nfl=" + root.file + "\nfn=[trace]\n";
    edgesOf("", root);
    for (const std::string& name : names) {
        const Place at = start(name);
        out += "\nfl=" + at.file + "\nfn=" + name + "\n";
        // Tracks the file that a reader takes as current, so that a switch is written only where
        // the file changes.
        std::string file = at.file;
        for (const auto& [p, n] : lines[name]) {
            if (p.file != file) {
                out += "fi=" + p.file + "\n";
                file = p.file;
            }
            out += Num(p.line) + " " + Num(n) + "\n";
        }
        // Returns to the routine's own file before its calls are written, since edgesOf relies on
        // at.file being the current one.
        if (file != at.file) out += "fe=" + at.file + "\n";
        edgesOf(name, at);
    }
    return out;
}
