// The label and define table: one name space for labels and defines, in
// order of recording, with an index from names to entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct LabelEntry {
    std::string name;
    int value = 0;
    // The pass that has read the definition so far (-1: none yet): what
    // an early condition may see.
    int seen = -1;
    // How often the second pass read the name (the source map's count).
    long long reads = 0;
};

struct LabelTable {
    static constexpr int kEntries = 1024;  // the 1024th symbol is refused

    std::vector<LabelEntry> entries;  // in order of recording
    int no = 0;                       // entries recorded so far
    int limit = kEntries;             // the entry refused (--max-symbols N sets N + 1)

    // Index of the first entry with this exact name, or -1.
    int find(std::string_view name) const;
    // Counts a read of the name in the second pass, if it is in the table.
    void countRead(std::string_view name);
    void add(std::string_view name, int value);
    void clear();

private:
    // An open-addressed index from names to entries: a slot holds the
    // name's hash and the entry's index, or -1. At most half the slots are
    // used, so a lookup is one hash and, as a rule, one compare.
    struct Slot {
        std::uint32_t hash = 0;
        int index = -1;
    };
    static std::uint32_t Hash(std::string_view name);
    void place(Slot slot);  // into the first free slot from its hash on
    void grow();
    std::vector<Slot> slots_;
};

}  // namespace vesk
