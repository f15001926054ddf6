// Formatting of a document, or of the lines of a range, with the formatter
// that veskfmt runs: the editor's tab size and whether it inserts blanks,
// unless the initialization options' "formatting" object gives the layout
// ("indent", "nest", "commentColumn", "tabWidth" as veskfmt's options).
#include "format.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <tuple>

#include "feature.h"
#include "server.h"

namespace veskls {

namespace {

struct Layout {
    int indent = -1, nest = 0, commentColumn = 40, tabWidth = -1;  // -1: the editor's
};

int Option(const json& o, const char* key, int lo, int hi, int fallback) {
    if (!o.contains(key) || !o[key].is_number_integer()) return fallback;
    const json::number_integer_t v = o[key].get<json::number_integer_t>();
    return static_cast<int>(std::clamp<json::number_integer_t>(v, lo, hi));
}

json Edits(Server& server, const Layout& layout, const json& params, bool ranged) {
    json edits = json::array();
    const std::string path = UriToPath(params.at("textDocument").at("uri"));
    // The document as the editor has it now: edits made on an older text
    // would land in the wrong places.
    Text text = server.documentText(path);
    if (!text) {
        const Analysis* a = server.analysisOf(path);
        if (!a || !a->texts.count(path)) return edits;
        text = a->texts.at(path);
    }
    veskfmt::Options options;
    const json& editor = params.contains("options") && params["options"].is_object()
                             ? params["options"]
                             : json::object();
    const int tabSize = Option(editor, "tabSize", 1, 64, 8);
    const bool spaces = editor.contains("insertSpaces") && editor["insertSpaces"].is_boolean() &&
                        editor["insertSpaces"].get<bool>();
    options.tabWidth = layout.tabWidth > 0 ? layout.tabWidth : tabSize;
    options.indent = layout.indent >= 0 ? layout.indent : spaces ? tabSize : 0;
    options.nest = layout.nest;
    options.commentColumn = layout.commentColumn;
    int first = 0, last = INT_MAX;
    if (ranged) {
        std::tie(first, last) = RangeLines(params);
        // A range that ends at the start of a line leaves that line out.
        if (last > first && WholeNumberOf(params["range"]["end"], "character") == 0) --last;
    }
    const LineIndex index(*text);
    for (const veskfmt::LineEdit& e : veskfmt::Format(*text, options)) {
        if (e.line < first || e.line > last) continue;
        const Range r = index.range(e.line, 0, index.line(e.line).size());
        edits.push_back({{"range",
                          {{"start", {{"line", r.start.line}, {"character", r.start.character}}},
                           {"end", {{"line", r.end.line}, {"character", r.end.character}}}}},
                         {"newText", e.text}});
    }
    return edits;
}

}  // namespace

void RegisterFormatting(Server& server, Features& features) {
    auto layout = std::make_shared<Layout>();
    features.configure([layout](const json& o) {
        if (!o.contains("formatting") || !o["formatting"].is_object()) return;
        const json& f = o["formatting"];
        layout->indent = Option(f, "indent", 0, 64, layout->indent);
        layout->nest = Option(f, "nest", 0, 64, layout->nest);
        layout->commentColumn = Option(f, "commentColumn", 0, 1000, layout->commentColumn);
        layout->tabWidth = Option(f, "tabWidth", 1, 64, layout->tabWidth);
    });
    features.provide("documentFormattingProvider", true,
                     {{"textDocument/formatting", [&server, layout](const json& p) {
                           return Edits(server, *layout, p, false);
                       }}});
    features.provide("documentRangeFormattingProvider", true,
                     {{"textDocument/rangeFormatting", [&server, layout](const json& p) {
                           return Edits(server, *layout, p, true);
                       }}});
}

}  // namespace veskls
