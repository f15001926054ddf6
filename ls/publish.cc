// The diagnostics of the analyses, published for each file they read.
#include <algorithm>

#include "server.h"

namespace veskls {

// Gathers the findings of the analyses by path, compares them with the lists last sent and sends
// the lists that differ, so an unchanged file costs no message.
void Server::publish() {
    heldBack_ = false;
    std::map<std::string, json> byPath;  // path -> diagnostics
    for (const std::string& m : mains_) {
        auto it = analyses_.find(m);
        if (it == analyses_.end()) continue;
        const Analysis& a = it->second;
        // An empty list is entered for a file without findings too: that is how diagnostics it had
        // before get cleared. emplace leaves a list that is already there alone.
        for (const std::string& p : a.files) byPath.emplace(p, json::array());
        byPath.emplace(m, json::array());
        // Line indexes are kept per analysis, since they are built over the texts this analysis
        // read; a file with many findings is indexed once.
        std::map<std::string, LineIndex> indexes;
        for (const Diagnostic& d : a.diagnostics) {
            // A file included by two mains would show its findings twice, so the one analysis that
            // owner() picks for it reports them.
            if (owner(d.where.path) != &a) continue;
            Range range;
            auto text = a.texts.find(d.where.path);
            if (text != a.texts.end() && d.where.line > 0) {
                auto idx = indexes.try_emplace(d.where.path, *text->second).first;
                int line = std::min(d.where.line - 1, idx->second.lines() - 1);
                std::string_view lt = idx->second.line(line);
                if (d.skipped) {
                    // The whole lines of the branch.
                    const int last = std::min(d.endLine - 1, idx->second.lines() - 1);
                    range = idx->second.range(line, 0, 0);
                    range.end = idx->second.range(last, 0, idx->second.line(last).size()).end;
                } else {
                    ByteSpan span =
                        TokenAtCaret(lt, d.writtenColumn ? d.writtenColumn : d.where.column);
                    range = idx->second.range(line, span.first, span.last);
                }
            }
            if (d.skipped && !skippedHints_) continue;  // semantic tokens grey it
            if (d.skipped) {
                // In the protocol severity 4 is a hint and tag 1 marks unnecessary code, which
                // editors show faded.
                byPath[d.where.path].push_back(
                    {{"range",
                      {{"start",
                        {{"line", range.start.line}, {"character", range.start.character}}},
                       {"end", {{"line", range.end.line}, {"character", range.end.character}}}}},
                     {"severity", 4},
                     {"tags", json::array({1})},
                     {"source", "veskasm"},
                     {"message", d.message}});
                continue;
            }
            json diag = {
                {"range",
                 {{"start", {{"line", range.start.line}, {"character", range.start.character}}},
                  {"end", {{"line", range.end.line}, {"character", range.end.character}}}}},
                {"severity", d.error ? 1 : 2},
                {"source", "veskasm"},
                {"message", d.message},
                {"data",
                 {{"file", d.reportedFile}, {"line", d.where.line}, {"column", d.where.column}}},
            };
            byPath[d.where.path].push_back(std::move(diag));
        }
    }
    // Open documents that no analysis has read get an entry as well, so old findings are cleared
    // there too.
    for (const auto& [path, d] : documents_) byPath.emplace(path, json::array());

    std::map<std::string, json> now;
    for (auto& [path, diags] : byPath) {
        std::string uri = uriOf(path);
        bool force = unpublished_.count(path) != 0;
        auto old = published_.find(uri);
        // A path in unpublished_ is sent even if its list is the same, and a file not published
        // before even if its list is empty.
        if (force || old == published_.end() || old->second != diags) {
            json params = json::object();
            params["uri"] = uri;
            params["diagnostics"] = diags;
            auto doc = documents_.find(path);
            if (doc != documents_.end()) params["version"] = doc->second.version;
            writer_.send(Notification("textDocument/publishDiagnostics", std::move(params)));
        }
        now[uri] = std::move(diags);
    }
    // Files that left every assembly lose their diagnostics.
    for (const auto& [uri, diags] : published_) {
        // A list that was sent empty has nothing left to clear.
        if (now.count(uri) || diags.empty()) continue;
        json params = json::object();
        params["uri"] = uri;
        params["diagnostics"] = json::array();
        writer_.send(Notification("textDocument/publishDiagnostics", std::move(params)));
    }
    // Replaced last, since both loops above compare against the lists of the round before.
    published_ = std::move(now);
    unpublished_.clear();
}

}  // namespace veskls
