// The call hierarchy of routines: a routine is a global label, and the
// calls are the CALL and LCALL statements that name one. A call belongs to
// the routine whose label stands last above it in its file.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "feature.h"
#include "server.h"

namespace veskls {

namespace {

bool IsRoutine(const Symbol& s) {
    return !s.isDefine && !s.isMacro && s.at.line > 0 && s.name.find('.') == std::string::npos;
}

// How a name is written where it is read: as it stands, or a local label
// by its local part (".loop" of "first.loop").
std::string_view Written(std::string_view line, const std::string& name, int column,
                         std::size_t* at) {
    *at = FindName(line, name, column);
    if (*at != std::string_view::npos) return name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    const std::string_view local = std::string_view(name).substr(dot);
    *at = FindName(line, local, column);
    return *at == std::string_view::npos ? std::string_view() : local;
}

// Whether the word before a byte of a line is CALL or LCALL.
bool AfterCall(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    std::size_t start = end;
    while (start > 0 && IsLabelChar(static_cast<unsigned char>(line[start - 1]))) --start;
    std::string word(line.substr(start, end - start));
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word == "CALL" || word == "LCALL";
}

class Calls {
public:
    Calls(Server& server, const Analysis& a) : server_(server), a_(a) {
        for (const Symbol& s : a.symbols)
            if (IsRoutine(s)) routines_[s.at.path].emplace_back(s.at.line, s.name);
        for (auto& [path, list] : routines_) std::sort(list.begin(), list.end());
    }

    json item(const Symbol& s) const {
        const LineIndex* index = lines(s.at.path);
        Range full, name;
        if (index && s.at.line - 1 < index->lines()) {
            const int l = s.at.line - 1;
            full = index->range(l, 0, index->line(l).size());
            name = index->range(l, 0, std::min(s.name.size(), index->line(l).size()));
        }
        return {{"name", s.name},
                {"kind", 12},
                {"detail", "address " + std::to_string(s.value)},
                {"uri", server_.uriFor(s.at.path)},
                {"range", ToJson(full)},
                {"selectionRange", ToJson(name)},
                {"data", {{"name", s.name}}}};
    }

    // The routine a line of a file stands in, or null above the first.
    const Symbol* routineAt(const std::string& path, int line) const {
        auto it = routines_.find(path);
        if (it == routines_.end()) return nullptr;
        auto after = std::upper_bound(it->second.begin(), it->second.end(),
                                      std::make_pair(line, std::string("\xff")));
        if (after == it->second.begin()) return nullptr;
        return a_.symbol((after - 1)->second);
    }

    // The line after a routine's last: the next routine's, or past the end.
    int routineEnd(const Symbol& s) const {
        auto it = routines_.find(s.at.path);
        if (it != routines_.end())
            for (const auto& [line, name] : it->second)
                if (line > s.at.line) return line;
        return 1 << 30;
    }

    // The calls among a name's references: where each stands, and the range
    // of the name written there.
    template <typename Visit>
    void calls(const std::string& name, Visit visit) const {
        auto refs = a_.references.find(name);
        if (refs == a_.references.end()) return;
        std::set<std::tuple<int, int, int>> seen;
        for (const Reference& r : refs->second) {
            if (!seen.emplace(r.file, r.line, r.column).second) continue;
            const Where at = a_.where(r);
            const LineIndex* index = lines(at.path);
            if (!index || at.line <= 0 || at.line > index->lines()) continue;
            const std::string_view lt = index->line(at.line - 1);
            std::size_t byte = 0;
            const std::string_view written = Written(lt, name, at.column, &byte);
            if (written.empty() || !AfterCall(lt, byte)) continue;
            visit(at, index->range(at.line - 1, byte, byte + written.size()));
        }
    }

private:
    const LineIndex* lines(const std::string& path) const {
        auto t = a_.texts.find(path);
        return t == a_.texts.end() ? nullptr : &server_.linesOf(*t->second);
    }

    Server& server_;
    const Analysis& a_;
    std::map<std::string, std::vector<std::pair<int, std::string>>>
        routines_;  // path -> (line, name)
};

// The routine an item names, in the analysis of the item's file.
const Symbol* RoutineOf(Server& server, const json& item, const Analysis** a) {
    *a = server.analysisOf(UriToPath(item.at("uri")));
    if (!*a) return nullptr;
    std::string name =
        item.contains("data") && item["data"].is_object() && item["data"].contains("name")
            ? item["data"]["name"].get<std::string>()
            : item.at("name").get<std::string>();
    const Symbol* s = (*a)->symbol(name);
    return s && IsRoutine(*s) ? s : nullptr;
}

json Prepare(Server& server, const json& params) {
    const Analysis* a = nullptr;
    const std::string name = server.nameAtPosition(params, &a);
    if (name.empty() || !a) return nullptr;
    const Symbol* s = a->symbol(name);
    if (!s || !IsRoutine(*s)) return nullptr;
    return json::array({Calls(server, *a).item(*s)});
}

json Incoming(Server& server, const json& params) {
    const Analysis* a = nullptr;
    const Symbol* callee = RoutineOf(server, params.at("item"), &a);
    json result = json::array();
    if (!callee) return result;
    Calls calls(server, *a);
    std::map<std::string, json> byCaller;  // name -> ranges
    calls.calls(callee->name, [&](const Where& at, const Range& r) {
        if (const Symbol* caller = calls.routineAt(at.path, at.line))
            byCaller[caller->name].push_back(ToJson(r));
    });
    for (auto& [name, ranges] : byCaller)
        result.push_back(
            {{"from", calls.item(*a->symbol(name))}, {"fromRanges", std::move(ranges)}});
    return result;
}

json Outgoing(Server& server, const json& params) {
    const Analysis* a = nullptr;
    const Symbol* caller = RoutineOf(server, params.at("item"), &a);
    json result = json::array();
    if (!caller) return result;
    Calls calls(server, *a);
    const int end = calls.routineEnd(*caller);
    std::map<std::string, json> byCallee;
    for (const Symbol& s : a->symbols) {
        if (s.isDefine || s.isMacro) continue;
        calls.calls(s.name, [&](const Where& at, const Range& r) {
            if (at.path == caller->at.path && at.line >= caller->at.line && at.line < end)
                byCallee[s.name].push_back(ToJson(r));
        });
    }
    for (auto& [name, ranges] : byCallee)
        result.push_back({{"to", calls.item(*a->symbol(name))}, {"fromRanges", std::move(ranges)}});
    return result;
}

}  // namespace

void RegisterCallHierarchy(Server& server, Features& features) {
    features.provide(
        "callHierarchyProvider", true,
        {{"textDocument/prepareCallHierarchy",
          [&server](const json& p) { return Prepare(server, p); }},
         {"callHierarchy/incomingCalls", [&server](const json& p) { return Incoming(server, p); }},
         {"callHierarchy/outgoingCalls",
          [&server](const json& p) { return Outgoing(server, p); }}});
}

}  // namespace veskls
