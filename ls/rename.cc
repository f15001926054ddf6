// Rename: a label or define at its definition and every reference, a local
// label within its scope.
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "server.h"

namespace veskls {

namespace {

// Answers null where nothing can be renamed, which tells the client to refuse before it asks for a
// new name; Rename() below throws in the same cases.
json PrepareRename(Server& server, const json& params) {
    std::optional<Server::Spot> s = server.spot(params);
    if (!s) return nullptr;
    std::string name = server.nameAt(*s);
    if (name.empty()) return nullptr;
    // The range covers the word as written under the cursor, while the placeholder is the name
    // nameAt() resolved, so the two can differ.
    ByteSpan w = WordAt(s->lineText, s->byte);
    const LineIndex& index = server.linesOf(*s->text);
    return {{"range", ToJson(index.range(s->line, w.first, w.last))}, {"placeholder", name}};
}

json Rename(Server& server, const json& params) {
    std::optional<Server::Spot> s = server.spot(params);
    if (!s) throw std::runtime_error("No label or define here");
    std::string name = server.nameAt(*s);
    if (name.empty()) throw std::runtime_error("No label or define here");
    std::string newName = params.at("newName");
    const Analysis& a = *s->analysis;
    // Has to come before the check for a taken name, which would find the symbol itself and
    // refuse.
    if (newName == name) return {{"changes", json::object()}};
    // A local label keeps its scope: ".again" (or "scope.again") renames
    // ".loop" of that scope only, written either way.
    const std::string_view local = LocalPart(name);
    std::string newLocal;
    // For "scope.loop" `local` is ".loop". Given "again", ".again" or "other.again", newLocal
    // becomes ".again": a scope in the new name is dropped.
    if (!local.empty()) {
        const std::string_view given =
            LocalPart(newName).empty() && newName[0] != '.' ? "" : LocalPart(newName);
        newLocal =
            given.empty() ? (newName[0] == '.' ? newName : "." + newName) : std::string(given);
        if (!IsValidName(newLocal.substr(1)))
            throw std::runtime_error("\"" + newName + "\" is not a valid local label name");
        // The scope in front of the local part is kept: "scope.loop" becomes "scope.again".
        // `local` is a view into `name`, so `name` itself must stay unchanged.
        newName = name.substr(0, name.size() - local.size()) + newLocal;
    } else if (!IsValidName(newName)) {
        throw std::runtime_error("\"" + newName + "\" is not a valid label or define name");
    }
    if (const Symbol* taken = a.symbol(newName))
        throw std::runtime_error("\"" + newName + "\" is taken: defined " +
                                 DefinedAt(*taken, server.shownPath(taken->at.path)));
    std::map<std::string, json> edits;  // uri -> edits
    std::set<std::tuple<std::string, int, int>> seen;
    // Adds the edit for one place. The full name is looked for first, then the local part alone,
    // and the new text takes the same form: "scope.loop" turns into "scope.again", ".loop" into
    // ".again".
    auto add = [&](const Where& at, bool definition) {
        std::optional<Range> r = server.writtenRange(a, at, name, definition);
        std::string text = newName;
        if (!r && !local.empty()) {
            r = server.writtenRange(a, at, std::string(local), definition);
            text = newLocal;
        }
        if (!r) return;
        // A place reached through several references is edited once; two edits of the same range
        // would conflict in the client.
        if (!seen.emplace(at.path, r->start.line, r->start.character).second) return;
        edits[server.uriFor(at.path)].push_back({{"range", ToJson(*r)}, {"newText", text}});
    };
    add(a.symbol(name)->at, true);
    auto refs = a.references.find(name);
    if (refs != a.references.end())
        for (const Reference& r : refs->second) add(a.where(r), false);
    json changes = json::object();
    for (auto& [uri, list] : edits) changes[uri] = std::move(list);
    return {{"changes", changes}};
}

}  // namespace

void RegisterRename(Server& server, Features& features) {
    features.provide(
        "renameProvider", {{"prepareProvider", true}},
        {{"textDocument/prepareRename",
          [&server](const json& p) { return PrepareRename(server, p); }},
         {"textDocument/rename", [&server](const json& p) { return Rename(server, p); }}});
}

}  // namespace veskls
