/*
 * Builds the whole report as one string, section by section, from figures that are already
 * counted; nothing is written to a file here. The stats and trace pointers are dereferenced
 * unchecked and must be set, while map and coverage may be null and then drop their rows and
 * notes. Small helpers turn numbers into fixed-width text, and Row lines them up in the first two
 * sections; the two tables below format their own columns.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>

#include "util/quote.h"

std::string Share(std::uint64_t hits, std::uint64_t total) {
    // The dash fills the same six columns as a number, so tables stay aligned, and the division by
    // zero is avoided.
    if (total == 0) return "     -";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%6.2f",
                  static_cast<double>(hits) * 100.0 / static_cast<double>(total));
    return buf;
}

namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

// "  label ........ value", the value right-aligned.
void Row(std::string& out, const std::string& label, const std::string& value,
         const std::string& after = "") {
    // A label of up to 34 characters and a 64-bit number of 20 digits make 56 characters, which
    // fits; longer text would be cut. The text in after bypasses the buffer and may have any
    // length.
    char buf[64];
    std::snprintf(buf, sizeof buf, "  %-34s%14s", label.c_str(), value.c_str());
    out += buf;
    if (!after.empty()) out += "  " + after;
    out += '\n';
}

std::string Pct(std::uint64_t part, std::uint64_t whole) { return Share(part, whole) + " %"; }

// Pads with blanks, not zeros: address 31 becomes "[  1F]".
std::string Address(std::uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "[%4X]", static_cast<unsigned>(a));
    return buf;
}

}  // namespace

std::string FormatReport(const ReportInput& in) {
    const ListingStats& s = *in.stats;
    std::string out = "veskprof report\n";
    out += "  trace    " + in.traceName + "\n";
    out += "  listing  " + in.symName + "\n";
    if (in.map) out += "  map      " + in.mapName + "\n";
    for (const auto& a : in.added) out += "  added    " + a + "\n";

    out += "\nSamples\n";
    const std::uint64_t total = s.total();
    Row(out, "samples read", Num(total));
    if (!in.added.empty()) {
        Row(out, "from the trace", Num(in.traceSamples));
        // The subtraction is unsigned, so traceSamples must not exceed the total, which includes
        // it.
        Row(out, "from the added counts", Num(total - in.traceSamples));
    }
    Row(out, "on listed words", Num(s.onListed()), Pct(s.onListed(), total));
    Row(out, "on addresses the listing lacks", Num(total - s.onListed()),
        Pct(total - s.onListed(), total));
    Row(out, "values outside 0 to 65535", Num(s.outside()), "ignored");
    // Only the formats that can hold an unknown PC have the row.
    if (RowOf(in.format).unknowns)
        Row(out, "unknown values (x or z)", Num(in.trace->unknown), "no samples");
    const TraceStop& stop = in.trace->stop;
    if (stop.stopped) {
        // Reading ended at this item, so the trace's share of the rows above covers only what came
        // before it.
        out += "  reading stopped at byte " + Num(stop.offset) + " of the trace, at the item " +
               vesk::util::CString(stop.excerpt) + ", which is not " + ItemOf(in.format) + "\n";
    } else {
        out += "  the trace was read to its end\n";
    }

    out += "\nCoverage\n";
    if (s.knowsData()) {
        // Data words and table nodes are no code that could have run.
        Row(out, "code words listed", Num(s.codeWords()));
        Row(out, "code words executed", Num(s.codeExecuted()),
            Pct(s.codeExecuted(), s.codeWords()));
        Row(out, "data words listed", Num(s.dataWords()), ".WORD and table nodes");
        Row(out, "data words executed", Num(s.dataExecuted()),
            s.dataExecuted() > 0 ? "data that ran" : "");
    } else {
        // Code and data cannot be told apart here, so the share is taken of the listed words as a
        // whole.
        Row(out, "words listed", Num(s.listedWords()));
        Row(out, "words executed", Num(s.executedWords()), Pct(s.executedWords(), s.listedWords()));
    }
    // Each comparison adds 0 or 1.
    std::uint64_t routinesRun = 0;
    for (const Routine& r : s.routines()) routinesRun += r.samples > 0;
    Row(out, "routines", Num(s.routines().size()));
    Row(out, "routines executed", Num(routinesRun), Pct(routinesRun, s.routines().size()));
    // Tested apart from the map, since the two pointers are set separately.
    if (in.coverage) {
        Row(out, "source lines", Num(in.coverage->lines));
        Row(out, "source lines executed", Num(in.coverage->linesHit),
            Pct(in.coverage->linesHit, in.coverage->lines));
    }

    out += "\nRoutines by samples\n";
    // Starts at the length of the heading "routine" and is capped at 40, so one very long name
    // does not widen the column for the rest.
    std::size_t width = 7;
    for (const Routine& r : s.routines()) width = std::max(width, r.name.size());
    width = std::min<std::size_t>(width, 40);
    char buf[256];
    // The lone blank after "share" stands above the percent sign of the rows.
    std::snprintf(buf, sizeof buf, "  %6s %s  %12s  %6s  %8s  %-*s  hottest word\n", "share", " ",
                  "samples", "words", "executed", static_cast<int>(width), "routine");
    out += buf;
    for (const Routine* r : s.routinesBySamples()) {
        std::snprintf(buf, sizeof buf, "  %s %%  %12s  %6u  %8u  ",
                      Share(r->samples, total).c_str(), Num(r->samples).c_str(), r->words,
                      r->executed);
        out += buf;
        std::string name = r->name;
        // Only pads: resize would cut a name longer than the column, which instead pushes the rest
        // of its row to the right. Appending the name outside buf also keeps its length from
        // mattering to the buffer.
        if (name.size() < width) name.resize(width, ' ');
        out += name;
        // A routine without samples has no hottest word to show. Its row would end in the name's
        // padding, which the loop below strips.
        if (r->hottest.samples > 0)
            out += "  " + Address(r->hottest.address) + " " + r->hottest.text;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
    }

    out += "\nHottest words\n";
    std::snprintf(buf, sizeof buf, "  %6s %s  %12s  %6s  statement%s\n", "share", " ", "samples",
                  "word", in.map ? "  (source)" : "");
    out += buf;
    if (s.hottest().empty()) out += "  (no word was executed)\n";
    for (const HotWord& w : s.hottest()) {
        std::snprintf(buf, sizeof buf, "  %s %%  %12s  %s  ", Share(w.samples, total).c_str(),
                      Num(w.samples).c_str(), Address(w.address).c_str());
        out += buf;
        out += w.text;
        if (in.map) {
            // An empty result means no source position for the word, and the parentheses are left
            // out.
            const std::string where = SourceOf(*in.map, w.address);
            if (!where.empty()) out += "  (" + where + ")";
            if (s.isData(w.address)) out += "  data that ran";
        }
        out += '\n';
    }
    return out;
}
