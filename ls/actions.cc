// Quick fixes for the reports of an assembly: an undefined name becomes a
// defined one near it in spelling (or a local label's full name, where the
// label stands in another scope), an unclosed #IF, #MACRO or #REPEAT gets
// its end directive, and the second definition of a name a name of its own.
#include <algorithm>
#include <string>
#include <vector>

#include "feature.h"
#include "scanner/directives.h"
#include "scanner/keywords.h"
#include "server.h"

using vesk::DirectiveWord;
using vesk::kDirNone;

namespace veskls {

namespace {

// Edits to turn a into b: insertions, deletions, changes and swaps of two
// neighbours; past `limit`, limit + 1.
int Distance(std::string_view a, std::string_view b, int limit) {
    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    if (std::abs(n - m) > limit) return limit + 1;
    std::vector<std::vector<int>> d(static_cast<std::size_t>(n + 1),
                                    std::vector<int>(static_cast<std::size_t>(m + 1)));
    for (int i = 0; i <= n; ++i) d[i][0] = i;
    for (int j = 0; j <= m; ++j) d[0][j] = j;
    for (int i = 1; i <= n; ++i) {
        int best = limit + 1;
        for (int j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            best = std::min(best, d[i][j]);
        }
        if (best > limit) return limit + 1;
    }
    return std::min(d[n][m], limit + 1);
}

// What an undefined name may have meant, nearest first.
std::vector<std::string> Candidates(const Analysis& a, const std::string& written,
                                    const std::string& scope) {
    const bool local = written[0] == '.';
    const std::string_view key =
        local ? std::string_view(written).substr(1) : std::string_view(written);
    const int limit = std::max(1, static_cast<int>(key.size()) / 3);
    std::vector<std::pair<int, std::string>> found;
    for (const Symbol& s : a.symbols) {
        if (s.isMacro) continue;
        const std::size_t dot = s.name.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            // A local label: by its local part within the scope, by its full
            // name from another.
            const std::string_view part = std::string_view(s.name).substr(dot + 1);
            const bool here = s.name.compare(0, dot, scope) == 0 && dot == scope.size();
            const int d = Distance(key, part, limit);
            if (d > limit) continue;
            if (here && local)
                found.emplace_back(d, s.name.substr(dot));
            else if (!here)
                found.emplace_back(d, s.name);
            continue;
        }
        if (local) continue;
        const int d = Distance(key, s.name, limit);
        if (d <= limit) found.emplace_back(d, s.name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& [d, name] : found)
        if (name != written && std::find(names.begin(), names.end(), name) == names.end() &&
            names.size() < 3)
            names.push_back(name);
    return names;
}

json Action(const std::string& title, const std::string& uri, const Range& r,
            const std::string& text, const json& diagnostic, bool preferred) {
    json action = {
        {"title", title},
        {"kind", "quickfix"},
        {"edit", {{"changes", {{uri, json::array({{{"range", ToJson(r)}, {"newText", text}}})}}}}}};
    if (!diagnostic.is_null()) action["diagnostics"] = json::array({diagnostic});
    if (preferred) action["isPreferred"] = true;
    return action;
}

json CodeActions(Server& server, const json& params) {
    json actions = json::array();
    const std::optional<Server::Source> source = server.source(params);
    const std::string uri = params["textDocument"]["uri"];
    if (!source) return actions;
    const std::string& path = source->path;
    const Analysis* a = source->analysis;
    const LineIndex& index = *source->lines;
    const auto [first, last] = RangeLines(params);
    // The client's diagnostic of a line, to name in the action.
    auto clientDiagnostic = [&](int line, const std::string& headline) {
        if (!params.contains("context") || !params["context"].is_object() ||
            !params["context"].contains("diagnostics") ||
            !params["context"]["diagnostics"].is_array())
            return json();
        for (const json& d : params["context"]["diagnostics"]) {
            const json* start = nullptr;
            if (d.is_object() && d.contains("range") && d["range"].is_object() &&
                d["range"].contains("start"))
                start = &d["range"]["start"];
            if (!start || !start->is_object() || !start->contains("line") ||
                !(*start)["line"].is_number_integer() || !d.contains("message") ||
                !d["message"].is_string())
                continue;
            if ((*start)["line"] == line && d["message"].get_ref<const std::string&>().compare(
                                                0, headline.size(), headline) == 0)
                return d;
        }
        return json();
    };
    for (const Diagnostic& d : a->diagnostics) {
        if (d.skipped || d.where.path != path) continue;
        const int line = d.where.line - 1;
        if (line < first || line > last || line < 0 || line >= index.lines()) continue;
        const std::string_view lt = index.line(line);
        const json client = clientDiagnostic(line, d.headline);
        if (d.headline.compare(0, 20, "Could not find label") == 0) {
            // The name under the caret (its last character, or its first).
            const std::size_t caret = ByteAtColumn(lt, d.where.column);
            const ByteSpan w = caret == std::string_view::npos ? TokenAtCaret(lt, d.where.column)
                                                               : WordAt(lt, caret);
            if (w.last <= w.first) continue;
            const std::string written(lt.substr(w.first, w.last - w.first));
            bool preferred = true;
            for (const std::string& name :
                 Candidates(*a, written, ScopeAt(*a, path, index, line))) {
                actions.push_back(Action("Change to " + name, uri,
                                         index.range(line, w.first, w.last), name, client,
                                         preferred));
                preferred = false;
            }
        } else if (d.lacks != kDirNone) {
            // Where the assembly met the end of the file or body it stands in.
            const std::string directive(DirectiveWord(d.lacks));
            const int at =
                d.lacksBefore > 0 ? std::min(d.lacksBefore - 1, index.lines()) : index.lines();
            std::string insert = directive + "\n";
            Range r;
            if (at < index.lines()) {
                r = index.range(at, 0, 0);
            } else {
                // At the text's end (the start of the empty line after a
                // last line feed); a last line without its line feed gets one.
                const int lastLine = index.lines() - 1;
                r = index.range(lastLine, index.line(lastLine).size(), index.line(lastLine).size());
                if (!source->text->empty() && source->text->back() != '\n') insert = "\n" + insert;
            }
            actions.push_back(Action("Add " + directive, uri, r, insert, client, true));
        } else if (d.headline == "Duplicant labels") {
            // The name this line defines: a label, or a define's.
            std::size_t from = 0, to = 0;
            if (lt.size() > 8 && (lt[0] == '#')) {
                from = lt.find_first_not_of(" \t", 7);
                if (from == std::string_view::npos) continue;
            }
            to = from;
            while (to < lt.size() && IsLabelChar(static_cast<unsigned char>(lt[to]))) ++to;
            if (to == from) continue;
            const std::string name(lt.substr(from, to - from));
            std::string fresh;
            for (int n = 2; fresh.empty() || a->symbol(fresh); ++n)
                fresh = name + "_" + std::to_string(n);
            actions.push_back(Action("Rename this definition to " + fresh, uri,
                                     index.range(line, from, to), fresh, client, true));
        }
    }
    return actions;
}

}  // namespace

void RegisterCodeActions(Server& server, Features& features) {
    features.provide(
        "codeActionProvider", {{"codeActionKinds", json::array({"quickfix"})}},
        {{"textDocument/codeAction", [&server](const json& p) { return CodeActions(server, p); }}});
}

}  // namespace veskls
