/*
 * Records names in order and finds them by hash. add appends the entry, grows the slots if they
 * would be over half full, then places its index; find probes from the same hash with the same
 * step.
 */
#include "core/labeltable.h"

#include <cstring>

namespace vesk {

std::uint32_t LabelTable::Hash(std::string_view name) {
    // Eight bytes at a time, mixed by multiplication.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, name.data() + i, 8);
        h = (h ^ x) * 0xFF51AFD7ED558CCDull;
        // A product carries only upward and the slot comes from the low bits, so the high half is
        // folded down.
        h ^= h >> 32;
    }
    if (i < name.size()) {
        std::uint64_t x = 0;
        std::memcpy(&x, name.data() + i, name.size() - i);
        h = (h ^ x) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return static_cast<std::uint32_t>(h);
}

int LabelTable::find(std::string_view name) const {
    if (slots_.empty()) return -1;
    const std::uint32_t h = Hash(name);
    const std::size_t mask = slots_.size() - 1;
    // Ends because at least half the slots are free.
    for (std::size_t k = h & mask;; k = (k + 1) & mask) {
        const Slot& s = slots_[k];
        if (s.index < 0) return -1;
        if (s.hash == h && entries[static_cast<std::size_t>(s.index)].name == name) return s.index;
    }
}

void LabelTable::countRead(std::string_view name) {
    const int i = find(name);
    if (i >= 0) ++entries[static_cast<std::size_t>(i)].reads;
}

void LabelTable::place(Slot slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t k = slot.hash & mask;
    while (slots_[k].index >= 0) k = (k + 1) & mask;
    slots_[k] = slot;
}

// The slot count stays a power of two, so size - 1 is the mask. 2048 slots take 1024 names; the
// 1025th (2 * 1025 > 2048) doubles them. The mask changes, so each used slot is placed afresh.
void LabelTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 2048 : old.size() * 2, Slot{});
    for (const Slot& s : old)
        if (s.index >= 0) place(s);
}

void LabelTable::add(std::string_view name, int value) {
    entries.push_back(LabelEntry{std::string(name), value, -1, 0});
    // Names are unique (a second one is refused first), so the index keeps
    // the first entry of each name.
    if (2 * (static_cast<std::size_t>(no) + 1) > slots_.size()) grow();
    place(Slot{Hash(name), no});
    ++no;
}

void LabelTable::clear() {
    entries.clear();
    slots_.clear();
}

}  // namespace vesk
