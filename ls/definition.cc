// Go to definition: where a label or define is defined.
#include "server.h"

namespace veskls {

namespace {

json Definition(Server& server, const json& params) {
    std::optional<Server::Spot> s = server.spot(params);
    if (!s) return nullptr;
    std::string name = server.nameAt(*s);
    if (name.empty()) return nullptr;
    const Symbol& sym = *s->analysis->symbol(name);
    return server.location(*s->analysis, sym.at, name, true);
}

}  // namespace

void RegisterDefinition(Server& server, Features& features) {
    features.provide(
        "definitionProvider", true,
        {{"textDocument/definition", [&server](const json& p) { return Definition(server, p); }}});
}

}  // namespace veskls
