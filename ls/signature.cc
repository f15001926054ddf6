// Signature help: the parameters of a macro on the arguments of its call.
#include "server.h"

namespace veskls {

namespace {

// On the arguments of a macro call (an indented line whose first word
// names a macro): the macro's signature, and the argument the cursor is in,
// counted by the commas before it outside parentheses.
json SignatureHelp(Server& server, const json& params) {
    std::optional<Server::Spot> s = server.spot(params);
    if (!s) return nullptr;
    const std::string_view before = s->lineText.substr(0, s->byte);
    if (before.find(';') != std::string_view::npos) return nullptr;
    const std::size_t code = before.find_first_not_of(" \t");
    if (code == 0 || code == std::string_view::npos) return nullptr;
    std::size_t end = code;
    while (end < before.size() && IsLabelChar(static_cast<unsigned char>(before[end]))) ++end;
    // The cursor stands past the name, among the arguments.
    if (end == code || end == before.size() || (before[end] != ' ' && before[end] != '\t'))
        return nullptr;
    const Symbol* sym = s->analysis->symbol(std::string(before.substr(code, end - code)));
    if (!sym || !sym->isMacro) return nullptr;
    int active = 0;
    int depth = 0;
    for (char c : before.substr(end)) {
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (c == ',' && depth == 0) ++active;
    }
    // The label "NAME p1, p2", each parameter by its offsets in it.
    std::string label = sym->name;
    json parameters = json::array();
    std::string_view rest = sym->params;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(", ");
        const std::string_view param = rest.substr(0, comma);
        label += parameters.empty() ? " " : ", ";
        const int first = Utf16Length(label, label.size());
        label += param;
        parameters.push_back({{"label", json::array({first, Utf16Length(label, label.size())})}});
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    return {{"signatures", json::array({{{"label", label}, {"parameters", parameters}}})},
            {"activeSignature", 0},
            {"activeParameter", active}};
}

}  // namespace

void RegisterSignatureHelp(Server& server, Features& features) {
    features.provide("signatureHelpProvider", {{"triggerCharacters", json::array({" ", ","})}},
                     {{"textDocument/signatureHelp",
                       [&server](const json& p) { return SignatureHelp(server, p); }}});
}

}  // namespace veskls
