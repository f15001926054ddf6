/*
 * Writes the tally of samples by address as text, reads such text back and adds it to a running
 * tally, together with a call graph's records where there are some. FormatCounts puts the sum of
 * the counts in the header, and AddCounts sums the lines again and refuses a file where the two
 * differ. AddCounts parses into a tally and a graph of its own and hands them on only after the
 * whole file was accepted, so a fault leaves the caller's data as it was.
 */
#include "counts.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "callgraph.h"
#include "decimal.h"
#include "util/quote.h"

namespace {

constexpr std::string_view kMagic = "vesk-counts";
// Written when no call graph is given; AddCounts reads both versions.
constexpr int kVersion = 1;
constexpr int kGraphVersion = 2;  // with the call graph's records
// The call graph's records make a counts file larger; this bounds what is
// read of one.
constexpr std::size_t kGraphLimit = std::size_t{1} << 30;

// The fields of a line, split at single blanks.
std::size_t Split(std::string_view line, std::string_view* fields, std::size_t max) {
    std::size_t n = 0;
    for (;;) {
        const std::size_t blank = line.find(' ');
        // Tested before the store, so the array is not overrun; max + 1 then fails the caller's
        // test for an exact number of fields. Two blanks in a row give an empty field: "12  7" has
        // three.
        if (n == max) return max + 1;
        fields[n++] = line.substr(0, blank);
        if (blank == std::string_view::npos) return n;
        line.remove_prefix(blank + 1);
    }
}

}  // namespace

std::string FormatCounts(const Tally& pcoccur, const CallGraph* graph) {
    std::uint64_t total = 0;
    // The values at kOutside are left out of the sum and have their own field in the header.
    for (std::size_t a = 0; a < kAddresses; ++a) total += pcoccur[a];
    std::string out =
        std::string(kMagic) + " " + std::to_string(graph ? kGraphVersion : kVersion) + " samples ";
    AppendDecimal(out, total);
    out += " outside ";
    AppendDecimal(out, pcoccur[kOutside]);
    out += '\n';
    for (std::size_t a = 0; a < kAddresses; ++a) {
        // Ascending addresses without zero counts are what AddCounts demands when it reads the
        // file back.
        if (pcoccur[a] == 0) continue;
        AppendDecimal(out, a);
        out += ' ';
        AppendDecimal(out, pcoccur[a]);
        out += '\n';
    }
    if (graph) out += graph->records();
    return out;
}

// Works in two passes: the first only checks and the second adds, so a refusal leaves no part of
// the sum behind.
bool AddTally(Tally& into, const Tally& from) {
    std::uint64_t total = 0;
    for (std::size_t a = 0; a < kAddresses; ++a) {
        // The first test comes before the sum it guards, so into[a] + from[a] cannot wrap in the
        // second one.
        if (into[a] > UINT64_MAX - from[a] || into[a] + from[a] > UINT64_MAX - total) return false;
        total += into[a] + from[a];
    }
    if (into[kOutside] > UINT64_MAX - from[kOutside]) return false;
    // Runs over the whole tally and not just the addresses, which takes in the slot kOutside.
    for (std::size_t a = 0; a < into.size(); ++a) into[a] += from[a];
    return true;
}

bool AddCounts(int fd, const std::string& name, Tally& pcoccur, std::string& error,
               CallGraph* graph, int* versionRead) {
    const std::string shown = vesk::util::Printable(name);  // the name in a message
    // At most 65536 lines of at most 26 bytes and a header: anything larger
    // is no counts file, and is refused before it is read whole.
    constexpr std::size_t kLimit = 128 + kAddresses * 27;
    std::string text;
    char buf[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no fault of the file, so the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = shown + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        text.append(buf, static_cast<std::size_t>(got));
        // Checked after each block, so at most one block more than the limit is held. While the
        // first bytes are too few to show version 2 the smaller limit applies, which such a short
        // text cannot exceed.
        if (text.size() > (text.starts_with("vesk-counts 2 ") ? kGraphLimit : kLimit)) {
            error = shown + ": too large for a counts file";
            return false;
        }
    }

    long lineNo = 0;
    // Returns false so that a fault can be reported and the function left in one statement. lineNo
    // is taken by reference and names the line being read.
    auto fail = [&](const std::string& what) {
        error = shown + ":" + std::to_string(lineNo) + ": " + what;
        return false;
    };
    auto counts = std::make_unique<Tally>();
    CallGraph records;
    std::uint64_t version = 0;
    std::uint64_t total = 0, outside = 0, sum = 0;
    long previous = -1;
    std::string_view rest = text;
    while (!rest.empty()) {
        ++lineNo;
        const std::size_t nl = rest.find('\n');
        // A number cut short can still look whole, as 345 cut to 34 does, so a last line without
        // its line feed is refused.
        if (nl == std::string_view::npos) return fail("the last line has no line feed (cut short)");
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        std::string_view f[6];
        const std::size_t n = Split(line, f, 6);
        if (lineNo == 1) {
            if (n < 2 || f[0] != kMagic)
                return fail("not a counts file (it must begin with \"vesk-counts 1\")");
            // The version is judged before the other header fields, so an unsupported one gets its
            // own message whatever follows it.
            if (!ParseDecimal(f[1], version) || (version != kVersion && version != kGraphVersion))
                return fail("counts version \"" + vesk::util::Quoted(f[1]) +
                            "\" is not supported (this reader reads versions 1 and 2)");
            if (n != 6 || f[2] != "samples" || !ParseDecimal(f[3], total) || f[4] != "outside" ||
                !ParseDecimal(f[5], outside))
                return fail("bad header (vesk-counts " + std::to_string(version) +
                            " samples TOTAL outside OUTSIDE)");
            continue;
        }
        // Address lines begin with a digit, and that first character alone separates them from the
        // call graph's records.
        if (version == kGraphVersion && !line.empty() && (line[0] < '0' || line[0] > '9')) {
            std::string what;
            if (!records.record(line, what)) return fail(what);
            continue;
        }
        std::uint64_t address = 0, count = 0;
        if (n != 2 || !ParseDecimal(f[0], address) || !ParseDecimal(f[1], count))
            return fail("bad line (ADDRESS COUNT)");
        if (address >= kAddresses)
            return fail("address " + vesk::util::Quoted(f[0]) + " outside 0 to 65535");
        // Refuses a repeated address as well as a lower one; previous starts at -1 so that address
        // 0 can come first.
        if (static_cast<long>(address) <= previous) return fail("addresses out of order");
        if (count == 0) return fail("a count of 0 (only counted addresses are listed)");
        // Without this test the sum could wrap and match the header's total by chance.
        if (count > UINT64_MAX - sum) return fail("counts too large");
        previous = static_cast<long>(address);
        (*counts)[address] = count;
        sum += count;
    }
    if (lineNo == 0) {
        lineNo = 1;
        return fail("empty file, not a counts file");
    }
    if (sum != total) {
        lineNo = 1;
        return fail("the counts add up to " + std::to_string(sum) + ", not to the " +
                    std::to_string(total) + " samples of the header");
    }
    (*counts)[kOutside] = outside;
    // The merge is done on a copy, which replaces the caller's graph only after the tally was
    // added too, so both change or neither does. Without a graph the records of a version 2 file
    // are still checked, then dropped.
    if (graph) {
        CallGraph merged = *graph;
        if (!merged.merge(records)) {
            error = shown + ": counts too large to add";
            return false;
        }
        if (!AddTally(pcoccur, *counts)) {
            error = shown + ": counts too large to add";
            return false;
        }
        *graph = std::move(merged);
    } else if (!AddTally(pcoccur, *counts)) {
        error = shown + ": counts too large to add";
        return false;
    }
    if (versionRead) *versionRead = static_cast<int>(version);
    return true;
}
