// The label and define table: one name space for labels and defines,
// recorded in pass 0, read in pass 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LabelEntry {
    std::string name;
    int value = 0;
};

struct LabelTable {
    static constexpr int kEntries = 1024;  // the 1024th symbol is refused

    std::vector<LabelEntry> entries;  // in order of recording
    int no = 0;                       // entries recorded so far

    // Index of the first entry with this exact name, or -1.
    int find(std::string_view name) const;
    void add(std::string_view name, int value);
    // Adds the entry as a label or define of pass 0 is recorded; false where
    // that would be refused (the name is taken, or the table is full).
    bool enter(std::string_view name, int value);
    // Keeps the first n entries.
    void truncate(int n);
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

// Rule 21: records the label in pass 0; lists "%s:".
void HandleLabel(std::string_view name, int value);
// Rule 22: records the define in pass 0; lists "#DEFINE %s = %d".
void HandleDefines(std::string_view name, int value);
// Rule 65: the value of a name (0 in pass 0; a warning if it is missing in pass 1).
int readlabel(std::string_view name);
// Rule 18: refuses a move backwards; lists "#SET ADDRESS = %d".
void HandleSetAddress(int newAddress, int currentAddress);
// Startup: clears the table.
void init();
