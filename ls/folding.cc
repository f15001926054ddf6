// Folding ranges: the blocks of the directives that nest.
#include "scanner/directives.h"
#include "scanner/keywords.h"
#include "server.h"

namespace veskls {

namespace {

// The blocks of conditionals (each branch), macro bodies and repeat
// bodies: from the directive line to the line before the one that ends it.
json FoldingRanges(Server& server, const json& params) {
    const std::optional<Server::Source> source = server.source(params);
    json result = json::array();
    if (!source) return result;
    const LineIndex& index = *source->lines;
    DirectiveNest nest{kDirIf, kDirMacro, kDirRepeat};
    for (int l = 0; l < index.lines(); ++l) {
        const std::string_view lt = index.line(l);
        std::size_t len = 0;
        const int k = DirectiveWordAt(lt.data(), lt.data() + lt.size(), &len);
        const DirectiveNest::Result r = nest.step(k, static_cast<std::size_t>(l), 0);
        if (r.step != DirectiveNest::Step::Closed && r.step != DirectiveNest::Step::Continued)
            continue;
        // Each branch and body from its directive line to the line before its end.
        const int first = static_cast<int>(r.closed.branch);
        if (l - 1 > first) result.push_back({{"startLine", first}, {"endLine", l - 1}});
    }
    return result;
}

}  // namespace

void RegisterFolding(Server& server, Features& features) {
    features.provide("foldingRangeProvider", true,
                     {{"textDocument/foldingRange",
                       [&server](const json& p) { return FoldingRanges(server, p); }}});
}

}  // namespace veskls
