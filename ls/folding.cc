// Folding ranges: the blocks of the directives that nest.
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
    std::vector<std::pair<int, int>> open;  // directive kind, first line
    auto close = [&](int last) {
        if (last > open.back().second)
            result.push_back({{"startLine", open.back().second}, {"endLine", last}});
        open.pop_back();
    };
    for (int l = 0; l < index.lines(); ++l) {
        const std::string_view lt = index.line(l);
        std::size_t len = 0;
        const int k = DirectiveWordAt(lt.data(), lt.data() + lt.size(), &len);
        switch (k) {
            case kDirIf:
            case kDirIfdef:
            case kDirIfndef:
            case kDirMacro:
            case kDirRepeat: open.emplace_back(k, l); break;
            case kDirElif:
            case kDirElse:
                if (!open.empty() && open.back().first <= kDirIfndef) {
                    const int kind = open.back().first;
                    close(l - 1);
                    open.emplace_back(kind, l);
                }
                break;
            case kDirEndif:
                if (!open.empty() && open.back().first <= kDirIfndef) close(l - 1);
                break;
            case kDirEndmacro:
                if (!open.empty() && open.back().first == kDirMacro) close(l - 1);
                break;
            case kDirEndrepeat:
                if (!open.empty() && open.back().first == kDirRepeat) close(l - 1);
                break;
            default: break;
        }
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
