// What the report, the tracefile and the picture tell about a run, gathered
// while the listing streams to the profile: the listed words, the routines
// (a label line of the listing up to the next one) and the hottest words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanner.h"

struct HotWord {
    std::uint32_t address = 0;
    std::uint64_t samples = 0;
    std::string text;  // the statement as the listing shows it
};

// The name of the words before the first label, in every output.
inline constexpr std::string_view kStartRoutine = "(start)";

struct Routine {
    std::string name;  // the label, or kStartRoutine for the words before it
    bool labelled = true;
    std::uint32_t first = 0;  // address of its first word
    std::uint32_t last = 0;   // and of its last
    std::uint64_t samples = 0;
    std::uint32_t words = 0;     // its code words (all its words where none is known as data)
    std::uint32_t executed = 0;  // of them, those that ran
    std::uint32_t data = 0;      // its data words and table nodes
    HotWord hottest;  // samples 0 when none of its words ran
};

class ListingStats {
public:
    static constexpr std::size_t kHottest = 20;

    explicit ListingStats(const Tally& pcoccur);

    // The addresses of data words and table nodes (what the source map
    // tells), before the first line: they are counted apart from the code.
    void markData(std::vector<bool> data) { data_ = std::move(data); }
    bool knowsData() const { return !data_.empty(); }
    bool isData(std::uint32_t address) const { return !data_.empty() && data_[address]; }

    // Every listing line in order, with the address it names (-1: none).
    void line(std::string_view listingLine, long address);
    // After the last line: drops routines without words, sorts.
    void finish();
    // Drops the routines for which startsNone is true (those whose label
    // stands before data words, where the source map tells).
    template <class Pred>
    void dropRoutines(Pred startsNone) {
        std::erase_if(routines_, startsNone);
    }

    const Tally& pcoccur() const { return pcoccur_; }
    std::uint64_t total() const { return total_; }          // samples counted
    std::uint64_t outside() const { return pcoccur_[kOutside]; }
    std::uint64_t onListed() const { return onListed_; }    // samples on listed words
    std::uint32_t listedWords() const { return listedWords_; }
    std::uint32_t executedWords() const { return executedWords_; }
    // Of the listed words, the code (all of them where none is known as
    // data) and the data, and how many of each ran.
    std::uint32_t codeWords() const { return listedWords_ - dataWords_; }
    std::uint32_t codeExecuted() const { return executedWords_ - dataExecuted_; }
    std::uint32_t dataWords() const { return dataWords_; }
    std::uint32_t dataExecuted() const { return dataExecuted_; }
    bool listed(std::uint32_t address) const { return listed_[address]; }
    // In listing order (by address when the listing ascends).
    const std::vector<Routine>& routines() const { return routines_; }
    // The routines by samples, most first (ties: listing order).
    std::vector<const Routine*> routinesBySamples() const;
    // Up to kHottest executed words, most samples first (ties: lower address).
    const std::vector<HotWord>& hottest() const { return hottest_; }

    // The listing's words in listing order: the address of each word line
    // (the first time it is listed), and kMoved where a #SET ADDRESS line
    // stands (the next word need not follow the one before it).
    static constexpr std::int32_t kMoved = -1;
    const std::vector<std::int32_t>& layout() const { return layout_; }
    // The statement text of each listed word (its first kWordText bytes),
    // in listing order: what the picture's cells show.
    static constexpr std::size_t kWordText = 48;
    struct Word {
        std::uint32_t address;
        std::string text;
    };
    const std::vector<Word>& words() const { return words_; }

    // The statement text of a word line: behind the bracketed address, without
    // the comment.
    static std::string_view WordText(std::string_view line);
    // The label a label line defines, or empty.
    static std::string_view LabelOf(std::string_view line);

private:
    void word(std::string_view listingLine, std::uint32_t address);

    const Tally& pcoccur_;
    std::uint64_t total_ = 0;
    std::uint64_t onListed_ = 0;
    std::uint32_t listedWords_ = 0;
    std::uint32_t executedWords_ = 0;
    std::uint32_t dataWords_ = 0;
    std::uint32_t dataExecuted_ = 0;
    std::vector<bool> listed_;
    std::vector<bool> data_;  // empty: none known
    std::vector<Routine> routines_;
    std::vector<HotWord> hottest_;  // a heap while lines come, then sorted
    std::vector<std::int32_t> layout_;
    std::vector<Word> words_;
};
