/*
 * Finds recorded names spelled much like an unknown one and words them as a suggestion.
 * NotFoundNamed feeds the label table's names to a NearestNames, which keeps those within its
 * limit of edits; suggestion then sorts them and builds the text.
 */
#include "core/nearest.h"

#include <algorithm>

#include "core/context.h"
#include "core/report.h"

namespace {

std::size_t Distance(std::string_view a, std::string_view b, std::size_t limit,
                     std::vector<std::size_t>& row, std::vector<std::size_t>& prev,
                     std::vector<std::size_t>& prev2) {
    // Each edit changes the length by at most one, so the gap is a lower bound.
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > limit) return limit + 1;
    // Rows over b, one per character of a; the swap looks two rows back.
    row.assign(b.size() + 1, 0);
    prev.resize(b.size() + 1);
    prev2.resize(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // After both swaps prev is the row above, prev2 the one before it, and row old storage to
        // overwrite.
        prev2.swap(prev);
        prev.swap(row);
        row[0] = i;
        std::size_t least = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // Insertion, deletion and replacement cost 1 each, and so does swapping neighbours:
            // "lable" to "label" takes prev2[3] + 1 = 1, not 2.
            std::size_t d = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d = std::min(d, prev2[j - 2] + 1);
            row[j] = d;
            least = std::min(least, d);
        }
        // Later rows cannot fall below this minimum, so the limit stays exceeded.
        if (least > limit) return limit + 1;
    }
    return std::min(row[b.size()], limit + 1);
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t limit) {
    std::vector<std::size_t> row, prev, prev2;
    return Distance(a, b, limit, row, prev, prev2);
}

// A limit of 0 means a third of the length, at least 1: 4 characters allow 1 edit, 9 allow 3.
NearestNames::NearestNames(std::string_view wanted, std::size_t limit)
    : wanted_(wanted), limit_(limit ? limit : std::max<std::size_t>(1, wanted.size() / 3)) {}

void NearestNames::consider(std::string_view name) {
    if (name == wanted_) return;
    const std::size_t d = Distance(wanted_, name, limit_, row_, prev_, prev2_);
    if (d <= limit_) consider(name, d);
}

// Applies no limit; a name already found keeps its first distance.
void NearestNames::consider(std::string_view name, std::size_t distance) {
    for (const Found& f : found_)
        if (f.name == name) return;
    found_.push_back({distance, found_.size(), std::string(name)});
}

std::vector<std::string> NearestNames::best(std::size_t most) const {
    std::vector<const Found*> order;
    for (const Found& f : found_) order.push_back(&f);
    // std::sort is not stable, so the order of finding breaks ties.
    std::sort(order.begin(), order.end(), [](const Found* x, const Found* y) {
        return x->distance != y->distance ? x->distance < y->distance : x->order < y->order;
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < order.size() && i < most; ++i) out.push_back(order[i]->name);
    return out;
}

std::string NearestNames::suggestion(std::size_t most) const {
    const std::vector<std::string> names = best(most);
    if (names.empty()) return {};
    std::string s = "; did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three names read 'a', 'b' or 'c'.
        if (i > 0) s += i + 1 == names.size() ? " or " : ", ";
        s += "'" + Printable(names[i]) + "'";
    }
    s += "?";
    return s;
}

Named NotFoundNamed(std::string_view written, std::string_view full) {
    Named named;
    named.text = "Could not find label '" + Printable(written) + "'";
    NearestNames near(written);
    // A local name starts with a dot and ends the longer full name: ".lop" in "main.lop" gives the
    // scope "main". The entry "main.loop" is then compared as ".loop", one edit away.
    const bool local = !written.empty() && written[0] == '.' && full.size() > written.size() &&
                       full.substr(full.size() - written.size()) == written;
    const std::string_view scope =
        local ? full.substr(0, full.size() - written.size()) : std::string_view();
    for (const LabelEntry& e : ctx().labeltable.entries) {
        const std::string_view n = e.name;
        if (local && n.size() > scope.size() && n.substr(0, scope.size()) == scope &&
            n[scope.size()] == '.') {
            near.consider(n.substr(scope.size()));  // a local name of its own scope
            continue;
        }
        // An expansion's names ("GETBITS[1].wait") cannot be written.
        if (n.find('[') != std::string_view::npos) continue;
        // The same local name under another scope is offered in full, at distance 0, ahead of near
        // spellings.
        if (local && n.size() > written.size() && n.substr(n.size() - written.size()) == written)
            near.consider(n, 0);
        else if (!local)
            near.consider(n);
    }
    named.text += near.suggestion();
    return named;
}
