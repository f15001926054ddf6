// Document symbols: the labels, defines and tables of a file, in its order.
#include <algorithm>

#include "server.h"

namespace veskls {

namespace {

// Builds one flat list in two passes, symbols then tables, each entry keyed by its line, and sorts
// it at the end. A document without an analysis or a text in it gives an empty array, not an
// error.
json DocumentSymbols(Server& server, const json& params) {
    const std::optional<Server::Source> source = server.source(params);
    json result = json::array();
    if (!source) return result;
    const std::string& path = source->path;
    const Analysis* a = source->analysis;
    const LineIndex& index = *source->lines;
    auto lineRange = [&](int line) {
        int l = std::clamp(line - 1, 0, index.lines() - 1);
        return index.range(l, 0, index.line(l).size());
    };
    // The 1-based line is kept beside the JSON only as the sort key.
    std::vector<std::pair<int, json>> found;
    for (const Symbol& sym : a->symbols) {
        if (sym.at.path != path) continue;
        std::optional<Range> r = server.nameRange(*a, sym.at, sym.name, true);
        Range full = lineRange(sym.at.line);
        found.emplace_back(sym.at.line,
                           json{{"name", sym.name},
                                {"detail", std::string(sym.isDefine ? "define" : "label") + " = " +
                                               std::to_string(sym.value)},
                                {"kind", sym.isDefine ? 14 : 12},
                                {"range", ToJson(full)},
                                {"selectionRange", ToJson(r ? *r : full)}});
    }
    for (const Table& t : a->tables) {
        if (t.at.path != path) continue;
        std::string name = "#HUFFTABLE";
        // Named after the label of its address, where one stands before it.
        const Symbol* label = nullptr;
        for (const Symbol& sym : a->symbols)
            if (!sym.isDefine && sym.value == t.base && sym.at.path == path &&
                sym.at.line <= t.at.line && (!label || sym.at.line > label->at.line))
                label = &sym;
        if (label) name += " " + label->name;
        Range full = lineRange(t.at.line);
        found.emplace_back(t.at.line, json{{"name", name},
                                           {"detail", "table at " + std::to_string(t.base)},
                                           {"kind", 23},
                                           {"range", ToJson(full)},
                                           {"selectionRange", ToJson(full)}});
    }
    // Stable, so entries on one line keep their order of insertion, symbols before tables.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [line, j] : found) result.push_back(std::move(j));
    return result;
}

}  // namespace

void RegisterDocumentSymbols(Server& server, Features& features) {
    // The handler holds `server` by reference, so the server must outlive it.
    features.provide("documentSymbolProvider", true,
                     {{"textDocument/documentSymbol",
                       [&server](const json& p) { return DocumentSymbols(server, p); }}});
}

}  // namespace veskls
