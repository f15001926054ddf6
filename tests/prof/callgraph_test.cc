// The call graph of a full trace: generated programs run by a small machine
// of the test's own (calls, long calls, pushes and pops, loops, tail calls,
// computed jumps, returns onto pushed data, interrupts at random points),
// their traces walked by the test's own reading of the stack rules, and
// veskprof's folded stacks, inclusive and self samples, calls and call
// lengths compared with the test's figures. Then the tools that read the
// outputs, the refusals, merged counts and the comparison with a baseline.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/run.h"

namespace {

const std::string kProf = VESKPROF_PATH;
const std::string kAsm = VESKASM_PATH;

// ---------------------------------------------------------------------------
// A program the test writes: its lines, and what the test knows of every
// word without reading the listing.

enum class K { Plain, Call, LongCall, Return, Rti, Push, Pop, Jump, Branch, Computed, Data };

struct Word {
    K kind = K::Plain;
    std::string text;     // the source line's statement
    std::string target;   // a label, for calls, jumps and branches
    std::string landing;  // computed jump / return onto data: where it goes
    std::uint32_t address = 0;
    std::string routine;
};

struct Program {
    std::string source;
    std::vector<Word> words;                      // in address order
    std::map<std::string, std::uint32_t> labels;  // every label's address
    std::map<std::uint32_t, std::size_t> at;      // address -> index in words
    std::string entry = "main";

    const Word* word(std::uint32_t a) const {
        auto it = at.find(a);
        return it == at.end() ? nullptr : &words[it->second];
    }
    std::uint32_t target(const Word& w) const { return labels.at(w.target); }
    // The routine of an address, as the design names it.
    std::string routineOf(std::uint32_t a) const {
        if (const Word* w = word(a)) return w->routine;
        if (const Word* w = word((a - 1) & 0xFFFF); w && w->kind == K::LongCall) return w->routine;
        char buf[16];
        std::snprintf(buf, sizeof buf, "[%04X]", a);
        return buf;
    }
};

class Builder {
public:
    void label(const std::string& name) {
        p_.source += name + ":\n";
        p_.labels[name] = address_;
        if (name[0] != '.') routine_ = name;
    }
    void word(K kind, const std::string& text, const std::string& target = "",
              const std::string& landing = "", const std::string& comment = "") {
        Word w{kind, text, target, landing, address_, routine_};
        p_.source += "        " + text + (comment.empty() ? "" : "   ; " + comment) + "\n";
        p_.at[address_] = p_.words.size();
        p_.words.push_back(w);
        address_ += kind == K::LongCall ? 2 : 1;
    }
    Program take() { return std::move(p_); }

private:
    Program p_;
    std::uint32_t address_ = 0;
    std::string routine_;
};

// A program of n routines that call only routines after them (no recursion),
// a main loop calling them, an interrupt routine, data words and comments.
Program Generate(std::mt19937& rng, int n) {
    Builder b;
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto name = [](int i) { return "sub" + std::to_string(i); };
    int local = 0;
    auto fresh = [&local] { return ".l" + std::to_string(local++); };

    b.label("main");
    b.word(K::Plain, "R0 = 5", "", "", "the loop's count");
    const std::string top = fresh();
    b.label(top);
    for (int i = 0; i < n; ++i) {
        if (pick(0, 1) == 0) {
            b.word(K::Call, "CALL " + name(i), name(i));
        } else {
            b.word(K::LongCall, "LCALL " + name(i), name(i));
        }
    }
    b.word(K::Plain, "R0--");
    b.word(K::Branch, "JUMPNZ " + top, top);
    b.word(K::Jump, "JUMP main", "main");

    for (int i = 0; i < n; ++i) {
        b.label(name(i));
        const int ops = pick(1, 5);
        for (int k = 0; k < ops; ++k) {
            switch (pick(0, 7)) {
                case 0:
                case 1:
                    if (i + 1 < n) {
                        const int j = pick(i + 1, n - 1);
                        if (pick(0, 1) == 0) {
                            b.word(K::Call, "CALL " + name(j), name(j));
                        } else {
                            b.word(K::LongCall, "LCALL " + name(j), name(j), "", "far");
                        }
                    } else {
                        b.word(K::Plain, "NOP");
                    }
                    break;
                case 2:
                    b.word(K::Push, "PUSH ( R1 )");
                    b.word(K::Plain, "NOP", "", "", "saved");
                    b.word(K::Pop, "R1 = POP()");
                    break;
                case 3: {
                    const std::string loop = fresh();
                    b.label(loop);
                    b.word(K::Plain, "R1--");
                    b.word(K::Branch, "JUMPNZ " + loop, loop);
                    break;
                }
                case 4: {
                    const std::string land = fresh();
                    b.word(K::Computed, "PC = R3", "", land);
                    b.word(K::Plain, "NOP");  // skipped by the jump
                    b.label(land);
                    b.word(K::Plain, "NOP");
                    break;
                }
                case 5: {
                    // A return onto pushed data: a computed jump.
                    const std::string land = fresh();
                    b.word(K::Push, "PUSH ( R2 )");
                    b.word(K::Return, "RTN", "", land);
                    b.label(land);
                    b.word(K::Plain, "NOP");
                    break;
                }
                default: b.word(K::Plain, "R1 = 3"); break;
            }
        }
        if (i + 1 < n && pick(0, 3) == 0) {
            b.word(K::Jump, "JUMP " + name(pick(i + 1, n - 1)),
                   name(pick(i + 1, n - 1)));  // a tail call
            // (the text and the target may differ: fix the target to the text)
        } else {
            b.word(K::Return, "RTN");
        }
        if (pick(0, 2) == 0) {
            b.label("table" + std::to_string(i));
            b.word(K::Data, ".WORD 7");
            b.word(K::Data, ".WORD 9");
        }
    }
    b.label("isr");
    b.word(K::Plain, "NOP", "", "", "the interrupt");
    b.word(K::Call, "CALL " + name(n - 1), name(n - 1));
    b.word(K::Rti, "RTI");
    Program p = b.take();
    // A tail call's target is the label its text names.
    for (Word& w : p.words)
        if (w.kind == K::Jump) w.target = w.text.substr(5);
    return p;
}

// Runs the program on the test's machine for about `samples` samples:
// branches taken at random, interrupts (into isr) after random words
// (right after calls and returns too), never inside the interrupt routine
// nor right after a computed jump (which the rules cannot tell from one).
std::vector<std::uint32_t> Execute(const Program& p, std::mt19937& rng, std::size_t samples,
                                   double interrupts) {
    std::vector<std::uint32_t> trace;
    std::vector<std::uint32_t> stack;
    std::uniform_real_distribution<double> u(0, 1);
    std::uint32_t pc = p.labels.at(p.entry);
    int inIsr = 0;  // depth of the machine stack when the interrupt came, + 1
    while (trace.size() < samples) {
        const Word* w = p.word(pc);
        if (!w) ADD_FAILURE() << "ran off the program at " << pc;
        if (!w) break;
        trace.push_back(pc);
        if (u(rng) < 0.1) trace.push_back(pc);  // a word of several clocks
        std::uint32_t next = pc + 1;
        bool computed = false;
        switch (w->kind) {
            case K::Plain: break;
            case K::Call:
                stack.push_back(pc + 1);
                next = p.target(*w);
                break;
            case K::LongCall:
                if (u(rng) < 0.5) trace.push_back(pc + 1);
                stack.push_back(pc + 2);
                next = p.target(*w);
                break;
            case K::Return:
                next = stack.back();
                stack.pop_back();
                computed = !w->landing.empty();
                break;
            case K::Rti:
                next = stack.back();
                stack.pop_back();
                inIsr = 0;
                break;
            case K::Push: stack.push_back(w->landing.empty() ? 0 : 0); break;
            case K::Pop: stack.pop_back(); break;
            case K::Jump: next = p.target(*w); break;
            case K::Branch:
                if (u(rng) < 0.6) next = p.target(*w);
                break;
            case K::Computed:
                next = p.labels.at(w->landing);
                computed = true;
                break;
            case K::Data: ADD_FAILURE() << "ran into data"; return trace;
        }
        // A return onto pushed data goes where the data says.
        if (w->kind == K::Push) {
            const Word* after = p.word(pc + 1);
            if (after && after->kind == K::Return && !after->landing.empty())
                stack.back() = p.labels.at(after->landing);
        }
        if (!inIsr && !computed && u(rng) < interrupts) {
            stack.push_back(next);
            inIsr = 1;
            next = p.labels.at("isr");
        }
        pc = next & 0xFFFF;
    }
    return trace;
}

// ---------------------------------------------------------------------------
// The rules, as the test reads them.

struct Figures {
    std::map<std::string, std::uint64_t> folded;
    std::map<std::string, std::uint64_t> calls, ended, shortest, longest, longestAt, longestWith;
    std::map<std::string, std::uint64_t> inclusive, self;
    std::map<std::tuple<std::string, std::string, bool>, std::uint64_t>
        edges;  // caller, callee, interrupt
    std::uint64_t changes = 0, unended = 0;
};

Figures Walk(const Program& p, const std::vector<std::uint32_t>& trace) {
    struct Slot {
        char kind;  // 'c' call, 'i' interrupt, 'd' data
        std::uint32_t ret = 0, site = 0;
        std::string routine;
        std::uint64_t start = 0, hidden = 0;
    };
    Figures f;
    std::vector<Slot> st;
    auto end = [&](const Slot& s, std::uint64_t at) {
        const std::uint64_t with = at - s.start, without = with - s.hidden;
        const std::string& r = s.routine;
        if (!f.ended[r]++) {
            f.shortest[r] = f.longest[r] = without;
            f.longestAt[r] = s.start;
            f.longestWith[r] = with;
            return;
        }
        f.shortest[r] = std::min(f.shortest[r], without);
        f.longestWith[r] = std::max(f.longestWith[r], with);
        if (without > f.longest[r]) {
            f.longest[r] = without;
            f.longestAt[r] = s.start;
        }
    };
    std::uint64_t i = 0;
    auto pop = [&](bool byRti) {
        const Slot s = st.back();
        st.pop_back();
        if (s.kind == 'd') return;
        if (s.kind == 'i' && !byRti) ++f.unended;
        end(s, i);
    };
    auto frame = [&](char kind, std::uint32_t ret, std::uint32_t site, std::uint32_t a) {
        st.push_back({kind, ret, site, p.routineOf(a), i, 0});
        ++f.calls[p.routineOf(a)];
        ++f.edges[{p.routineOf(site), p.routineOf(a), kind == 'i'}];
    };
    auto isData = [&](std::uint32_t a) {
        const Word* w = p.word(a);
        return w && w->kind == K::Data;
    };
    // Whether the change w -> a is explained; its stack work done.
    std::function<bool(std::uint32_t, std::uint32_t, std::uint32_t&)> judge =
        [&](std::uint32_t w, std::uint32_t a, std::uint32_t& blame) -> bool {
        const Word* word = p.word(w);
        if (!word) return !isData(a);
        switch (word->kind) {
            case K::Call:
            case K::LongCall:
                if (a != p.target(*word)) return false;
                frame('c', w + (word->kind == K::LongCall ? 2 : 1), w, a);
                return true;
            case K::Return:
                if (!st.empty() && st.back().kind == 'd') {
                    pop(false);
                    return true;
                }
                for (std::size_t k = st.size(); k-- > 0;) {
                    if (st[k].kind == 'c' && st[k].ret == a) {
                        while (st.size() > k) pop(false);
                        return true;
                    }
                }
                return st.empty();
            case K::Rti: {
                std::size_t k = st.size();
                while (k > 0 && st[k - 1].kind != 'i') --k;
                if (k == 0) return st.empty();
                const std::uint32_t site = st[k - 1].site;
                while (st.size() > k) pop(false);
                pop(true);
                if (a == site) return true;
                blame = site;
                return judge(site, a, blame);
            }
            case K::Push:
                if (a != w + 1) return false;
                st.push_back({'d', 0, 0, {}, 0, 0});
                return true;
            case K::Pop:
                if (a != w + 1) return false;
                if (!st.empty()) pop(false);
                return true;
            case K::Plain: return a == w + 1 && !isData(a);
            case K::Jump: return a == p.target(*word) && !isData(a);
            case K::Branch: return (a == w + 1 || a == p.target(*word)) && !isData(a);
            case K::Computed:
            case K::Data: return !isData(a);
        }
        return false;
    };
    std::uint32_t prev = 0;
    bool pendingLong = false;
    std::uint32_t longAt = 0;
    for (; i < trace.size(); ++i) {
        const std::uint32_t a = trace[i];
        if (i > 0 && a != prev) {
            const Word* pw = p.word(prev);
            if (pendingLong) {
                pendingLong = false;
                ++f.changes;
                std::uint32_t blame = longAt;
                if (!judge(longAt, a, blame)) frame('i', 0, blame, a);
            } else if (pw && pw->kind == K::LongCall && a == prev + 1) {
                pendingLong = true;
                longAt = prev;
            } else {
                ++f.changes;
                std::uint32_t blame = prev;
                if (!judge(prev, a, blame)) frame('i', 0, blame, a);
            }
        }
        prev = a;
        // The names: each frame below by the call word of the frame above.
        std::string stack;
        for (const Slot& s : st)
            if (s.kind != 'd') stack += p.routineOf(s.site) + ";";
        stack += p.routineOf(a);
        ++f.folded[stack];
        // The samples during which an interrupt stands above a frame.
        bool above = false;
        for (std::size_t k = st.size(); k-- > 0;) {
            if (st[k].kind == 'd') continue;
            if (above) ++st[k].hidden;
            if (st[k].kind == 'i') above = true;
        }
    }
    for (const Slot& s : st)
        if (s.kind == 'i') ++f.unended;
    for (const auto& [stack, n] : f.folded) {
        std::set<std::string> seen;
        std::stringstream ss(stack);
        std::string name, last;
        while (std::getline(ss, name, ';')) {
            if (seen.insert(name).second) f.inclusive[name] += n;
            last = name;
        }
        f.self[last] += n;
    }
    return f;
}

std::string Folded(const Figures& f) {
    std::string out;
    for (const auto& [stack, n] : f.folded) out += stack + " " + std::to_string(n) + "\n";
    return out;
}

std::string TraceText(const std::vector<std::uint32_t>& trace) {
    std::string out;
    for (std::uint32_t a : trace) out += std::to_string(a) + "\n";
    return out;
}

// The routine lines of a --calls report: name -> its fields.
std::map<std::string, std::vector<std::string>> RoutineLines(const std::string& report) {
    std::map<std::string, std::vector<std::string>> lines;
    const std::size_t from = report.find("Routines by inclusive samples\n");
    const std::size_t to = report.find("\nCallers and callees");
    std::stringstream ss(report.substr(from, to - from));
    std::string line;
    std::getline(ss, line);
    std::getline(ss, line);  // the heading
    while (std::getline(ss, line)) {
        std::stringstream fs(line);
        std::vector<std::string> fields;
        std::string field;
        while (fs >> field) fields.push_back(field);
        if (!fields.empty()) lines[fields.back()] = fields;
    }
    return lines;
}

void Assemble(const ScratchDir& dir, const std::string& source,
              const std::vector<std::string>& extra = {}) {
    dir.write("prog.asm", source);
    std::vector<std::string> args = extra;
    args.push_back("prog.asm");
    const RunResult r = RunProgram(kAsm, args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err << source;
}

// The listing's addresses agree with what the test worked out.
void CheckAddresses(const ScratchDir& dir, const Program& p) {
    std::stringstream ss(dir.read("prog.sym"));
    std::string line;
    std::vector<std::uint32_t> listed;
    const std::regex word(R"(^\s*\[\s*([0-9A-F]+)\])");
    std::smatch m;
    while (std::getline(ss, line))
        if (std::regex_search(line, m, word)) listed.push_back(std::stoul(m[1], nullptr, 16));
    std::vector<std::uint32_t> expected;
    for (const Word& w : p.words) expected.push_back(w.address);
    ASSERT_EQ(listed, expected);
}

void CompareReport(const std::string& report, const Figures& f) {
    const auto lines = RoutineLines(report);
    for (const auto& [name, incl] : f.inclusive) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(lines.count(name)) << report;
        const auto& l = lines.at(name);
        ASSERT_EQ(l.size(), 10u) << report;
        EXPECT_EQ(l[1], std::to_string(incl));
        EXPECT_EQ(l[2], std::to_string(f.self.count(name) ? f.self.at(name) : 0));
        EXPECT_EQ(l[3], std::to_string(f.calls.count(name) ? f.calls.at(name) : 0));
        if (f.ended.count(name)) {
            EXPECT_EQ(l[4], std::to_string(f.shortest.at(name)));
            EXPECT_EQ(l[6], std::to_string(f.longest.at(name)));
            EXPECT_EQ(l[7], std::to_string(f.longestAt.at(name)));
            EXPECT_EQ(l[8], std::to_string(f.longestWith.at(name)));
        } else {
            EXPECT_EQ(l[4], "-");
            EXPECT_EQ(l[7], "-");
        }
    }
    EXPECT_EQ(lines.size(), f.inclusive.size()) << report;
}

// ---------------------------------------------------------------------------

TEST(CallGraph, GeneratedProgramsEqualTheRules) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const Program p = Generate(rng, 3 + static_cast<int>(seed % 4));
        ScratchDir dir;
        Assemble(dir, p.source);
        CheckAddresses(dir, p);
        auto trace = Execute(p, rng, 3000 + seed * 500, seed % 3 == 0 ? 0.0 : 0.004);
        // Some traces begin inside a call.
        if (seed % 4 == 1) trace.erase(trace.begin(), trace.begin() + 37 + seed);
        const Figures f = Walk(p, trace);
        ASSERT_LE(f.unended * 100, f.changes) << "the machine's trace must be full";
        if (seed % 3 != 0) {
            EXPECT_TRUE(f.calls.count("isr")) << "interrupts came";
        }
        dir.write("t", TraceText(trace));
        const RunResult r = RunProgram(
            kProf, {"--folded", "f", "--calls", "c", "--counts", "k", "t", "prog.sym", "p"},
            dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("f"), Folded(f)) << p.source;
        CompareReport(dir.read("c"), f);
        // Who called whom, as the counts file records it.
        std::string edges, expected;
        std::stringstream ss(dir.read("k"));
        for (std::string line; std::getline(ss, line);)
            if (line.rfind("edge ", 0) == 0) edges += line + "\n";
        for (const auto& [e, n] : f.edges)
            expected += "edge " + std::to_string(n) + (std::get<2>(e) ? " 1 " : " 0 ") +
                        std::get<0>(e) + " " + std::get<1>(e) + "\n";
        EXPECT_EQ(edges, expected);
        // The flat outputs are those of a run without the call graph.
        ASSERT_EQ(RunProgram(kProf, {"t", "prog.sym", "flat"}, dir.path()).status, 0);
        EXPECT_EQ(dir.read("p"), dir.read("flat"));
    }
}

struct Example {
    const char* name;
    const char* source;
    std::vector<std::uint32_t> trace;
    const char* folded;  // nullptr: refused
};

const char* const kDesignProgram =
    "main:   R0 = 2\n"
    ".loop:  CALL work\n"
    "        R0--\n"
    "        JUMPNZ .loop\n"
    "        RTI\n"
    "work:   NOP\n"
    "        RTN\n";

TEST(CallGraph, DesignExamples) {
    const char* const withIsr =
        "main:   R0 = 2\n"
        ".loop:  CALL work\n"
        "        R0--\n"
        "        JUMPNZ .loop\n"
        "        RTI\n"
        "work:   NOP\n"
        "        RTN\n"
        "isr:    NOP\n"
        "        RTI\n";
    const std::vector<Example> cases = {
        {"full", kDesignProgram, {0, 1, 5, 6, 2, 3, 1, 5, 6, 2, 3, 4}, "main 8\nmain;work 4\n"},
        {"begins inside work",
         kDesignProgram,
         {6, 2, 3, 1, 5, 6, 2},
         "main 4\nmain;work 2\nwork 1\n"},
        {"not a full trace", kDesignProgram, {0, 5, 6, 1}, nullptr},
        // The interrupt comes right after CALL work ran: its RTI goes on to
        // work, as the call would have.
        {"interrupt after a call",
         withIsr,
         {0, 1, 7, 8, 5, 6, 2, 3, 4},
         "main 5\nmain;isr 2\nmain;work 2\n"},
    };
    for (const Example& e : cases) {
        SCOPED_TRACE(e.name);
        ScratchDir dir;
        Assemble(dir, e.source);
        dir.write("t", TraceText(e.trace));
        const RunResult r =
            RunProgram(kProf, {"--folded", "f", "--calls", "c", "t", "prog.sym", "p"}, dir.path());
        if (!e.folded) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err,
                      "veskprof: t is not a full trace of this program: 2 of 3 changes of address "
                      "follow no word's "
                      "flow and no return from interrupt ends them; call graphs need the address "
                      "of every executed "
                      "word\n");
            EXPECT_FALSE(dir.exists("f") || dir.exists("c") || dir.exists("p"));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("f"), e.folded);
        const auto lines = RoutineLines(dir.read("c"));
        if (std::string(e.name) == "full") {
            // work: 2 calls of length 2, the longest began at sample 2.
            EXPECT_EQ(lines.at("work"), (std::vector<std::string>{"33.33", "4", "4", "2", "2",
                                                                  "2.00", "2", "2", "2", "work"}));
            EXPECT_EQ(lines.at("main")[1], "12");
            EXPECT_EQ(lines.at("main")[2], "8");
        }
        if (std::string(e.name) == "interrupt after a call") {
            // work's call leaves the interrupt out: samples 4 and 5 (5, 6).
            EXPECT_EQ(lines.at("work")[3], "1");
            EXPECT_EQ(lines.at("work")[6], "2");
            EXPECT_EQ(lines.at("isr")[3], "1");
            EXPECT_NE(dir.read("c").find("main (interrupt)"), std::string::npos) << dir.read("c");
        }
    }
}

// From a value change dump, the longest call's place has the time of its
// clock edge too; the same trace as text gives the same stacks.
TEST(CallGraph, ValueChangeDumpGivesTheEdgeTime) {
    ScratchDir dir;
    Assemble(dir, kDesignProgram);
    const std::vector<std::uint32_t> trace = {0, 1, 5, 6, 2, 3, 1, 5, 6, 2, 3, 4};
    std::string vcd =
        "$timescale 1ns $end\n$scope module tb $end\n$var wire 1 ! clk $end\n"
        "$var wire 16 \" pc $end\n$upscope $end\n$enddefinitions $end\n";
    for (std::size_t i = 0; i < trace.size(); ++i) {
        std::string bits;
        for (int b = 15; b >= 0; --b) bits += (trace[i] >> b & 1) ? '1' : '0';
        vcd += "#" + std::to_string(10 * i) + "\n0!\nb" + bits + " \"\n#" +
               std::to_string(10 * i + 5) + "\n1!\n";
    }
    dir.write("t.vcd", vcd);
    dir.write("t", TraceText(trace));
    RunResult r = RunProgram(kProf,
                             {"--trace-format", "vcd", "--signal", "tb.pc", "--clock", "tb.clk",
                              "--calls", "c", "--folded", "f", "t.vcd", "prog.sym", "p"},
                             dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(RunProgram(kProf, {"--folded", "f2", "t", "prog.sym", "p2"}, dir.path()).status, 0);
    EXPECT_EQ(dir.read("f"), dir.read("f2"));
    // work's longest call began at sample 2, the edge at 25 ns.
    const std::string report = dir.read("c");
    EXPECT_NE(report.find("2 @25          2  work\n"), std::string::npos) << report;
}

// A long call, with and without a sample at its second word, and a stack
// that grows without end.
TEST(CallGraph, LongCallsAndTheStackBound) {
    ScratchDir dir;
    Assemble(dir,
             "main:   LCALL work\n"
             "        JUMP main\n"
             "work:   NOP\n"
             "        RTN\n"
             "deep:   CALL deeper\n"
             "deeper: CALL deep\n");
    // main at 0 (two words), JUMP at 2, work at 3, RTN at 4, deep at 5.
    dir.write("t", TraceText({0, 1, 3, 4, 2, 0, 3, 4, 2}));
    RunResult r = RunProgram(kProf, {"--folded", "f", "t", "prog.sym", "p"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("f"), "main 5\nmain;work 4\n");
    // Calls that never return.
    std::string text;
    for (int i = 0; i < 2100; ++i) text += "5\n6\n";
    dir.write("d", text);
    r = RunProgram(kProf, {"--folded", "f2", "d", "prog.sym", "p2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("d is not a full trace of this program: the stack passed 4096 slots at sample"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists("f2") || dir.exists("p2"));
}

// The program and a trace of it for the tests below.
struct Fixture {
    ScratchDir dir;
    Program program;
    std::vector<std::uint32_t> trace;
    Figures figures;
    explicit Fixture(unsigned seed, std::size_t samples = 4000,
                     const std::vector<std::string>& asmOptions = {}) {
        std::mt19937 rng(seed);
        program = Generate(rng, 4);
        Assemble(dir, program.source, asmOptions);
        trace = Execute(program, rng, samples, 0.003);
        figures = Walk(program, trace);
        dir.write("t", TraceText(trace));
    }
};

TEST(CallGraph, RefusesWhatIsNoFullTrace) {
    Fixture fx(21, 6000);
    // Every seventh sample of the full trace.
    std::vector<std::uint32_t> sampled;
    for (std::size_t i = 0; i < fx.trace.size(); i += 7) sampled.push_back(fx.trace[i]);
    fx.dir.write("sampled", TraceText(sampled));
    // A trace of another program: the same one, assembled a word higher.
    std::vector<std::uint32_t> moved = fx.trace;
    for (std::uint32_t& a : moved) a = (a + 1) & 0xFFFF;
    fx.dir.write("other", TraceText(moved));
    for (const char* trace : {"sampled", "other"}) {
        SCOPED_TRACE(trace);
        const RunResult r =
            RunProgram(kProf,
                       {"--calls", "c", "--folded", "f", "--callgrind", "g", "--flame", "fl",
                        "--counts", "k", "--report", "r", trace, "prog.sym", "p"},
                       fx.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(
            r.err.rfind(
                std::string("veskprof: ") + trace + " is not a full trace of this program: ", 0),
            0u)
            << r.err;
        EXPECT_NE(r.err.find("call graphs need the address of every executed word"),
                  std::string::npos);
        for (const char* out : {"c", "f", "g", "fl", "k", "r", "p"})
            EXPECT_FALSE(fx.dir.exists(out)) << out;
        // The flat outputs alone still take it.
        const RunResult flat = RunProgram(
            kProf, {"--report", "r", "--counts", "k", trace, "prog.sym", "p"}, fx.dir.path());
        EXPECT_EQ(flat.status, 0) << flat.err;
        EXPECT_EQ(fx.dir.read("k").rfind("vesk-counts 1 ", 0), 0u);
        for (const char* out : {"k", "r", "p"}) std::remove(fx.dir.file(out).c_str());
    }
}

TEST(CallGraph, CallgrindAnnotateShowsTheCosts) {
    REQUIRE_TOOL("callgrind_annotate");
    Fixture fx(5, 5000, {"--map", "prog.map"});
    const Figures& f = fx.figures;
    ASSERT_EQ(RunProgram(kProf, {"--callgrind", "g", "t", "prog.sym", "p"}, fx.dir.path()).status,
              0);
    ASSERT_EQ(RunProgram(kProf, {"--map", "prog.map", "--callgrind", "gm", "t", "prog.sym", "p"},
                         fx.dir.path())
                  .status,
              0);
    // "  1,234 (12.34%)  FILE:NAME" lines: the costs by routine.
    auto costs = [&](const std::vector<std::string>& args) {
        const RunResult r = Tool("callgrind_annotate", args, fx.dir.path());
        std::map<std::string, std::uint64_t> by;
        const std::regex row(R"(^\s*([0-9,]+) \([ 0-9.]+%\)\s+\S*:(\S+)\s*$)");
        std::stringstream ss(r.out);
        std::string line;
        std::smatch m;
        while (std::getline(ss, line)) {
            if (!std::regex_match(line, m, row)) continue;
            std::string digits = m[1];
            digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
            by[m[2]] = std::stoull(digits);
        }
        return by;
    };
    // The tool's inclusive cost of a routine is the cost of the calls into
    // it: each stack's samples reach the lowest occurrence of each name once.
    for (const char* file : {"g", "gm"}) {
        SCOPED_TRACE(file);
        const auto self = costs({"--threshold=100", "--auto=no", file});
        const auto incl = costs({"--threshold=100", "--inclusive=yes", "--auto=no", file});
        for (const auto& [name, n] : f.self)
            EXPECT_EQ(self.count(name) ? self.at(name) : 0, n) << name;
        for (const auto& [name, n] : f.inclusive)
            EXPECT_EQ(incl.count(name) ? incl.at(name) : 0, n) << name;
        EXPECT_EQ(incl.at("[trace]"), fx.trace.size());
    }
    // The source annotation: each source line of the program with the
    // samples of its words.
    const RunResult r = Tool("callgrind_annotate", {"--auto=yes", "gm"}, fx.dir.path());
    ASSERT_NE(r.out.find("Auto-annotated source: prog.asm"), std::string::npos) << r.out;
    // The first word of main ("R0 = 5", its comment) ran as often as the trace says.
    std::uint64_t first = 0;
    for (std::uint32_t a : fx.trace) first += a == 0;
    std::stringstream ss(r.out);
    std::string line;
    bool found = false;
    while (std::getline(ss, line))
        if (line.find("R0 = 5") != std::string::npos) {
            found = true;
            std::string digits = line.substr(line.find_first_not_of(' '));
            digits = digits.substr(0, digits.find(' '));
            digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
            EXPECT_EQ(digits, std::to_string(first)) << line;
            break;
        }
    EXPECT_TRUE(found) << r.out;
}

TEST(CallGraph, FlameGraphIsValidSvg) {
    REQUIRE_TOOL("xmllint");
    REQUIRE_TOOL("rsvg-convert");
    Fixture fx(8);
    ASSERT_EQ(
        RunProgram(kProf,
                   {"--flame", "fl.svg", "--counts", "k", "--calls", "c", "t", "prog.sym", "p"},
                   fx.dir.path())
            .status,
        0);
    ASSERT_EQ(RunProgram(kProf, {"--baseline", "k", "--flame", "diff.svg", "t", "prog.sym", "p"},
                         fx.dir.path())
                  .status,
              0);
    for (const char* svg : {"fl.svg", "diff.svg"}) {
        SCOPED_TRACE(svg);
        EXPECT_EQ(Tool("xmllint", {"--noout", svg}, fx.dir.path()).status, 0);
        EXPECT_EQ(Tool("rsvg-convert", {svg, "-o", "x.png"}, fx.dir.path()).status, 0);
        const std::string text = fx.dir.read(svg);
        // A tooltip on every box.
        std::size_t boxes = 0, titles = 0;
        for (std::size_t at = 0; (at = text.find("<rect x=", at)) != std::string::npos; ++at)
            ++boxes;
        for (std::size_t at = 0; (at = text.find("<g><title>", at)) != std::string::npos; ++at)
            ++titles;
        EXPECT_EQ(boxes, titles);
        EXPECT_GE(boxes, fx.figures.inclusive.size());
    }
}

TEST(CallGraph, CountsMergeAndBaseline) {
    Fixture a(31), b(31);
    // A second run of the same program: another trace.
    std::mt19937 rng(77);
    const auto second = Execute(a.program, rng, 3000, 0.003);
    a.dir.write("t2", TraceText(second));
    auto run = [&a](const std::vector<std::string>& args) {
        const RunResult r = RunProgram(kProf, args, a.dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
    };
    run({"--counts", "k1", "--calls", "c1", "t", "prog.sym", "p1"});
    run({"--counts", "k2", "--folded", "f2", "t2", "prog.sym", "p2"});
    EXPECT_EQ(a.dir.read("k1").rfind("vesk-counts 2 ", 0), 0u);
    a.dir.write("empty", "");
    run({"--add-counts", "k1", "--add-counts", "k2", "--folded", "f12", "--calls", "c12",
         "--counts", "k12", "empty", "prog.sym", "p12"});
    run({"--add-counts", "k2", "--add-counts", "k1", "--folded", "f21", "--calls", "c21",
         "--counts", "k21", "empty", "prog.sym", "p21"});
    // The merged stacks are both runs' stacks.
    Figures both = a.figures;
    for (const auto& [stack, n] : Walk(a.program, second).folded) both.folded[stack] += n;
    EXPECT_EQ(a.dir.read("f12"), Folded(both));
    EXPECT_EQ(a.dir.read("f21"), a.dir.read("f12"));
    EXPECT_EQ(a.dir.read("k21"), a.dir.read("k12"));
    // The calls of both: counts add, the longest is the longer one's.
    const Figures one = a.figures, two = Walk(a.program, second);
    const auto lines = RoutineLines(a.dir.read("c12"));
    for (const auto& [name, n] : one.calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lines.at(name)[3],
                  std::to_string(n + (two.calls.count(name) ? two.calls.at(name) : 0)));
        if (one.ended.count(name) && two.ended.count(name)) {
            EXPECT_EQ(lines.at(name)[6],
                      std::to_string(std::max(one.longest.at(name), two.longest.at(name))));
        }
    }
    // Merged with the trace in one step: the same as the merged counts.
    run({"--add-counts", "k1", "--folded", "f1t", "t2", "prog.sym", "p1t"});
    EXPECT_EQ(a.dir.read("f1t"), a.dir.read("f12"));

    // The baseline: two counts per stack, the baseline's first.
    run({"--baseline", "k1", "--folded", "d", "--calls", "cd", "t2", "prog.sym", "pd"});
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> diff;
    for (const auto& [stack, n] : one.folded) diff[stack].first = n;
    for (const auto& [stack, n] : two.folded) diff[stack].second = n;
    std::string expected;
    for (const auto& [stack, p] : diff)
        expected += stack + " " + std::to_string(p.first) + " " + std::to_string(p.second) + "\n";
    EXPECT_EQ(a.dir.read("d"), expected);
    EXPECT_NE(a.dir.read("cd").find("then %  change"), std::string::npos);

    // Counts of version 1 hold no call graph.
    run({"--counts", "v1", "t", "prog.sym", "pv"});
    EXPECT_EQ(a.dir.read("v1").rfind("vesk-counts 1 ", 0), 0u);
    const RunResult r = RunProgram(
        kProf, {"--add-counts", "v1", "--folded", "x", "t", "prog.sym", "px"}, a.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(a.dir.exists("x") || a.dir.exists("px"));
}

TEST(CallGraph, OutputsAreNoInputs) {
    Fixture fx(3);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--calls", "t", "t", "prog.sym", "p"},
          {"--folded", "p", "t", "prog.sym", "p"},
          {"--flame", "k", "--callgrind", "k", "t", "prog.sym", "p"}}) {
        const RunResult r = RunProgram(kProf, args, fx.dir.path());
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_FALSE(fx.dir.exists("p") || fx.dir.exists("k"));
    }
}

}  // namespace
