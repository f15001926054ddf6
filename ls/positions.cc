// The places and names a request reads, and the small helpers of the
// features' answers (feature.h).
#include <algorithm>
#include <cstdio>

#include "core/columns.h"
#include "server.h"

namespace veskls {

json ToJson(const Range& r) {
    return {{"start", {{"line", r.start.line}, {"character", r.start.character}}},
            {"end", {{"line", r.end.line}, {"character", r.end.character}}}};
}

std::string Hex32(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%X", static_cast<unsigned>(value));
    return buf;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string DefinedAt(const Symbol& sym, const std::string& shown) {
    if (sym.at.line == 0) return "on the command line";
    return "in " + shown + " line " + std::to_string(sym.at.line);
}

std::vector<const Analysis*> Server::mainAnalyses() const {
    std::vector<const Analysis*> all;
    for (const std::string& m : mains_) {
        auto it = analyses_.find(m);
        if (it != analyses_.end()) all.push_back(&it->second);
    }
    return all;
}

const LineIndex& Server::lines(const std::string& text) const {
    auto it = lineCache_.find(&text);
    if (it == lineCache_.end()) it = lineCache_.emplace(&text, LineIndex(text)).first;
    return it->second;
}

std::optional<Server::Source> Server::source(const json& params) {
    Source s;
    s.path = UriToPath(params.at("textDocument").at("uri"));
    s.analysis = owner(s.path);
    if (!s.analysis) return std::nullopt;
    auto text = s.analysis->texts.find(s.path);
    if (text == s.analysis->texts.end()) return std::nullopt;
    s.text = text->second;
    s.lines = &lines(*s.text);
    return s;
}

std::optional<Server::Spot> Server::spot(const json& params) {
    std::optional<Source> file = source(params);
    if (!file) return std::nullopt;
    Spot s;
    s.path = std::move(file->path);
    s.analysis = file->analysis;
    s.text = std::move(file->text);
    s.line = WholeNumberOf(params.at("position"), "line");
    int character = WholeNumberOf(params["position"], "character");
    const LineIndex& index = *file->lines;
    if (s.line < 0 || s.line >= index.lines()) return std::nullopt;
    s.lineText = index.line(s.line);
    s.byte = ByteOffset(s.lineText, character);
    return s;
}

std::string Server::nameAtPosition(const json& params, const Analysis** analysis) {
    std::optional<Spot> s = spot(params);
    if (!s) return "";
    if (analysis) *analysis = s->analysis;
    return nameAt(*s);
}

std::string Server::nameAt(const Spot& s) const {
    ByteSpan w = WordAt(s.lineText, s.byte);
    if (w.last <= w.first) return "";
    std::string word(s.lineText.substr(w.first, w.last - w.first));
    if (word[0] == '.') return localNameAt(s, w);
    if (!s.analysis->symbol(word)) return "";
    if (DescribeKeyword(word).empty()) return word;
    // A name spelt like a keyword: only where the assembler read it as one.
    int line = s.line + 1;
    auto refs = s.analysis->references.find(word);
    if (refs != s.analysis->references.end())
        for (const Reference& r : refs->second)
            if (r.line == line && s.analysis->paths[static_cast<std::size_t>(r.file)] == s.path)
                return word;
    const Symbol* sym = s.analysis->symbol(word);
    if (sym->at.path == s.path && sym->at.line == line) return word;
    return "";
}

// A local label's name under the cursor (".loop", or the "loop" of
// "first.loop"): the full name of the label defined or read right there.
std::string Server::localNameAt(const Spot& s, const ByteSpan& w) const {
    const std::string_view local = s.lineText.substr(w.first, w.last - w.first);
    if (local.size() < 2) return "";
    const int line = s.line + 1;
    // Where the assembler's place for the name stands: after its last
    // character, in columns that count a tab five.
    const int column = vesk::ColumnsOf(s.lineText.substr(0, w.last));
    const Analysis& a = *s.analysis;
    auto endsWith = [&](const std::string& full) {
        return full.size() > local.size() &&
               full.compare(full.size() - local.size(), local.size(), local) == 0;
    };
    for (const Symbol& sym : a.symbols)
        if (endsWith(sym.name) && sym.at.path == s.path && sym.at.line == line) return sym.name;
    for (const auto& [name, refs] : a.references) {
        if (!endsWith(name)) continue;
        for (const Reference& r : refs)
            if (r.line == line && r.column == column &&
                a.paths[static_cast<std::size_t>(r.file)] == s.path)
                return a.symbol(name) ? name : "";
    }
    return "";
}

namespace {

// The global label written at the start of a line (0-based), "" for none.
std::string_view LabelWritten(const LineIndex& index, int line) {
    const std::string_view lt = index.line(line);
    std::size_t e = 0;
    while (e < lt.size() && IsLabelChar(static_cast<unsigned char>(lt[e]))) ++e;
    return e > 0 && e < lt.size() && lt[e] == ':' ? lt.substr(0, e) : std::string_view();
}

// The last label written at the start of a line from `line` up to `top`.
std::string_view LabelAbove(const LineIndex& index, int line, int top) {
    for (int l = line; l >= top; --l)
        if (const std::string_view label = LabelWritten(index, l); !label.empty()) return label;
    return {};
}

}  // namespace

std::string ScopeAt(const Analysis& a, const std::string& path, const LineIndex& index, int line) {
    line = std::min(line, index.lines() - 1);
    // A file the assembly never opened, or one it may not have read to the
    // end when it stopped in another: only the text tells.
    if (!a.includes(path) || (!a.stopped.path.empty() && a.stopped.path != path))
        return std::string(LabelAbove(index, line, 0));
    // The lines from the error the run stopped at on.
    if (a.stopped.path == path && line >= a.stopped.line - 1) {
        const std::string_view label = LabelAbove(index, line, a.stopped.line - 1);
        if (!label.empty()) return std::string(label);
        line = a.stopped.line - 2;
    }
    std::string scope;
    int from = 0;  // the line (1-based) of the scope's label
    const auto file = std::find(a.paths.begin(), a.paths.end(), path);
    if (file != a.paths.end()) {
        const auto known = a.scopes.find(static_cast<int>(file - a.paths.begin()));
        if (known != a.scopes.end()) {
            auto it = known->second.upper_bound(line + 1);
            if (it != known->second.begin()) {
                --it;
                from = it->first;
                scope = it->second;
            }
        }
    }
    // A line the assembly left out, below that label, may hold one.
    int latest = 0;
    for (const auto& [p, l] : a.leftOut)
        if (p == path && l > from && l <= line + 1 && l > latest &&
            !LabelWritten(index, l - 1).empty())
            latest = l;
    return latest ? std::string(LabelWritten(index, latest - 1)) : scope;
}

std::string_view LocalPart(std::string_view full) {
    const std::size_t dot = full.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : full.substr(dot);
}

std::optional<Range> Server::nameRange(const Analysis& a, const Where& at, const std::string& name,
                                       bool definition) const {
    if (std::optional<Range> r = writtenRange(a, at, name, definition)) return r;
    const std::string_view local = LocalPart(name);
    if (local.empty()) return std::nullopt;
    return writtenRange(a, at, std::string(local), definition);
}

std::optional<Range> Server::writtenRange(const Analysis& a, const Where& at,
                                          const std::string& name, bool definition) const {
    auto text = a.texts.find(at.path);
    if (text == a.texts.end() || at.line <= 0) return std::nullopt;
    const LineIndex& index = lines(*text->second);
    int line = at.line - 1;
    if (line >= index.lines()) return std::nullopt;
    std::string_view lt = index.line(line);
    std::size_t found = std::string_view::npos;
    if (definition) {
        // A label at the line's start, a define after its directive.
        if (lt.substr(0, name.size()) == name && lt.size() > name.size() && lt[name.size()] == ':')
            found = 0;
        else if (Lower(std::string(lt.substr(0, 7))) == "#define") {
            std::size_t after = FindName(lt.substr(7), name, 0);
            if (after != std::string_view::npos) found = after + 7;
        }
    }
    if (found == std::string_view::npos) found = FindName(lt, name, at.column);
    if (found == std::string_view::npos) return std::nullopt;
    return index.range(line, found, found + name.size());
}

json Server::location(const Analysis& a, const Where& at, const std::string& name,
                      bool definition) const {
    std::optional<Range> r = nameRange(a, at, name, definition);
    if (!r) return nullptr;
    return {{"uri", uriOf(at.path)}, {"range", ToJson(*r)}};
}

}  // namespace veskls
