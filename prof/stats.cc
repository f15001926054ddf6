#include "stats.h"

#include <algorithm>
#include <cstdio>

namespace {

// Characters that never stand in a label (the assembler's label characters
// are all others but NUL).
bool IsLabelChar(char c) {
    switch (c) {
        case '\0': case ' ': case '\t': case '\n': case '$': case '(': case ')': case ',':
        case '=': case '[': case ']': case '*': case '+': case '-': case '.': case '/':
        case ':': case ';': case '^':
            return false;
        default:
            return true;
    }
}

// A #SET ADDRESS directive line as the listing shows it: the directive in
// column 1, in any case, and a blank after each word.
bool IsSetAddress(std::string_view line) {
    constexpr std::string_view kSet = "#SET ADDRESS";
    if (line.size() <= kSet.size() || (line[kSet.size()] != ' ' && line[kSet.size()] != '\t'))
        return false;
    for (std::size_t i = 0; i < kSet.size(); ++i) {
        const char c =
            line[i] >= 'a' && line[i] <= 'z' ? static_cast<char>(line[i] - 'a' + 'A') : line[i];
        if (c != kSet[i] && !(kSet[i] == ' ' && (line[i] == ' ' || line[i] == '\t'))) return false;
    }
    return true;
}

// More samples first; among equals, the lower address.
bool Hotter(const HotWord& a, const HotWord& b) {
    return a.samples != b.samples ? a.samples > b.samples : a.address < b.address;
}

}  // namespace

ListingStats::ListingStats(const Tally& pcoccur) : pcoccur_(pcoccur), listed_(kAddresses) {
    for (std::size_t a = 0; a < kAddresses; ++a) total_ += pcoccur[a];
}

std::string_view ListingStats::LabelOf(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsLabelChar(line[i])) ++i;
    if (i == 0 || i == line.size() || line[i] != ':') return {};
    if (i + 1 < line.size() && line[i + 1] != ' ') return {};
    if (line[0] == '#') return {};  // a directive
    return line.substr(0, i);
}

std::string_view ListingStats::WordText(std::string_view line) {
    // A comment stands in column 52, behind the statement padded to 50.
    if (line.size() > 51 && line[51] == ';' && line[50] == ' ') line = line.substr(0, 50);
    std::size_t close = line.find(']');
    std::string_view text = close == std::string_view::npos ? std::string_view{} : line.substr(close + 1);
    const std::size_t from = text.find_first_not_of(' ');
    if (from == std::string_view::npos) return {};
    text.remove_prefix(from);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

void ListingStats::line(std::string_view listingLine, long address) {
    if (address >= 0) {
        word(listingLine, static_cast<std::uint32_t>(address));
        return;
    }
    if (IsSetAddress(listingLine)) {
        layout_.push_back(kMoved);
        return;
    }
    const std::string_view label = LabelOf(listingLine);
    // A local label (".loop:") belongs to its routine: it starts none.
    if (label.empty() || label[0] == '.') return;
    Routine r;
    r.name = label;
    routines_.push_back(std::move(r));
}

void ListingStats::word(std::string_view listingLine, std::uint32_t address) {
    // A word listed twice counts once, where it is listed first.
    if (listed_[address]) return;
    listed_[address] = true;
    layout_.push_back(static_cast<std::int32_t>(address));
    words_.push_back({address, std::string(WordText(listingLine).substr(0, kWordText))});
    const std::uint64_t samples = pcoccur_[address];
    ++listedWords_;
    onListed_ += samples;
    if (samples > 0) ++executedWords_;

    const bool data = isData(address);
    if (data) {
        ++dataWords_;
        if (samples > 0) ++dataExecuted_;
    }

    if (routines_.empty()) {
        // The words before the first label: a routine of their own.
        Routine r;
        r.name = kStartRoutine;
        r.labelled = false;
        routines_.push_back(std::move(r));
    }
    Routine& r = routines_.back();
    const bool firstWord = r.words + r.data == 0;
    if (firstWord) r.first = address;
    r.last = address;
    if (data) {
        ++r.data;
    } else {
        ++r.words;
        if (samples > 0) ++r.executed;
    }
    r.samples += samples;
    if (samples > r.hottest.samples) {
        r.hottest.address = address;
        r.hottest.samples = samples;
        r.hottest.text = WordText(listingLine);
    } else if (firstWord) {
        r.hottest.address = address;
        r.hottest.text = WordText(listingLine);
    }

    if (samples == 0) return;
    // The kHottest hottest words so far, the coolest on top of the heap.
    HotWord w{address, samples, {}};
    if (hottest_.size() == kHottest && !Hotter(w, hottest_.front())) return;
    w.text = WordText(listingLine);
    if (hottest_.size() == kHottest) {
        std::pop_heap(hottest_.begin(), hottest_.end(), Hotter);
        hottest_.pop_back();
    }
    hottest_.push_back(std::move(w));
    std::push_heap(hottest_.begin(), hottest_.end(), Hotter);
}

void ListingStats::finish() {
    std::erase_if(routines_, [](const Routine& r) { return r.words + r.data == 0; });
    std::sort(hottest_.begin(), hottest_.end(), Hotter);
}

std::vector<const Routine*> ListingStats::routinesBySamples() const {
    std::vector<const Routine*> by;
    by.reserve(routines_.size());
    for (const Routine& r : routines_) by.push_back(&r);
    std::stable_sort(by.begin(), by.end(),
                     [](const Routine* a, const Routine* b) { return a->samples > b->samples; });
    return by;
}
