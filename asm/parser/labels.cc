#include "parser/labels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/diagnostics.h"
#include "parser/context.h"
#include "parser/listing.h"

std::uint32_t LabelTable::Hash(std::string_view name) {
    // Eight bytes at a time, mixed by multiplication.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, name.data() + i, 8);
        h = (h ^ x) * 0xFF51AFD7ED558CCDull;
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
    for (std::size_t k = h & mask;; k = (k + 1) & mask) {
        const Slot& s = slots_[k];
        if (s.index < 0) return -1;
        if (s.hash == h && entries[static_cast<std::size_t>(s.index)].name == name) return s.index;
    }
}

void LabelTable::place(Slot slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t k = slot.hash & mask;
    while (slots_[k].index >= 0) k = (k + 1) & mask;
    slots_[k] = slot;
}

void LabelTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 2048 : old.size() * 2, Slot{});
    for (const Slot& s : old)
        if (s.index >= 0) place(s);
}

void LabelTable::add(std::string_view name, int value) {
    entries.push_back(LabelEntry{std::string(name), value});
    // Names are unique (a second one is refused first), so the index keeps
    // the first entry of each name.
    if (2 * (static_cast<std::size_t>(no) + 1) > slots_.size()) grow();
    place(Slot{Hash(name), no});
    ++no;
}

void LabelTable::truncate(int n) {
    entries.resize(static_cast<std::size_t>(n));
    no = n;
    for (Slot& s : slots_) s = Slot{};
    for (int i = 0; i < n; ++i) place(Slot{Hash(entries[static_cast<std::size_t>(i)].name), i});
}

bool LabelTable::enter(std::string_view name, int value) {
    if (find(name) >= 0) return false;
    add(name, value);
    return no < kEntries;
}

void LabelTable::clear() {
    entries.clear();
    slots_.clear();
}

void init() { ctx().labeltable.clear(); }

namespace {

void Record(std::string_view name, int value, bool isAddress) {
    if (Ahead* a = ctx().ahead) {
        // Entered and checked by the main thread, in turn.
        if (a->symbols.size() == Ahead::kMaxSymbols) throw ChunkAbandoned{};
        a->symbols.push_back({std::string(name), value, isAddress && a->addressRelative});
        return;
    }
    LabelTable& t = ctx().labeltable;
    if (t.find(name) >= 0) yyerror("Duplicant labels");
    t.add(name, value);
    // The entry is written before the check: the 1024th symbol is refused.
    if (t.no >= LabelTable::kEntries) yyerror("Sorry too many lables !!");
}

}  // namespace

void HandleLabel(std::string_view name, int value) {
    if (ctx().Pass == 0) Record(name, value, true);
    if (Listing()) {
        ctx().symline.assign(name);
        ctx().symline += ':';
    }
}

void HandleDefines(std::string_view name, int value) {
    if (ctx().Pass == 0) Record(name, value, false);
    if (Listing()) {
        ctx().symline = "#DEFINE ";
        ctx().symline += name;
        ctx().symline += " = ";
        AppendDec(ctx().symline, value);
    }
}

int readlabel(std::string_view name) {
    if (ctx().Pass == 0) return 0;
    if (ctx().Pass != 1) {
        std::fputs("Can not determine pass level \n", stderr);
        AsmExit(1);
    }
    int i = ctx().labeltable.find(name);
    if (i < 0) {
        yywarning("Could not find label");
        return 0;
    }
    return ctx().labeltable.entries[static_cast<std::size_t>(i)].value;
}

void HandleSetAddress(int newAddress, int currentAddress) {
    Ahead* a = ctx().ahead;
    if (a && a->addressRelative) {
        // The chunk's first address is not known yet: checked in turn.
        if (a->moves.size() == Ahead::kMaxMoves) throw ChunkAbandoned{};
        a->moves.push_back({newAddress, currentAddress});
    } else if (currentAddress > newAddress) {
        ReportDetail("Current address is %d\n", currentAddress);
        yyerror("Sorry, the assembler does not support a '#set address' in negative direction");
    }
    if (Listing()) {
        ctx().symline = "#SET ADDRESS = ";
        AppendDec(ctx().symline, newAddress);
    }
}
