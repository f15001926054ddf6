// The requests a feature of its own file answers (semantic tokens,
// formatting, inlay hints, call hierarchy, code actions): each file
// registers its capability and its handlers with the server.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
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

// A whole number of a request's parameters (a position's line or
// character), held to the range of an int; a fraction or a number past any
// int is invalid parameters, as for the server's own requests.
int WholeNumberOf(const json& object, const char* key);

// The first and last line (0-based) of a request's "range".
inline std::pair<int, int> RangeLines(const json& params) {
    const json& range = params.at("range");
    return {WholeNumberOf(range.at("start"), "line"), WholeNumberOf(range.at("end"), "line")};
}

void RegisterSemanticTokens(Server& server, Features& features);
void RegisterFormatting(Server& server, Features& features);
void RegisterInlayHints(Server& server, Features& features);
void RegisterCallHierarchy(Server& server, Features& features);
void RegisterCodeActions(Server& server, Features& features);

}  // namespace veskls
