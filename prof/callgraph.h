// The call graph of a full trace: a model of the machine's stack, walked
// sample by sample, tells every call, return and interrupt; each sample is
// charged to the stack of routine names as it stands.
//
// The flow table says what each listed word does to the flow (by its
// statement text) and which routine holds each address; the walker takes
// the samples in order; the graph (by names) is what the outputs and the
// counts file hold, and what runs merge.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "scanner.h"
#include "stats.h"

// What a word does to the flow.
enum class Flow : std::uint8_t {
    Unlisted,  // any next address
    Plain,     // A + 1
    Call,      // the target; pushes a call slot
    Return,    // RTN
    Rti,       // return from interrupt
    Push,      // A + 1; pushes a data slot
    Pop,       // A + 1; removes the top slot
    Jump,      // the target
    Branch,    // A + 1 or the target
    Computed,  // any next address
    Data,      // never executed: a change into one is unexplained
};

// The kind of a listed word's statement text (behind the address, without
// the comment), with its target and the length of a call (1 or 2 words).
struct WordFlow {
    Flow kind = Flow::Plain;
    std::uint32_t target = 0;
    std::uint32_t length = 1;
};
WordFlow FlowOf(std::string_view text, std::uint32_t address);

// One routine's calls: how many, how many were entered by an interrupt, and
// the lengths (in samples) of those that ended.
struct CallStats {
    std::uint64_t calls = 0;
    std::uint64_t byInterrupt = 0;
    std::uint64_t ended = 0;
    std::uint64_t sum = 0;       // of the ended calls' lengths without interrupts
    std::uint64_t shortest = 0;  // meaningful when ended > 0
    std::uint64_t longest = 0;
    std::uint64_t longestWith = 0;  // the longest length with interrupts
    // Where the longest began: the trace's name, the sample's index and,
    // from a value change dump, the time of its edge.
    std::string trace;
    std::uint64_t index = 0;
    bool timed = false;
    std::uint64_t time = 0;

    // Merges other in; false (nothing changed) when a sum would overflow.
    bool merge(const CallStats& other);
};

// The call graph by names: what the outputs are written from.
struct CallGraph {
    std::uint64_t samples = 0;
    std::uint64_t changes = 0;
    std::uint64_t explained = 0;
    std::uint64_t open = 0;                       // calls still open at the end
    std::uint64_t unended = 0;                    // interrupt slots no return from interrupt ended
    std::map<std::string, std::uint64_t> stacks;  // "first;...;top" -> self samples
    std::map<std::string, CallStats> calls;       // by routine
    // caller, callee, entered by interrupt -> calls
    std::map<std::tuple<std::string, std::string, bool>, std::uint64_t> edges;

    bool merge(const CallGraph& other);
    // The records of the counts file (version 2) that hold it.
    std::string records() const;
    // Reads one record line into the graph; false with error when it is none.
    bool record(std::string_view line, std::string& error);
};

// The listing's words and routines as the walk needs them: built from the
// listing before the trace is read.
class FlowTable {
public:
    // Reads the listing open on fd from its current position to the end.
    // startsNone drops routines as the flat report does (with --map).
    // False on a read error.
    bool read(int fd, const std::function<bool(const Routine&)>& startsNone);

    std::uint32_t routineOf(std::uint32_t address) const { return routine_[address]; }
    // The name of a routine id: a routine of the listing, or "[XXXX]".
    std::string name(std::uint32_t id) const;
    std::uint32_t listed() const { return static_cast<std::uint32_t>(names_.size()); }
    const WordFlow& flow(std::uint32_t address) const { return flow_[address]; }
    // The listing line (from 1) of an address's word, 0 when unlisted.
    std::uint32_t lineOf(std::uint32_t address) const { return line_[address]; }
    // The routines' names in listing order.
    const std::vector<std::string>& names() const { return names_; }
    // The next word when the change from a to it needs no stack work and
    // stays in a's routine (the walk's fast path), else kNoFastNext.
    static constexpr std::uint32_t kNoFastNext = UINT32_MAX;
    const std::uint32_t* fastNext() const { return fastNext_.data(); }
    // The same for the target of a jump or branch.
    const std::uint32_t* fastTarget() const { return fastTarget_.data(); }

private:
    std::vector<WordFlow> flow_ = std::vector<WordFlow>(kAddresses + 1);
    std::vector<std::uint32_t> routine_ = std::vector<std::uint32_t>(kAddresses + 1);
    std::vector<std::uint32_t> line_ = std::vector<std::uint32_t>(kAddresses);
    std::vector<std::uint32_t> fastNext_ = std::vector<std::uint32_t>(kAddresses + 1, kNoFastNext);
    std::vector<std::uint32_t> fastTarget_ =
        std::vector<std::uint32_t>(kAddresses + 1, kNoFastNext);
    std::vector<std::string> names_;
};

// A hash map of 64-bit keys behind a small direct-mapped cache: the walk
// looks up the same few stacks and edges again and again.
template <class V>
class CachedMap {
public:
    V& operator[](std::uint64_t key) {
        Entry& e = cache_[(key * 0x9E3779B97F4A7C15ull) >> 54];
        if (e.value && e.key == key) return *e.value;
        V& v = map_[key];  // references into the map stay valid
        e = {key, &v};
        return v;
    }
    const std::unordered_map<std::uint64_t, V>& map() const { return map_; }

private:
    struct Entry {
        std::uint64_t key = 0;
        V* value = nullptr;
    };
    std::unordered_map<std::uint64_t, V> map_;
    std::vector<Entry> cache_ = std::vector<Entry>(1024);
};

// Walks the samples of one trace through the stack model.
class CallWalker final : public SampleSink {
public:
    static constexpr std::size_t kMaxSlots = 4096;

    CallWalker(const FlowTable& table, std::string traceName);

    void take(const std::uint32_t* addresses, std::size_t n) override;
    void takeAt(std::uint32_t address, std::uint64_t time) override;

    // The trace has ended: the open frames stay open. Returns the refusal's
    // message (without "veskprof: ") when this is no full trace, else empty.
    std::string finish();
    // The graph by names (after finish).
    CallGraph graph() const;

private:
    enum class SlotKind : std::uint8_t { Call, Interrupt, Data };
    struct Slot {
        SlotKind kind;
        std::uint32_t ret;      // a call's return address
        std::uint32_t site;     // the call word, or the word interrupted
        std::uint32_t routine;  // of the frame's first address
        std::uint32_t base;     // the stack node of the names below the top
        std::uint64_t start;    // the index of the frame's first sample
        std::uint64_t hidden;   // samples of interrupts above it
        std::uint64_t time;
        std::uint32_t caller;  // the stack node of the sample before the call
    };
    // The slots, at most kMaxSlots of them, in one block taken at the
    // start: a push is a store, with no check of room (the walk checks
    // the bound).
    class SlotStack {
    public:
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Slot& back() { return slots_[size_ - 1]; }
        const Slot& back() const { return slots_[size_ - 1]; }
        Slot& operator[](std::size_t i) { return slots_[i]; }
        Slot& emplace_back() {
            Slot& s = slots_[size_++];
            s = Slot{};
            return s;
        }
        void pop_back() { --size_; }
        const Slot* begin() const { return slots_.get(); }
        const Slot* end() const { return slots_.get() + size_; }

    private:
        // Left uninitialised: a slot is written before it is read.
        std::unique_ptr<Slot[]> slots_{new Slot[kMaxSlots]};
        std::size_t size_ = 0;
    };
    // A stack of names: its parent's names and one more on top. The calls
    // counted here are those whose first sample had this stack: calls of
    // its top routine by the routine below it.
    struct Node {
        std::uint32_t parent;
        std::uint32_t routine;
        std::uint64_t self;
        std::uint64_t calls = 0;
        std::uint64_t interrupts = 0;
    };
    // The ended calls of a routine.
    struct Ended {
        std::uint32_t routine;
        CallStats stats;
    };

    // What the walk does at a change from a word without looking at its
    // rule: a push or pop of data that stays in the routine, a short call,
    // a return.
    enum class Quick : std::uint8_t { None, Push, Pop, Call, Return };
    struct Fast {
        std::uint32_t next;    // the table's fastNext
        std::uint32_t target;  // the table's fastTarget
    };

    bool quick(std::uint32_t a);
    void slow(std::uint32_t a);
    bool judge(std::uint32_t w, std::uint32_t a, std::uint32_t& blame);
    bool ret(std::uint32_t a);
    void push(SlotKind kind, std::uint32_t ret, std::uint32_t site, std::uint32_t routine);
    void removeTop(bool byRti);
    std::uint32_t child(std::uint32_t parent, std::uint32_t routine);
    std::uint32_t base() const { return slots_.empty() ? 0 : slots_.back().base; }

    const FlowTable& table_;
    std::string traceName_;
    std::vector<Fast> fast_;    // by address: the two fast next words side by side
    std::vector<Quick> quick_;  // by address
    // By a short call's word: the stack node its last call stood on, and
    // the node of the frame it made there.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> callee_;
    SlotStack slots_;
    std::vector<Node> nodes_;
    CachedMap<std::uint32_t> children_;   // (parent, routine) -> node; 0: none yet
    std::vector<std::uint32_t> endedAt_;  // by routine id: 1 + its index in ended_, 0: none yet
    std::vector<Ended> ended_;
    SlotKind pushed_ = SlotKind::Data;  // the frame the change in hand pushed (Data: none)
    std::uint32_t returned_ = 0;        // the caller's node of the last frame it removed (0: none)
    std::uint32_t prev_ = kAddresses;   // no sample yet
    std::uint32_t node_ = 0;            // the stack node of the current sample
    std::uint32_t longCall_ = kAddresses;  // the long call whose second word runs
    std::uint64_t index_ = 0;
    std::uint64_t time_ = 0;
    bool timed_ = false;
    std::uint64_t changes_ = 0;
    std::uint64_t unexplained_ = 0;
    std::uint64_t unended_ = 0;
    bool overflow_ = false;
    std::uint64_t overflowAt_ = 0;
};

// The inclusive samples of every routine and of every edge caller -> callee
// ("" as the caller: the trace's root), from the stacks: a routine counts
// each sample once however often it stands in the stack; an edge A -> B
// carries the samples whose lowest B stands directly on A.
struct Inclusive {
    std::map<std::string, std::uint64_t> routines;
    std::map<std::string, std::uint64_t> self;
    std::map<std::pair<std::string, std::string>, std::uint64_t> edges;
};
Inclusive InclusiveOf(const CallGraph& graph);

// The names of a stack, from the first frame to the top.
std::vector<std::string_view> SplitStack(std::string_view stack);
