#include "sources.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <vector>

// A file name of the map as an absolute path: names are relative to the
// directory the assembler ran in, which the map records (one that does not
// is taken to be this one).
std::string AbsolutePath(const std::string& name, const std::string& directory) {
    std::filesystem::path p = name;
    if (!directory.empty() && p.is_relative())
        return (std::filesystem::path(directory) / p).lexically_normal().string();
    std::error_code ec;
    p = std::filesystem::absolute(p, ec);
    if (ec) return name;
    return p.lexically_normal().string();
}

namespace {

using Kind = vesk::map::Statement::Kind;

std::string Hex(std::uint32_t address) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(address));
    return buf;
}

// Where a statement's expansions part from those of the statement of code
// before it: the first level of its calls whose expansion it enters (the
// levels above go on), or the number of its calls when it enters none.
// Each level's place is its call's line, the statement's own line below the
// last. Where the two part at a place that is no later than the one before
// in the same file, the body of the level above went back to its start: a
// repetition began its next round (the deepest #REPEAT above that level; the
// expansions inside it are entered again), or, with none, a call was
// expanded again.
std::size_t EnteredFrom(const vesk::map::Statement& before, const vesk::map::Statement& s) {
    using Call = vesk::map::Statement::Call;
    auto place = [](const vesk::map::Statement& st, std::size_t k) {
        return k < st.calls.size() ? Call{st.calls[k].file, st.calls[k].line, false}
                                   : Call{st.file, st.line, false};
    };
    const std::size_t depth = std::min(before.calls.size(), s.calls.size());
    std::size_t d = 0;
    for (; d <= depth; ++d) {
        const Call a = place(before, d), b = place(s, d);
        if (a.file != b.file || a.line != b.line) break;
    }
    // Equal throughout (d past both), or back to an earlier line: a new round.
    bool again = d > depth;
    if (!again) {
        const Call a = place(before, d), b = place(s, d);
        again = a.file == b.file && b.line < a.line;
    }
    if (!again) return d;
    std::size_t j = std::min(d, s.calls.size());
    while (j > 0 && !s.calls[j - 1].repeat) --j;
    return j;
}

}  // namespace

std::vector<bool> DataWords(const vesk::map::SourceMap& map) {
    std::vector<bool> data(kAddresses);
    for (const auto& s : map.statements) {
        if (s.kind != Kind::Data && s.kind != Kind::Node) continue;
        for (std::uint32_t w = 0; w < s.words && s.address + w < kAddresses; ++w)
            data[s.address + w] = true;
    }
    return data;
}

bool AttributeToSources(const vesk::map::SourceMap& map, const ListingStats& stats,
                        SourceCoverage& coverage, std::string& error) {
    // Every listed word must start a statement of the map. The map also has
    // statements that the listing shows without an address (the fill words
    // of #SET ADDRESS): they are no code, and get no line of their own.
    std::vector<bool> starts(kAddresses);
    for (const auto& s : map.statements)
        if (s.address < kAddresses) starts[s.address] = true;
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
        if (stats.listed(a) && !starts[a]) {
            error = "the listing lists a word at address " + Hex(a) + " that the map has no statement for";
            return false;
        }
    }

    // The statements must also have the listing's words: in the listing, a
    // word follows the statement before it directly, unless a #SET ADDRESS
    // line stands between them; statements the listing does not list (the
    // fill words) lie only where the address was set. A map of another build
    // with one more word of code fails here.
    const std::vector<std::int32_t>& layout = stats.layout();
    std::int64_t end = -1;  // after the last listed statement, -1: none yet
    bool moved = false;     // a #SET ADDRESS line since that statement
    std::size_t next = 0;   // the first of the map's statements not yet passed
    // Passes the statements below limit; one the listing does not list may
    // only stand where the address was set.
    auto pass = [&](std::int64_t limit) {
        for (; next < map.statements.size() && map.statements[next].address < limit; ++next) {
            const auto& s = map.statements[next];
            // A map that tells the statements' kinds says which are fill words.
            const bool listed = stats.listed(s.address);
            if (listed && s.kind == Kind::Fill) {
                error = "the map's statement at address " + Hex(s.address) +
                        " is fill words of #SET ADDRESS, where the listing lists a word";
                return false;
            }
            if (!listed && (s.kind == Kind::Unknown ? !moved : s.kind != Kind::Fill)) {
                error = "the map has a statement at address " + Hex(s.address) +
                        " that the listing does not list";
                return false;
            }
        }
        return true;
    };
    for (const std::int32_t entry : layout) {
        if (entry == ListingStats::kMoved) {
            moved = true;
            continue;
        }
        if (end >= 0 && !moved && end != entry) {
            const auto* before = map.statementAt(static_cast<std::uint32_t>(end - 1));
            error = "the map's statement at address " + Hex(before->address) + " has " +
                    std::to_string(before->words) + (before->words == 1 ? " word" : " words") +
                    ", but the listing's next word is at address " +
                    Hex(static_cast<std::uint32_t>(entry));
            return false;
        }
        if (!pass(entry)) return false;
        const auto* s =
            map.statementAt(static_cast<std::uint32_t>(entry));  // starts here (checked above)
        moved = false;
        end = static_cast<std::int64_t>(s->address) + s->words;
    }
    // Words past FFFF have no place in the listing's addresses: not checked.
    if (!pass(kAddresses)) return false;

    // One section per path, in the order of the files' first records.
    std::vector<std::size_t> sectionOf(map.files.size());
    std::unordered_map<std::string, std::size_t> byPath;
    for (const auto& f : map.files) {
        const std::string path = AbsolutePath(f.name, map.directory);
        auto [it, fresh] = byPath.emplace(path, coverage.sections.size());
        if (fresh) coverage.sections.push_back({path, {}, {}});
        sectionOf[static_cast<std::size_t>(f.id)] = it->second;
    }
    const Tally& hits = stats.pcoccur();
    auto count = [&](int file, int line, std::uint64_t runs) {
        coverage.sections[sectionOf[static_cast<std::size_t>(file)]].lines[line] += runs;
    };
    const vesk::map::Statement* before = nullptr;  // the last statement of code
    for (const auto& s : map.statements) {
        // Words past FFFF have no place in the profile; data words and table
        // nodes are no lines of code.
        if (s.address >= kAddresses || !stats.listed(s.address)) continue;
        if (s.kind == Kind::Data || s.kind == Kind::Node) continue;
        const std::uint64_t runs = hits[s.address];
        count(s.file, s.line, runs);
        // The calls whose expansion this statement enters: those from the
        // first level where it parts from the statement before.
        const std::size_t fresh = before ? EnteredFrom(*before, s) : 0;
        for (std::size_t k = fresh; k < s.calls.size(); ++k)
            count(s.calls[k].file, s.calls[k].line, runs);
        before = &s;
    }
    for (const Routine& r : stats.routines()) {
        int file = 0, line = 0;
        if (r.labelled) {
            const auto* sym = map.symbol(r.name);
            if (!sym || sym->kind != vesk::map::Symbol::Kind::Label) {
                error = "the listing has the label " + r.name + " that the map does not define";
                return false;
            }
            file = sym->file;
            line = sym->line;
        } else {
            const auto* s = map.statementAt(r.first);
            file = s->file;  // every listed word has its statement (checked above)
            line = s->line;
        }
        coverage.sections[sectionOf[static_cast<std::size_t>(file)]].functions.push_back(
            {r.name, line, r.samples});
    }
    for (const auto& section : coverage.sections) {
        coverage.lines += section.lines.size();
        for (const auto& [line, samples] : section.lines) coverage.linesHit += samples > 0;
        coverage.functions += section.functions.size();
        for (const auto& f : section.functions) coverage.functionsHit += f.samples > 0;
    }
    return true;
}

std::string SourceOf(const vesk::map::SourceMap& map, std::uint32_t address) {
    const auto* s = map.statementAt(address);
    if (!s) return {};
    return map.files[static_cast<std::size_t>(s->file)].name + ":" + std::to_string(s->line);
}

std::string FormatLcov(const SourceCoverage& coverage) {
    std::string out;
    for (const auto& section : coverage.sections) {
        if (section.lines.empty() && section.functions.empty()) continue;
        out += "TN:\nSF:" + section.path + "\n";
        std::uint64_t hit = 0;
        for (const auto& f : section.functions) out += "FN:" + std::to_string(f.line) + "," + f.name + "\n";
        for (const auto& f : section.functions) {
            out += "FNDA:" + std::to_string(f.samples) + "," + f.name + "\n";
            hit += f.samples > 0;
        }
        out += "FNF:" + std::to_string(section.functions.size()) + "\nFNH:" + std::to_string(hit) + "\n";
        hit = 0;
        for (const auto& [line, samples] : section.lines) {
            out += "DA:" + std::to_string(line) + "," + std::to_string(samples) + "\n";
            hit += samples > 0;
        }
        out += "LF:" + std::to_string(section.lines.size()) + "\nLH:" + std::to_string(hit) +
               "\nend_of_record\n";
    }
    return out;
}
