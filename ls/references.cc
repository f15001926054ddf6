// References: every place a label or define is read, and its definition.
#include <set>
#include <tuple>

#include "server.h"

namespace veskls {

namespace {

// Answers null where the position names nothing, else a list of locations: the definition first if
// the client wants it, then the references in the order the analysis holds them.
json References(Server& server, const json& params) {
    std::optional<Server::Spot> s = server.spot(params);
    if (!s) return nullptr;
    std::string name = server.nameAt(*s);
    if (name.empty()) return nullptr;
    const Analysis& a = *s->analysis;
    // The definition is included unless the client's context says otherwise.
    bool declaration = true;
    if (params.contains("context") && params["context"].contains("includeDeclaration"))
        declaration = params["context"]["includeDeclaration"].get<bool>();
    json result = json::array();
    std::set<std::tuple<std::string, int, int>> seen;
    if (declaration) {
        const Symbol& sym = *a.symbol(name);
        json l = server.location(a, sym.at, name, true);
        if (!l.is_null()) result.push_back(l);
    }
    auto refs = a.references.find(name);
    if (refs != a.references.end())
        for (const Reference& r : refs->second) {
            Where at = a.where(r);
            // Several references can map to one written place; the set of path, line and column
            // lets it through once.
            if (!seen.emplace(at.path, at.line, at.column).second) continue;
            json l = server.location(a, at, name, false);
            // A reference for which no location can be made is left out and the others still go to
            // the client.
            if (!l.is_null()) result.push_back(l);
        }
    return result;
}

}  // namespace

void RegisterReferences(Server& server, Features& features) {
    features.provide(
        "referencesProvider", true,
        {{"textDocument/references", [&server](const json& p) { return References(server, p); }}});
}

}  // namespace veskls
