// Workspace symbols: the labels and defines of every assembly, by a part of
// their name.
#include <set>

#include "server.h"

namespace veskls {

namespace {

// Answers with the symbols whose name contains the query anywhere, both lowered first so that case
// does not matter: "OOP" finds "loop". An empty query skips the test and lets each symbol through.
json WorkspaceSymbols(Server& server, const json& params) {
    std::string query = Lower(params.value("query", std::string()));
    json result = json::array();
    std::set<std::pair<std::string, std::string>> seen;
    for (const Analysis* main : server.mainAnalyses()) {
        const Analysis& a = *main;
        for (const Symbol& sym : a.symbols) {
            if (!query.empty() && Lower(sym.name).find(query) == std::string::npos) continue;
            // Two mains can include the same source, and its symbols then stand in both analyses.
            // Keyed by path and name, a symbol is listed once, from the first main that has it.
            if (!seen.emplace(sym.at.path, sym.name).second) continue;
            json l = server.location(a, sym.at, sym.name, true);
            if (l.is_null()) continue;
            result.push_back({{"name", sym.name},
                              {"kind", sym.isDefine ? 14 : 12},
                              {"location", l},
                              {"containerName", server.shownPath(sym.at.path)}});
        }
    }
    return result;
}

}  // namespace

// The handler keeps a reference to the server, which must therefore outlive it.
void RegisterWorkspaceSymbols(Server& server, Features& features) {
    features.provide(
        "workspaceSymbolProvider", true,
        {{"workspace/symbol", [&server](const json& p) { return WorkspaceSymbols(server, p); }}});
}

}  // namespace veskls
