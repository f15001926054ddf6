/*
 * Rebuilds call stacks from a trace of executed addresses, and merges, writes and reads the
 * resulting counts. FlowTable::read turns a listing into the flow and routine of the addresses,
 * and into the steps that need no stack work. CallWalker takes samples and tries a change of
 * address against those fast steps, then in quick(), then in slow(), where judge() decides whether
 * the word before explains it; an unexplained change opens an interrupt frame. After the last
 * sample finish() must run once, before graph(), because it completes the count of unended
 * interrupts that graph() copies.
 */
#include "callgraph.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "decimal.h"
#include "listing.h"
#include "util/quote.h"

namespace {

constexpr std::uint32_t kMask = 0xFFFF;

// A signed decimal number at the start of s, as the listing writes a
// displacement ("12", "-3"); false when there is none.
bool SignedNumber(std::string_view s, long& v) {
    const bool negative = !s.empty() && s[0] == '-';
    if (negative || (!s.empty() && s[0] == '+')) s.remove_prefix(1);
    unsigned long u = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
    // from_chars takes no sign for an unsigned type, so a second sign fails here. The limit keeps
    // the value and its negation within a 32-bit long.
    if (ec != std::errc() || end == s.data() || u > 0x7FFFFFFF) return false;
    v = negative ? -static_cast<long>(u) : static_cast<long>(u);
    return true;
}

// Cuts off the mnemonic or the destination: PC from "PC = R0 + R1", R0 from "R0++". A text that
// starts with one of these separators gives an empty token.
std::string_view FirstToken(std::string_view text) {
    return text.substr(0, text.find_first_of(" \t=+-("));
}

// False on overflow, but the builtin has then already stored the wrapped sum; the merges therefore
// add into a copy that they can drop.
bool Add(std::uint64_t& into, std::uint64_t v) { return !__builtin_add_overflow(into, v, &into); }

// The first n blank-separated fields of line; the rest (blanks included)
// in rest. False when there are fewer.
bool Fields(std::string_view line, std::string_view* f, std::size_t n,
            std::string_view* rest = nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            // Only the last field may end the line, and only when no rest is wanted: "3 A" gives
            // two fields, but fails with rest, since the blank before the rest is not there.
            if (i + 1 != n || rest) return false;
            f[i] = line;
            line = {};
            continue;
        }
        f[i] = line.substr(0, blank);
        line.remove_prefix(blank + 1);
        if (f[i].empty()) return false;
    }
    if (rest) {
        *rest = line;
        return true;
    }
    return line.empty();
}

}  // namespace

// Classifies a word by the text that the listing shows for it. A text that no test knows leaves
// the kind at WordFlow's default.
WordFlow FlowOf(std::string_view text, std::uint32_t address) {
    WordFlow f;
    auto relative = [&](std::string_view prefix, Flow kind) {
        long d = 0;
        if (!text.starts_with(prefix) || !SignedNumber(text.substr(prefix.size()), d)) return false;
        f.kind = kind;
        // Displacements count from the next word and wrap at 16 bits: JUMP PC + -3 at 0x0010 leads
        // to 0x000E, and at address 0 to 0xFFFE.
        f.target = static_cast<std::uint32_t>(static_cast<long>(address) + 1 + d) & kMask;
        return true;
    };
    if (relative("CALL PC + ", Flow::Call) || relative("JUMP PC + ", Flow::Jump) ||
        relative("JUMPLZ PC + ", Flow::Branch) || relative("JUMPNZ PC + ", Flow::Branch))
        return f;
    if (text.starts_with("LCALL PC = ")) {
        long t = 0;
        if (SignedNumber(text.substr(11), t)) {
            f.kind = Flow::Call;
            f.target = static_cast<std::uint32_t>(t) & kMask;
            f.length = 2;
            return f;
        }
    }
    const std::string_view first = FirstToken(text);
    if (text == "RTN" || text == "PC = POP()") {
        f.kind = Flow::Return;
    } else if (text == "RTI") {
        f.kind = Flow::Rti;
    } else if (first == "PUSH") {
        f.kind = Flow::Push;
    } else if (text.ends_with("= POP()") && first != "PC") {
        f.kind = Flow::Pop;
    } else if (first == ".WORD" || first == "JUMPNODE" || first == "ENDNODE") {
        f.kind = Flow::Data;
    } else if (first == "PC") {
        // With the pop into PC taken as a return above, what is left with PC as its destination
        // jumps to an address that the text does not tell.
        f.kind = Flow::Computed;
    }
    return f;
}

// Adds into a copy and stores it at the end, so an overflow leaves the object as it was.
bool CallStats::merge(const CallStats& o) {
    CallStats m = *this;
    if (!Add(m.calls, o.calls) || !Add(m.byInterrupt, o.byInterrupt) || !Add(m.ended, o.ended) ||
        !Add(m.sum, o.sum))
        return false;
    // A side without ended calls has no lengths to offer; its 0 would otherwise pass for the
    // shortest call.
    if (o.ended > 0) {
        m.shortest = ended == 0 ? o.shortest : std::min(shortest, o.shortest);
        m.longestWith = std::max(longestWith, o.longestWith);
        // Among equally long calls the smaller trace name wins, then the smaller index, so the
        // call named as longest does not depend on the order of merging. Trace, index and time are
        // taken over together because they describe one call.
        const bool takes =
            ended == 0 || o.longest > longest ||
            (o.longest == longest && (o.trace < trace || (o.trace == trace && o.index < index)));
        if (takes) {
            m.longest = o.longest;
            m.trace = o.trace;
            m.index = o.index;
            m.timed = o.timed;
            m.time = o.time;
        }
    }
    *this = std::move(m);
    return true;
}

// The sums go into a copy of the whole graph, which replaces the object only when none overflowed,
// so a failed merge changes nothing.
bool CallGraph::merge(const CallGraph& o) {
    CallGraph m = *this;
    if (!Add(m.samples, o.samples) || !Add(m.changes, o.changes) ||
        !Add(m.explained, o.explained) || !Add(m.open, o.open) || !Add(m.unended, o.unended))
        return false;
    for (const auto& [stack, n] : o.stacks)
        if (!Add(m.stacks[stack], n)) return false;
    for (const auto& [name, c] : o.calls)
        if (!m.calls[name].merge(c)) return false;
    for (const auto& [edge, n] : o.edges)
        if (!Add(m.edges[edge], n)) return false;
    *this = std::move(m);
    return true;
}

// Writes one line per record in the form that record() reads back. Blanks separate the fields, so
// a routine's name must not contain one.
std::string CallGraph::records() const {
    std::string out = "flow ";
    for (std::uint64_t v : {samples, changes, explained, open, unended}) {
        AppendDecimal(out, v);
        out += ' ';
    }
    out.back() = '\n';
    for (const auto& [stack, n] : stacks) {
        out += "stack ";
        AppendDecimal(out, n);
        out += ' ';
        out += stack;
        out += '\n';
    }
    for (const auto& [name, c] : calls) {
        out += "call ";
        // This order has to stay the same as that of the pointer array in record().
        for (std::uint64_t v : {c.calls, c.byInterrupt, c.ended, c.sum, c.shortest, c.longest,
                                c.longestWith, c.index}) {
            AppendDecimal(out, v);
            out += ' ';
        }
        if (c.timed) {
            AppendDecimal(out, c.time);
        } else {
            out += '-';
        }
        out += ' ';
        out += name;
        out += ' ';
        // The trace's name ends the line: a line feed in it cannot stand there.
        for (char ch : c.trace) out += ch == '\n' ? '?' : ch;
        out += '\n';
    }
    for (const auto& [edge, n] : edges) {
        out += "edge ";
        AppendDecimal(out, n);
        out += std::get<2>(edge) ? " 1 " : " 0 ";
        out += std::get<0>(edge);
        out += ' ';
        out += std::get<1>(edge);
        out += '\n';
    }
    return out;
}

// Adds a record to what the graph already holds, so records from several sources sum up. The
// failing returns use the comma operator: error is set first, then false is returned.
bool CallGraph::record(std::string_view line, std::string& error) {
    const std::string_view kind = line.substr(0, line.find(' '));
    const std::string_view body = line.substr(std::min(line.size(), kind.size() + 1));
    std::string_view f[10], rest;
    if (kind == "flow") {
        std::uint64_t v[5];
        if (!Fields(body, f, 5))
            return error = "bad flow record (flow SAMPLES CHANGES EXPLAINED OPEN UNENDED)", false;
        for (int i = 0; i < 5; ++i)
            if (!ParseDecimal(f[i], v[i]))
                return error = "bad flow record (flow SAMPLES CHANGES EXPLAINED OPEN UNENDED)",
                       false;
        // The five counts go through merge() in a graph of their own, so an overflow in the last
        // one does not leave the others added.
        CallGraph g;
        g.samples = v[0], g.changes = v[1], g.explained = v[2], g.open = v[3], g.unended = v[4];
        if (!merge(g)) return error = "counts too large", false;
        return true;
    }
    if (kind == "stack") {
        std::uint64_t n = 0;
        if (!Fields(body, f, 1, &rest) || !ParseDecimal(f[0], n) || rest.empty() || n == 0)
            return error = "bad stack record (stack SAMPLES NAMES)", false;
        for (std::string_view name : SplitStack(rest))
            if (name.empty() || name.find(' ') != std::string_view::npos)
                return error = "bad stack record (stack SAMPLES NAMES)", false;
        if (!Add(stacks[std::string(rest)], n)) return error = "counts too large", false;
        return true;
    }
    if (kind == "call") {
        CallStats c;
        std::uint64_t* v[] = {&c.calls,    &c.byInterrupt, &c.ended,       &c.sum,
                              &c.shortest, &c.longest,     &c.longestWith, &c.index};
        // Ten fields stand before the trace name, which takes the rest of the line and so may
        // contain blanks. The blank before it is needed even when the name is empty.
        bool ok = Fields(body, f, 10, &rest);
        for (int i = 0; ok && i < 8; ++i) ok = ParseDecimal(f[i], *v[i]);
        c.timed = ok && f[8] != "-";
        if (c.timed) ok = ParseDecimal(f[8], c.time);
        if (!ok || c.byInterrupt > c.calls || c.ended > c.calls ||
            (c.ended > 0 && c.shortest > c.longest))
            return error =
                       "bad call record (call CALLS INTERRUPTS ENDED SUM SHORTEST LONGEST WITH "
                       "INDEX TIME NAME TRACE)",
                   false;
        c.trace = rest;
        CallGraph g;
        g.calls[std::string(f[9])] = std::move(c);
        if (!merge(g)) return error = "counts too large", false;
        return true;
    }
    if (kind == "edge") {
        std::uint64_t n = 0;
        if (!Fields(body, f, 4) || !ParseDecimal(f[0], n) || (f[1] != "0" && f[1] != "1"))
            return error = "bad edge record (edge CALLS INTERRUPT CALLER CALLEE)", false;
        if (!Add(edges[{std::string(f[2]), std::string(f[3]), f[1] == "1"}], n))
            return error = "counts too large", false;
        return true;
    }
    error = "bad line (ADDRESS COUNT, or a record: flow, stack, call, edge)";
    return false;
}

// Gives the outermost routine first. There is at least one name, an empty one for an empty stack,
// so callers may use back(). The views point into the argument, which must outlive them.
std::vector<std::string_view> SplitStack(std::string_view stack) {
    std::vector<std::string_view> names;
    for (;;) {
        const std::size_t semi = stack.find(';');
        names.push_back(stack.substr(0, semi));
        if (semi == std::string_view::npos) return names;
        stack.remove_prefix(semi + 1);
    }
}

// Self counts go to the innermost routine, inclusive counts to a routine once per stack however
// often it recurs. A;B;A with 5 samples adds 5 to the self count of A, 5 to A and to B, and 5 to
// the edges from the empty name to A and from A to B; the second A adds nothing.
Inclusive InclusiveOf(const CallGraph& graph) {
    Inclusive in;
    std::vector<std::string_view> seen;
    for (const auto& [stack, n] : graph.stacks) {
        const auto names = SplitStack(stack);
        in.self[std::string(names.back())] += n;
        seen.clear();
        std::unordered_set<std::string_view> deep;
        for (std::size_t j = 0; j < names.size(); ++j) {
            // Short stacks are searched linearly; beyond 32 names a hash set keeps the work from
            // growing with the square of the depth.
            const bool again = names.size() > 32
                                   ? !deep.insert(names[j]).second
                                   : std::find(seen.begin(), seen.end(), names[j]) != seen.end();
            if (again) continue;
            seen.push_back(names[j]);
            in.routines[std::string(names[j])] += n;
            in.edges[{j == 0 ? std::string() : std::string(names[j - 1]), std::string(names[j])}] +=
                n;
        }
    }
    return in;
}

// ---------------------------------------------------------------------------
// The flow table.

bool FlowTable::read(int fd, const std::function<bool(const Routine&)>& startsNone) {
    static const Tally kNone{};
    ListingStats stats(kNone);
    LineReader reader(fd);
    std::vector<std::int64_t> rawOf(kAddresses, -1);
    std::string_view line;
    std::uint32_t lineNo = 0;
    while (reader.next(line)) {
        ++lineNo;
        const long address = ListedAddress(line);
        stats.line(line, address);
        if (address < 0 || rawOf[static_cast<std::size_t>(address)] >= 0) continue;
        const auto a = static_cast<std::uint32_t>(address);
        // stats has taken the line already, so the last routine it knows is this word's. While
        // there is none the entry stays -1, which counts as no routine.
        rawOf[a] = static_cast<std::int64_t>(stats.routines().size()) - 1;
        flow_[a] = FlowOf(ListingStats::WordText(line), a);
        line_[a] = lineNo;
    }
    if (reader.failed()) return false;
    // The routines that stand: those with words that the map does not drop.
    std::vector<std::int64_t> idOf(stats.routines().size(), -1);
    for (std::size_t r = 0; r < stats.routines().size(); ++r) {
        const Routine& routine = stats.routines()[r];
        if (routine.words == 0 || startsNone(routine)) continue;
        idOf[r] = static_cast<std::int64_t>(names_.size());
        names_.push_back(routine.name);
    }
    // Addresses outside the routines that stand get ids above the names: with 40 names, 0x0123
    // becomes 40 + 291 = 331, which name() turns back into [0123].
    const auto listed = static_cast<std::uint32_t>(names_.size());
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
        const std::int64_t id = rawOf[a] >= 0 ? idOf[static_cast<std::size_t>(rawOf[a])] : -1;
        routine_[a] = id >= 0 ? static_cast<std::uint32_t>(id) : listed + a;
    }
    // The second word of a long call belongs to its first word's routine.
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
        const std::uint32_t next = (a + 1) & kMask;
        if (flow_[a].kind == Flow::Call && flow_[a].length == 2 && rawOf[next] < 0) {
            routine_[next] = routine_[a];
            line_[next] = line_[a];
        }
    }
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
        const std::uint32_t next = (a + 1) & kMask;
        const WordFlow& f = flow_[a];
        bool allows = false;
        // The steps recorded here bypass judge(), so they have to be steps that it would accept
        // and that change neither the stack nor the routine. Pushes, pops, calls and returns are
        // left out for that reason, as are steps onto a Data word.
        switch (f.kind) {
            case Flow::Plain:
            case Flow::Branch:
            case Flow::Computed:
            case Flow::Data:
            case Flow::Unlisted: allows = true; break;
            case Flow::Jump: allows = f.target == next; break;
            default: break;
        }
        if (allows && flow_[next].kind != Flow::Data && routine_[next] == routine_[a])
            fastNext_[a] = next;
        if ((f.kind == Flow::Jump || f.kind == Flow::Branch) &&
            flow_[f.target].kind != Flow::Data && routine_[f.target] == routine_[a])
            fastTarget_[a] = f.target;
    }
    // After a long call's first word the next change is the call's.
    for (std::uint32_t a = 0; a < kAddresses; ++a)
        if (flow_[a].kind == Flow::Call && flow_[a].length == 2)
            fastNext_[(a + 1) & kMask] = fastTarget_[(a + 1) & kMask] = kNoFastNext;
    return true;
}

std::string FlowTable::name(std::uint32_t id) const {
    if (id < names_.size()) return names_[id];
    char buf[16];
    std::snprintf(buf, sizeof buf, "[%04X]", static_cast<unsigned>((id - names_.size()) & kMask));
    return buf;
}

// ---------------------------------------------------------------------------
// The walk.

CallWalker::CallWalker(const FlowTable& table, std::string traceName)
    : table_(table),
      traceName_(std::move(traceName)),
      fast_(kAddresses + 1),
      quick_(kAddresses + 1, Quick::None),
      callee_(kAddresses),
      endedAt_(table.listed() + kAddresses) {
    // Node 0 is the root below all stacks and stands for no routine. Its index doubles as the mark
    // for "no node" in children_, callee_ and returned_.
    nodes_.push_back({UINT32_MAX, UINT32_MAX, 0, 0, 0});
    // The bound is inclusive because prev_ equals kAddresses before the first sample, and take()
    // looks that entry up too.
    for (std::uint32_t a = 0; a <= kAddresses; ++a)
        fast_[a] = {table.fastNext()[a], table.fastTarget()[a]};
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
        const WordFlow& f = table.flow(a);
        // A push or pop may go the short way only while the next word is in the same routine;
        // otherwise the current node has to change.
        const bool stays = table.routineOf((a + 1) & kMask) == table.routineOf(a);
        switch (f.kind) {
            case Flow::Push: quick_[a] = stays ? Quick::Push : Quick::None; break;
            case Flow::Pop: quick_[a] = stays ? Quick::Pop : Quick::None; break;
            case Flow::Call: quick_[a] = f.length == 1 ? Quick::Call : Quick::None; break;
            case Flow::Return: quick_[a] = Quick::Return; break;
            default: break;
        }
    }
    // After a long call's first word the next change is the call's.
    for (std::uint32_t a = 0; a < kAddresses; ++a)
        if (table.flow(a).kind == Flow::Call && table.flow(a).length == 2)
            quick_[(a + 1) & kMask] = Quick::None;
}

void CallWalker::take(const std::uint32_t* addresses, std::size_t n) {
    if (n == 0) return;
    // Every change of address is a change of the flow (but the step onto a
    // long call's second word, which slow() takes back): counted apart, in
    // a loop without branches. The unexplained changes are counted where
    // they are met.
    std::uint64_t changed = prev_ != kAddresses && addresses[0] != prev_;
    for (std::size_t i = 1; i < n;) {
        // 32-bit sums vectorise without widening.
        const std::size_t end = std::min(n, i + (std::size_t{1} << 30));
        // At most 2^30 steps are counted before c is added to the total, so it cannot overflow.
        std::uint32_t c = 0;
        for (; i < end; ++i) c += addresses[i] != addresses[i - 1];
        changed += c;
    }
    changes_ += changed;
    // The usual step (the same word again, or on to the next word of the
    // routine) is a compare and a table lookup. The samples of a run of
    // them are counted at its ends: the current node's self takes the
    // index after the run and gives back the index of its first sample
    // (modulo 2^64 in between), so that the loop keeps nothing but its
    // place, the address before and the table in registers.
    const Fast* const fast = fast_.data();
    std::uint32_t prev = prev_;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t a = addresses[i];
        // One branch, taken but at the changes of the flow.
        const Fast f = fast[prev];
        if ((a == prev) | (a == f.next) | (a == f.target)) {
            prev = a;
            continue;
        }
        // Once the stack has overflowed the walk stops at the next change, and finish() reports
        // the trace as unusable.
        if (overflow_) return;
        // A push or pop of data in the routine keeps the stack of names.
        const Quick q = quick_[prev];
        if ((q == Quick::Push || q == Quick::Pop) && a == ((prev + 1) & kMask)) {
            if (q == Quick::Push && slots_.size() < kMaxSlots) {
                const std::uint32_t below = base();
                // A data slot repeats the base of the slot below, so the current node stays right.
                // removeTop() reads nothing but the kind of such a slot, so the other fields need
                // no values.
                Slot& s = slots_.emplace_back();
                s.kind = SlotKind::Data;
                s.base = below;
                prev = a;
                continue;
            }
            if (q == Quick::Pop && (slots_.empty() || slots_.back().kind == SlotKind::Data)) {
                if (!slots_.empty()) slots_.pop_back();
                prev = a;
                continue;
            }
        }
        // With node A for samples 0 to 2, node B from 3 on and n = 6, A gets +3 here. B gets 1
        // from quick() or slow(), then -4, and +6 after the loop, which makes 3.
        nodes_[node_].self += i;
        prev_ = prev;
        // push() and removeTop() read index_ as the number of the sample being entered, so it is
        // moved there for the call and then set back to the start of the block.
        index_ += i;
        if (q == Quick::None || !quick(a)) slow(a);
        index_ -= i;
        nodes_[node_].self -= i + 1;
        prev = a;
    }
    nodes_[node_].self += n;
    prev_ = prev;
    index_ += n;
}

void CallWalker::takeAt(std::uint32_t address, std::uint64_t time) {
    // The time has to be set before the sample is walked, because push() stores it in a frame that
    // opens at this sample.
    time_ = time;
    timed_ = true;
    take(&address, 1);
}

// Finds or makes the node for a routine on top of a given stack, so equal stacks share one node.
// Adding a node can move nodes_, so no reference into it may be used after this call.
std::uint32_t CallWalker::child(std::uint32_t parent, std::uint32_t routine) {
    std::uint32_t& node = children_[std::uint64_t{parent} << 32 | routine];
    if (node == 0) {
        node = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back({parent, routine, 0, 0, 0});
    }
    return node;
}

// A short call to its target, or a return to the call on top: the stack
// work of their rules without the rest of slow(). False (nothing done) for
// any other change.
bool CallWalker::quick(std::uint32_t a) {
    const std::uint32_t w = prev_;
    // While a long call is pending, the change belongs to the call's first word and not to prev_,
    // which only slow() handles.
    if (longCall_ != kAddresses) return false;
    const std::uint32_t routine = table_.routineOf(a);
    if (quick_[w] == Quick::Call) {
        if (a != table_.flow(w).target || slots_.size() == kMaxSlots) return false;
        const std::uint32_t below = base();
        push(SlotKind::Call, (w + 1) & kMask, w, routine);
        if (base() != below || routine != table_.routineOf(w)) {
            // The callee of a short call is always the same routine.
            auto& [on, node] = callee_[w];
            // The pair remembers the node below the callee and the callee's own node. It holds
            // only while the call comes from the same stack; a different base replaces it.
            if (node == 0 || on != base()) {
                on = base();
                node = child(on, routine);
            }
            node_ = node;
        }
        Node& node = nodes_[node_];
        ++node.self;
        ++node.calls;
        return true;
    }
    // A return: to the call on top.
    if (slots_.empty() || slots_.back().kind != SlotKind::Call || slots_.back().ret != a)
        return false;
    const std::uint32_t below = base();
    removeTop(false);
    // The node stored at the call usually fits. It does not when the return address lies in
    // another routine than the call, as after a call in the last word of a routine.
    if (base() != below || routine != table_.routineOf(w)) {
        const Node& back = nodes_[returned_];
        node_ = returned_ && back.parent == base() && back.routine == routine
                    ? returned_
                    : child(base(), routine);
    }
    ++nodes_[node_].self;
    return true;
}

void CallWalker::slow(std::uint32_t a) {
    if (prev_ == kAddresses) {  // the first sample
        node_ = child(0, table_.routineOf(a));
        ++nodes_[node_].self;
        return;
    }
    std::uint32_t w = prev_;
    // A pending long call is judged by its first word, which carries the target; prev_ is its
    // second word by now.
    if (longCall_ != kAddresses) {
        w = longCall_;
        longCall_ = kAddresses;
    } else if (const WordFlow& f = table_.flow(prev_);
               f.kind == Flow::Call && f.length == 2 && a == ((prev_ + 1) & kMask)) {
        // The long call's second word: no change, the call's rule waits.
        longCall_ = prev_;
        --changes_;
        ++nodes_[node_].self;
        return;
    }
    const std::uint32_t below = base();
    std::uint32_t blame = w;
    // Data means here that no frame was opened; push() overwrites it for a call or an interrupt,
    // and the counts at the end depend on it.
    pushed_ = SlotKind::Data;
    returned_ = 0;
    // A step that the flow does not allow is taken as an interrupt after the blamed word. The
    // frame needs no return address, because judge() works from its site when the RTI comes.
    if (!judge(w, a, blame)) {
        ++unexplained_;
        push(SlotKind::Interrupt, 0, blame, table_.routineOf(a));
    }
    if (overflow_) return;
    // A push or pop of data, or a jump within the routine, keeps the names.
    // A return to the caller's routine finds its stack where the call left it.
    const std::uint32_t routine = table_.routineOf(a);
    if (base() != below || routine != table_.routineOf(prev_)) {
        const Node& back = nodes_[returned_];
        node_ = returned_ && back.parent == base() && back.routine == routine
                    ? returned_
                    : child(base(), routine);
    }
    Node& node = nodes_[node_];
    ++node.self;
    if (pushed_ == SlotKind::Call) ++node.calls;
    if (pushed_ == SlotKind::Interrupt) ++node.interrupts;
}

// Tells whether the word at w explains a step to a, and changes the stack to match. The stack can
// also change on false: an RTI removes its frame first, and blame then names the word that the
// next interrupt suspended.
bool CallWalker::judge(std::uint32_t w, std::uint32_t a, std::uint32_t& blame) {
    const WordFlow& f = table_.flow(w);
    const std::uint32_t next = (w + 1) & kMask;
    switch (f.kind) {
        case Flow::Call:
            if (a != f.target) return false;
            push(SlotKind::Call, (w + f.length) & kMask, w, table_.routineOf(a));
            return true;
        case Flow::Return: return ret(a);
        case Flow::Rti: {
            std::size_t i = slots_.size();
            while (i > 0 && slots_[i - 1].kind != SlotKind::Interrupt) --i;
            // An RTI without an interrupt frame is explained only on an empty stack, where the
            // trace may have begun inside the handler.
            if (i == 0) return slots_.empty();
            const std::uint32_t site = slots_[i - 1].site;
            while (slots_.size() > i) removeTop(false);
            removeTop(true);
            // Execution resumes at the interrupted word or where that word leads. If neither fits,
            // another interrupt followed at once and is charged to the same site. The recursion
            // ends because an interrupt frame has been removed before it goes deeper.
            if (a == site) return true;
            blame = site;
            return judge(site, a, blame);
        }
        case Flow::Push:
            if (a != next) return false;
            push(SlotKind::Data, 0, w, 0);
            return true;
        case Flow::Pop:
            if (a != next) return false;
            // Popping a call's frame takes away its return address and so closes that call. On an
            // empty stack the matching push lies before the trace.
            if (!slots_.empty()) removeTop(false);
            return true;
        case Flow::Plain: return a == next && table_.flow(a).kind != Flow::Data;
        case Flow::Jump: return a == f.target && table_.flow(a).kind != Flow::Data;
        case Flow::Branch: return (a == next || a == f.target) && table_.flow(a).kind != Flow::Data;
        case Flow::Computed:
        case Flow::Data:
        case Flow::Unlisted: return table_.flow(a).kind != Flow::Data;
    }
    return false;
}

bool CallWalker::ret(std::uint32_t a) {
    if (!slots_.empty() && slots_.back().kind == SlotKind::Data) {
        removeTop(false);  // a return onto pushed data: a computed jump
        return true;
    }
    // The nearest call with this return address is the one returned to, and all slots above it are
    // closed, with interrupts among them counted as unended. If no call matches, nothing is
    // removed.
    for (std::size_t i = slots_.size(); i-- > 0;) {
        if (slots_[i].kind == SlotKind::Call && slots_[i].ret == a) {
            while (slots_.size() > i) removeTop(false);
            return true;
        }
    }
    return slots_.empty();  // the trace began inside a call
}

// Adds a slot that starts at the sample being entered. A frame moves base() to the caller's node
// while data leaves it alone, and the callers compare base() before and after to learn whether the
// current node must change.
[[gnu::always_inline]] inline void CallWalker::push(SlotKind kind, std::uint32_t ret,
                                                    std::uint32_t site, std::uint32_t routine) {
    if (slots_.size() == kMaxSlots) {
        overflow_ = true;
        overflowAt_ = index_;
        return;
    }
    std::uint32_t below = base();
    if (kind != SlotKind::Data) {
        // The names below the new frame: usually those of the sample before.
        const Node& current = nodes_[node_];
        // node_ can be out of date here: when an RTI resumes in a call, it is still the handler's
        // node. It therefore serves only if its parent and routine fit.
        const std::uint32_t caller = table_.routineOf(site);
        below = current.parent == below && current.routine == caller ? node_ : child(below, caller);
        pushed_ = kind;
    }
    // Field by field in place: a slot built elsewhere and copied costs more
    // than the rest of the call.
    Slot& s = slots_.emplace_back();
    s.kind = kind;
    s.ret = ret;
    s.site = site;
    s.routine = routine;
    s.base = below;
    s.start = index_;
    s.hidden = 0;
    s.time = time_;
    s.caller = below;
}

[[gnu::always_inline]] inline void CallWalker::removeTop(bool byRti) {
    if (slots_.back().kind == SlotKind::Data) {
        slots_.pop_back();
        return;
    }
    const Slot s = slots_.back();
    slots_.pop_back();
    returned_ = s.caller;
    if (s.kind == SlotKind::Interrupt && !byRti) ++unended_;
    // start is the first sample inside the frame and index_ the first one after it. A call entered
    // at 10 and left at 20 lasts 10 samples, or 7 without an interrupt that took 3 of them.
    const std::uint64_t with = index_ - s.start;
    const std::uint64_t without = with - s.hidden;
    // Positions are stored from 1, so 0 can mean that no call of this routine has ended yet.
    std::uint32_t& at = endedAt_[s.routine];
    if (at == 0) {
        ended_.push_back({s.routine, {}});
        at = static_cast<std::uint32_t>(ended_.size());
    }
    CallStats& c = ended_[at - 1].stats;
    if (c.ended == 0 || without < c.shortest) c.shortest = without;
    if (c.ended == 0 || without > c.longest) {
        c.longest = without;
        c.index = s.start;
        c.timed = timed_;
        c.time = s.time;
    }
    c.longestWith = std::max(c.longestWith, with);
    ++c.ended;
    c.sum += without;
    // An interrupt hides all its samples from the frames below it; a call
    // passes on what was hidden from it.
    const std::uint64_t up = s.kind == SlotKind::Interrupt ? with : s.hidden;
    // Data slots carry no length, so the nearest frame below takes the amount. One level is
    // enough, as that frame passes it on when it closes.
    for (std::size_t i = slots_.size(); i-- > 0;) {
        if (slots_[i].kind != SlotKind::Data) {
            slots_[i].hidden += up;
            break;
        }
    }
}

// Returns the reason to refuse the trace, or an empty string. It adds the interrupts still open to
// unended_, so a second call would count them twice.
std::string CallWalker::finish() {
    for (const Slot& s : slots_) {
        if (s.kind == SlotKind::Interrupt) ++unended_;
    }
    const std::string shown = vesk::util::Printable(traceName_);
    // The extra 256 bytes have to hold the longest message below with two counts of up to 20
    // digits.
    std::vector<char> buf(shown.size() + 256);
    if (overflow_) {
        std::snprintf(
            buf.data(), buf.size(),
            "%s is not a full trace of this program: the stack passed %zu slots at sample %llu",
            shown.c_str(), kMaxSlots, static_cast<unsigned long long>(overflowAt_));
        return buf.data();
    }
    // The division is of integers: of 250 changes 2 may stay unended and 3 are too many, and below
    // 100 changes a single one is enough to refuse.
    if (unended_ > changes_ / 100) {
        std::snprintf(buf.data(), buf.size(),
                      "%s is not a full trace of this program: %llu of %llu changes of address "
                      "follow no word's flow "
                      "and no return from interrupt ends them; call graphs need the address of "
                      "every executed word",
                      shown.c_str(), static_cast<unsigned long long>(unended_),
                      static_cast<unsigned long long>(changes_));
        return buf.data();
    }
    return {};
}

CallGraph CallWalker::graph() const {
    CallGraph g;
    g.samples = index_;
    g.changes = changes_;
    g.explained = changes_ - unexplained_;
    g.unended = unended_;
    for (const Slot& s : slots_)
        if (s.kind != SlotKind::Data) ++g.open;
    std::vector<std::string> path(nodes_.size());
    std::unordered_map<std::uint32_t, std::string> names;
    // Makes a routine's name once and then reuses it. References into an unordered_map survive
    // later insertions, so caller stays valid below while the callee's name is added.
    auto name = [&](std::uint32_t id) -> const std::string& {
        auto [it, added] = names.try_emplace(id);
        if (added) it->second = table_.name(id);
        return it->second;
    };
    // A node's parent was made before it.
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        path[i] = n.parent == 0 ? name(n.routine) : path[n.parent] + ";" + name(n.routine);
        // A node without samples of its own still needs its path for its children, but gives no
        // stack.
        if (n.self > 0) g.stacks[path[i]] += n.self;
    }
    // The calls: those of each stack's top routine by the routine below it.
    std::map<std::uint32_t, CallStats> calls;
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        // A node entered by a call or an interrupt has its caller's node as parent, so the edge
        // can be read off the tree.
        if (n.calls + n.interrupts == 0) continue;
        calls[n.routine].calls += n.calls + n.interrupts;
        calls[n.routine].byInterrupt += n.interrupts;
        const std::string& caller = name(nodes_[n.parent].routine);
        if (n.calls) g.edges[{caller, name(n.routine), false}] += n.calls;
        if (n.interrupts) g.edges[{caller, name(n.routine), true}] += n.interrupts;
    }
    for (const Ended& e : ended_) {
        CallStats& c = calls[e.routine];
        // ended_ holds the lengths of the calls and the nodes hold their numbers, so the two are
        // joined here. A routine with no ended call keeps only its numbers.
        const CallStats counted = c;
        c = e.stats;
        c.calls = counted.calls;
        c.byInterrupt = counted.byInterrupt;
        c.trace = traceName_;
    }
    for (auto& [id, c] : calls) g.calls[name(id)] = std::move(c);
    return g;
}
