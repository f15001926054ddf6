// Folding ranges: the blocks of the directives that nest.
#include <algorithm>
#include <vector>

#include "scanner/directives.h"
#include "scanner/keywords.h"
#include "server.h"

using vesk::DirectiveNest;
using vesk::DirectiveWordAt;
using vesk::kDirIf;
using vesk::kDirMacro;
using vesk::kDirRepeat;

namespace veskls {

namespace {

// A range to fold, by the line (0-based) of the directive that ends it.
struct Fold {
    int end;  // the directive's line
    int first;
};

// The blocks of conditionals (each branch), macro bodies and repeat
// bodies: from the directive line to the line before the one that ends it.
// They are the assembly's where it read them; the lines it did not read (a
// branch not taken, a body never expanded, the lines after a fatal error)
// are read as text, each block of them only where it stands inside the
// same block of the assembly's from its first line to its end.
json FoldingRanges(Server& server, const json& params) {
    const std::optional<Server::Source> source = server.source(params);
    json result = json::array();
    if (!source) return result;
    const LineIndex& index = *source->lines;
    const int lines = index.lines();
    static const std::vector<vesk::Block> kNone;
    const auto found = source->analysis->blocks.find(source->path);
    const std::vector<vesk::Block>& read =
        found == source->analysis->blocks.end() ? kNone : found->second;

    std::vector<Fold> folds;
    const auto fold = [&](int first, int end) {
        if (end - 1 > first) folds.push_back({end, first});
    };
    // The lines of the directives the assembly read.
    std::vector<bool> told(static_cast<std::size_t>(lines));
    const auto mark = [&](int line) {
        if (line >= 1 && line <= lines) told[static_cast<std::size_t>(line - 1)] = true;
    };
    for (const vesk::Block& b : read) {
        int from = b.firstLine - 1;
        for (int branch : b.branches) {
            fold(from, branch - 1);
            from = branch - 1;
        }
        fold(from, b.lastLine - 1);
        mark(b.firstLine);
        for (int branch : b.branches) mark(branch);
        mark(b.lastLine);
    }

    // The rest as text. `inside`: the assembly's blocks open at a line
    // (their firsts in order, ends popped as met); each text construct
    // keeps the innermost one at its last directive.
    DirectiveNest nest{kDirIf, kDirMacro, kDirRepeat};
    std::vector<const vesk::Block*> inside;
    std::vector<const vesk::Block*> opened;  // beside nest's constructs
    std::size_t next = 0;
    for (int l = 0; l < lines; ++l) {
        while (next < read.size() && read[next].firstLine - 1 == l) inside.push_back(&read[next++]);
        const std::string_view lt = index.line(l);
        std::size_t len = 0;
        const int k = DirectiveWordAt(lt.data(), lt.data() + lt.size(), &len);
        if (told[static_cast<std::size_t>(l)]) {
            while (!inside.empty() && inside.back()->lastLine - 1 == l) inside.pop_back();
            continue;
        }
        const vesk::Block* here = inside.empty() ? nullptr : inside.back();
        const DirectiveNest::Result r = nest.step(k, static_cast<std::size_t>(l), 0);
        if (r.step == DirectiveNest::Step::Opened) opened.push_back(here);
        if (r.step != DirectiveNest::Step::Closed && r.step != DirectiveNest::Step::Continued)
            continue;
        const bool same = opened.back() == here;
        if (r.step == DirectiveNest::Step::Closed) opened.pop_back();
        if (same) fold(static_cast<int>(r.closed.branch), l);
    }
    std::sort(folds.begin(), folds.end(),
              [](const Fold& x, const Fold& y) { return x.end < y.end; });
    for (const Fold& f : folds) result.push_back({{"startLine", f.first}, {"endLine", f.end - 1}});
    return result;
}

}  // namespace

void RegisterFolding(Server& server, Features& features) {
    features.provide("foldingRangeProvider", true,
                     {{"textDocument/foldingRange",
                       [&server](const json& p) { return FoldingRanges(server, p); }}});
}

}  // namespace veskls
