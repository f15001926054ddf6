// The requests a feature of its own file answers (semantic tokens,
// formatting, inlay hints, call hierarchy, code actions): each file
// registers its capability and its handlers with the server.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jsonrpc.h"

namespace veskls {

class Server;

struct Features {
    using Handler = std::function<json(const json& params)>;
    json capabilities = json::object();       // merged into the answer to initialize
    std::map<std::string, Handler> handlers;  // by method
    // Told the initialization options (an object, maybe empty).
    std::vector<std::function<void(const json& options)>> configure;
};

void RegisterSemanticTokens(Server& server, Features& features);
void RegisterFormatting(Server& server, Features& features);
void RegisterInlayHints(Server& server, Features& features);
void RegisterCallHierarchy(Server& server, Features& features);
void RegisterCodeActions(Server& server, Features& features);

}  // namespace veskls
