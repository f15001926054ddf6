// The requests of the language server, one file of ls/ for each feature
// (hover, definition, references, rename, completion, signature help,
// folding, document and workspace symbols, semantic tokens, formatting,
// inlay hints, call hierarchy, code actions). Each file registers its
// capability with the requests that serve it, in one call, so that what
// the answer to initialize announces and what the server dispatches are
// made from the same table.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis.h"
#include "jsonrpc.h"
#include "text.h"

namespace veskls {

class Server;

class Features {
public:
    using Handler = std::function<json(const json& params)>;
    // A capability of the answer to initialize (its key and value) and the
    // requests that serve it, by method. A method registered twice is a
    // fault of the server's own making.
    void provide(const std::string& capability, json value,
                 std::vector<std::pair<std::string, Handler>> requests);
    // Told the initialization options (an object, maybe empty).
    void configure(std::function<void(const json& options)> told);

private:
    friend class Server;
    json capabilities_ = json::object();       // merged into the answer to initialize
    std::map<std::string, Handler> handlers_;  // by method
    std::vector<std::function<void(const json& options)>> configure_;
};

// A whole number of a request's parameters (a position's line or
// character), held to the range of an int; a fraction or a number past any
// int is invalid parameters.
int WholeNumberOf(const json& object, const char* key);

// The first and last line (0-based) of a request's "range".
inline std::pair<int, int> RangeLines(const json& params) {
    const json& range = params.at("range");
    return {WholeNumberOf(range.at("start"), "line"), WholeNumberOf(range.at("end"), "line")};
}

// A range as the protocol writes it.
json ToJson(const Range& r);
// A value as "$1F".
std::string Hex32(int value);
std::string Lower(std::string s);
// A local label's full name ("first.loop") is written as it stands, or as
// its local part (".loop") within its scope; "" for a global name.
std::string_view LocalPart(std::string_view full);
// The global label whose scope a line (0-based) of a file stands in ("" for
// none): as the assembly met the labels, and where it read no further (a
// file it never opened, the lines after the error it ended at, a line it
// left out), the last label written at the start of a line above.
std::string ScopeAt(const Analysis& a, const std::string& path, const LineIndex& index, int line);
// Where a name is defined, as a hover says it: "in FILE line N", or "on the
// command line" for a -D (which has no line).
std::string DefinedAt(const Symbol& sym, const std::string& shown);

void RegisterHover(Server& server, Features& features);
void RegisterDefinition(Server& server, Features& features);
void RegisterReferences(Server& server, Features& features);
void RegisterRename(Server& server, Features& features);
void RegisterDocumentSymbols(Server& server, Features& features);
void RegisterFolding(Server& server, Features& features);
void RegisterWorkspaceSymbols(Server& server, Features& features);
void RegisterCompletion(Server& server, Features& features);
void RegisterSignatureHelp(Server& server, Features& features);
void RegisterSemanticTokens(Server& server, Features& features);
void RegisterFormatting(Server& server, Features& features);
void RegisterInlayHints(Server& server, Features& features);
void RegisterCallHierarchy(Server& server, Features& features);
void RegisterCodeActions(Server& server, Features& features);

}  // namespace veskls
