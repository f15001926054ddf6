// Completion: the keywords, and the names of the assembly, ordered by what
// the place asks for.
#include <set>

#include "scanner/keywords.h"
#include "server.h"

using vesk::IsAnyRegisterWord;

namespace veskls {

namespace {

// What the text before the cursor asks for, to order the completions.
enum class Wanted { Anything, Target, Value, Register };

Wanted WantedAt(std::string_view before) {
    // The word being typed does not count.
    while (!before.empty() && IsLabelChar(static_cast<unsigned char>(before.back())))
        before.remove_suffix(1);
    const std::size_t code = before.find_first_not_of(" \t");
    if (code == std::string_view::npos) return before.empty() ? Wanted::Anything : Wanted::Register;
    if (before.find(';') != std::string_view::npos) return Wanted::Anything;
    std::string_view rest = before.substr(code);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.empty()) return Wanted::Anything;
    // The word before the cursor, and what stands before it.
    std::size_t start = rest.size();
    while (start > 0 && IsLabelChar(static_cast<unsigned char>(rest[start - 1]))) --start;
    const std::string last = Lower(std::string(rest.substr(start)));
    if (last == "jump" || last == "jumplz" || last == "jumpnz" || last == "call" || last == "lcall")
        return Wanted::Target;
    const std::string first = Lower(std::string(rest.substr(0, rest.find_first_of(" \t=("))));
    if (first == "#define" || first == "#set" || first == ".word" || first == "jumpnode" ||
        first == "endnode" || first == "shiftfifo")
        return Wanted::Value;
    const char op = rest.back();
    if (op == ':') return Wanted::Register;  // a statement after a label
    if (std::string_view("+-*/^(,").find(op) != std::string_view::npos) {
        // An operand after an operator: a register where a register stands
        // before it, a value in an expression.
        std::string_view left = rest.substr(0, rest.size() - 1);
        while (!left.empty() && (left.back() == ' ' || left.back() == '\t')) left.remove_suffix(1);
        std::size_t w = left.size();
        while (w > 0 && IsLabelChar(static_cast<unsigned char>(left[w - 1]))) --w;
        const std::string_view word = left.substr(w);
        if (op == '(') return Lower(std::string(word)) == "mem" ? Wanted::Register : Wanted::Value;
        return IsAnyRegisterWord(word) ? Wanted::Register : Wanted::Value;
    }
    if (op == '=' || IsAnyRegisterWord(last)) return Wanted::Register;
    return Wanted::Anything;
}

json Completion(Server& server, const json& params) {
    json items = json::array();
    std::optional<Server::Spot> s = server.spot(params);
    const Wanted wanted = s ? WantedAt(s->lineText.substr(0, s->byte)) : Wanted::Anything;
    // The order: what the place asks for first (its group in sortText).
    auto add = [&](json item, int group) {
        if (wanted != Wanted::Anything)
            item["sortText"] = std::to_string(group) + item["label"].get<std::string>();
        items.push_back(std::move(item));
    };
    for (const Keyword& k : Keywords()) {
        std::string kind = k.kind;
        const bool reg = kind == "register";
        int itemKind = reg ? 6 : 14;
        add({{"label", k.text}, {"kind", itemKind}, {"detail", k.line}},
            wanted == Wanted::Register && reg ? 0 : 3);
    }
    if (s) {
        // The local labels of the scope the cursor stands in.
        std::string scope;
        const LineIndex& index = server.linesOf(*s->text);
        // Inside a macro's body: the local labels of its expansions, by the
        // names the body writes.
        const Symbol* body = nullptr;
        for (const Symbol& sym : s->analysis->symbols)
            if (sym.isMacro && sym.at.path == s->path && sym.at.line <= s->line &&
                s->line < sym.endLine)
                body = &sym;
        if (body) {
            const std::string prefix = body->name + "[";
            std::set<std::string> locals;
            for (const Symbol& sym : s->analysis->symbols) {
                const std::size_t close = sym.name.find("].", prefix.size());
                if (sym.name.compare(0, prefix.size(), prefix) == 0 && close != std::string::npos &&
                    sym.name.find('[', prefix.size()) == std::string::npos &&
                    locals.insert(sym.name.substr(close + 1)).second)
                    add({{"label", sym.name.substr(close + 1)},
                         {"kind", 3},
                         {"detail", "local label of each expansion of " + body->name}},
                        wanted == Wanted::Target ? 0 : 2);
            }
            scope = " ";  // no scope of a global label
        }
        if (scope.empty()) {
            scope = ScopeAt(*s->analysis, s->path, index, s->line);
            if (!scope.empty()) scope += ".";
        }
        for (const Symbol& sym : s->analysis->symbols)
            if (!body && !scope.empty() && sym.name.size() > scope.size() &&
                sym.name.compare(0, scope.size(), scope) == 0 && sym.at.path == s->path)
                add({{"label", sym.name.substr(scope.size() - 1)},
                     {"kind", 3},
                     {"detail", "local label " + sym.name + " = " + std::to_string(sym.value)}},
                    wanted == Wanted::Target ? 0 : 2);
        for (const Symbol& sym : s->analysis->symbols) {
            if (sym.isMacro) {
                // Where a statement begins, with its parameters.
                add({{"label", sym.name},
                     {"kind", 15},
                     {"detail", "macro" + (sym.params.empty() ? std::string() : " " + sym.params)}},
                    wanted == Wanted::Register || wanted == Wanted::Anything ? 1 : 4);
                continue;
            }
            // An expansion's names ("GETBITS[1].wait") cannot be written.
            if (sym.name.find('[') != std::string::npos) continue;
            int group = 2;
            if (wanted == Wanted::Target) group = sym.isDefine ? 1 : 0;
            if (wanted == Wanted::Value) group = 0;
            add({{"label", sym.name},
                 {"kind", sym.isDefine ? 21 : 3},
                 {"detail", std::string(sym.isDefine ? "define" : "label") + " = " +
                                std::to_string(sym.value) + " (" + Hex32(sym.value) + ")"}},
                group);
        }
    }
    return {{"isIncomplete", false}, {"items", items}};
}

}  // namespace

void RegisterCompletion(Server& server, Features& features) {
    features.provide(
        "completionProvider", {{"triggerCharacters", json::array({"#", "."})}},
        {{"textDocument/completion", [&server](const json& p) { return Completion(server, p); }}});
}

}  // namespace veskls
