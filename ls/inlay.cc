// Inlay hints: after each statement its address and words in hexadecimal,
// after a macro call the words its expansion wrote, after a "#REPEAT" its
// count.
#include <algorithm>
#include <cstdio>
#include <string>

#include "feature.h"
#include "server.h"

namespace veskls {

namespace {

std::string Hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

std::string Words(int n) { return std::to_string(n) + (n == 1 ? " word" : " words"); }

// The byte after the code of a line: before its comment and the blanks
// before that.
std::size_t CodeEnd(std::string_view line) {
    std::size_t end = std::min(line.find(';'), line.size());
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return end;
}

// Whether an indented line's first word names a macro (a call that wrote
// no word has no expansion).
bool CallsMacro(const Analysis& a, std::string_view line) {
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) return false;
    std::size_t from = line.find_first_not_of(" \t"), to = from;
    while (to < line.size() && IsLabelChar(static_cast<unsigned char>(line[to]))) ++to;
    if (from == std::string_view::npos || to == from) return false;
    const Symbol* sym = a.symbol(std::string(line.substr(from, to - from)));
    return sym && sym->isMacro;
}

json Hint(const LineIndex& index, int line, std::size_t byte, std::string label) {
    const Position p = index.position(line, byte);
    return {{"position", {{"line", p.line}, {"character", p.character}}},
            {"label", std::move(label)},
            {"paddingLeft", true}};
}

json InlayHints(Server& server, const json& params) {
    json hints = json::array();
    const std::optional<Server::Source> source = server.source(params);
    if (!source) return hints;
    const std::string& path = source->path;
    const Analysis* a = source->analysis;
    const LineIndex& index = *source->lines;
    const auto [from, to] = RangeLines(params);
    const int first = std::max(0, from);
    const int last = std::min(index.lines() - 1, to);
    const auto file = std::find(a->paths.begin(), a->paths.end(), path);
    const int f = file == a->paths.end() ? -1 : static_cast<int>(file - a->paths.begin());
    for (int l = first; l <= last; ++l) {
        const std::string_view lt = index.line(l);
        if (a->leftOutLine(path, l + 1)) continue;
        for (const Statement* st : a->statementsOn(path, l + 1)) {
            if (st->expanded()) continue;
            std::string label = "$" + Hex(static_cast<unsigned>(st->address), 1) + ":";
            for (std::size_t k = 0; k < st->count; ++k) label += " " + Hex(st->words[k], 4);
            // After the statement's last token: its column counts a tab five.
            std::size_t byte = ByteAtColumn(lt, st->lastColumn);
            byte = byte == std::string_view::npos ? CodeEnd(lt) : std::min(byte + 1, CodeEnd(lt));
            hints.push_back(Hint(index, l, byte, std::move(label)));
        }
        if (f < 0) continue;
        std::string label;
        auto repeat = a->repeats.find({f, l + 1});
        if (repeat != a->repeats.end() && !repeat->second.varies)
            label = std::to_string(repeat->second.count) +
                    (repeat->second.count == 1 ? " time" : " times");
        auto expansion = a->expansions.find({f, l + 1});
        if (expansion != a->expansions.end()) {
            int words = 0;
            for (std::size_t i : expansion->second) words += a->statements[i].count;
            label += (label.empty() ? "" : ", ") + Words(words);
        } else if (!label.empty() || CallsMacro(*a, lt)) {
            label += (label.empty() ? "" : ", ") + Words(0);
        }
        if (!label.empty()) hints.push_back(Hint(index, l, CodeEnd(lt), std::move(label)));
    }
    return hints;
}

}  // namespace

void RegisterInlayHints(Server& server, Features& features) {
    features.provide(
        "inlayHintProvider", true,
        {{"textDocument/inlayHint", [&server](const json& p) { return InlayHints(server, p); }}});
}

}  // namespace veskls
