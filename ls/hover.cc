// Hover: a name's value and definition, a keyword's line, the words of a
// statement or of a macro call's expansion.
#include <algorithm>
#include <optional>

#include "core/tokens.h"
#include "scanner/directives.h"
#include "scanner/scanner.h"
#include "server.h"

namespace veskls {

namespace {

// A local label of a macro or repeat body ("GETBITS[1].wait"): what it
// stands for in every expansion.
std::string ExpansionsHover(const Analysis& a, const std::string& name) {
    const Symbol& first = *a.symbol(name);
    const std::string_view local = LocalPart(name);
    const std::string body = name.substr(0, name.find('['));
    // The names of the same definition: one per expansion of the body.
    std::vector<const Symbol*> all;
    for (const Symbol& sym : a.symbols)
        if (sym.at.line == first.at.line && sym.at.path == first.at.path &&
            sym.name.size() > local.size() &&
            sym.name.compare(sym.name.size() - local.size(), local.size(), local) == 0 &&
            sym.name.find('[') != std::string::npos)
            all.push_back(&sym);
    std::string md = "**" + std::string(local) + "**: local label of each expansion of " +
                     (body == "REPEAT" ? std::string("#REPEAT") : body) + ", " +
                     std::to_string(all.size()) + (all.size() == 1 ? " expansion" : " expansions") +
                     "\n\n";
    constexpr std::size_t kShown = 16;
    for (std::size_t i = 0; i < all.size() && i < kShown; ++i)
        md += "- `" + all[i]->name + "`: value " + std::to_string(all[i]->value) + " (" +
              Hex32(all[i]->value) + ")\n";
    if (all.size() > kShown) md += "- and " + std::to_string(all.size() - kShown) + " more\n";
    return md;
}

// The word of a directive line that stands in column 1 of line, as the
// scanner reads it, when byte is in it or just after it: its bytes, and in
// *word its spelling ("#SET ADDRESS" whatever spaces stand in it). A label's
// definition there wins over it.
std::optional<ByteSpan> ColumnOneWord(std::string_view line, std::size_t byte, std::string* word) {
    const char* end = line.data() + line.size();
    std::size_t len = 0;
    int kind = vesk::kDirNone;
    if (vesk::LineHeadLabelAt(line.data(), end) > 0) return std::nullopt;
    const int head = vesk::LineHeadWordAt(line.data(), end, &len, &kind);
    if (head == 0 || byte > len) return std::nullopt;
    *word = head == vesk::SETADR ? std::string("#SET ADDRESS") : std::string(line.substr(0, len));
    return ByteSpan{0, len};
}

json Hover(Server& server, const json& params) {
    std::optional<Server::Spot> s = server.spot(params);
    if (!s) return nullptr;
    const Analysis& a = *s->analysis;
    if (s->lineText.substr(0, s->byte).find(';') != std::string_view::npos) return nullptr;

    std::string name = server.nameAt(*s);
    if (!name.empty()) {
        const Symbol& sym = *a.symbol(name);
        std::string md = "**" + name + "**: " + (sym.isDefine ? "define" : "label") + ", value " +
                         std::to_string(sym.value) + " (" + Hex32(sym.value) + ")";
        // A name no source can write: what it stands for in each expansion.
        if (name.find('[') != std::string::npos) md = ExpansionsHover(a, name);
        if (sym.isMacro) {
            md = "**" + name + "**: macro" + (sym.params.empty() ? "" : " (" + sym.params + ")");
            // On a call: the words its expansion wrote.
            const auto file = std::find(a.paths.begin(), a.paths.end(), s->path);
            const auto words =
                file == a.paths.end()
                    ? a.expansions.end()
                    : a.expansions.find({static_cast<int>(file - a.paths.begin()), s->line + 1});
            if (words != a.expansions.end()) {
                md += "\n\nexpands to:\n\n";
                for (std::size_t i : words->second) {
                    const Statement& st = a.statements[i];
                    md += "**address " + std::to_string(st.address) + "** (" + Hex32(st.address) +
                          ")\n\n";
                    for (std::size_t k = 0; k < st.count; ++k)
                        md += DescribeWord(st.words[k], st.form, k) + "\n";
                    md += "\n";
                }
            }
        }
        if (sym.isDefine && sym.listed && sym.listedValue != sym.value)
            md += "; the listing shows " + std::to_string(sym.listedValue) +
                  " (the value of its expression in the second pass)";
        md += "\n\ndefined " + DefinedAt(sym, server.shownPath(sym.at.path));
        json result = {{"contents", {{"kind", "markdown"}, {"value", md}}}};
        ByteSpan w = WordAt(s->lineText, s->byte);
        const LineIndex& index = server.linesOf(*s->text);
        result["range"] = ToJson(index.range(s->line, w.first, w.last));
        return result;
    }
    // A register, operator or directive: one line. A mnemonic: its line,
    // then the statement it starts, like a hover elsewhere on the statement.
    ByteSpan w = WordAt(s->lineText, s->byte);
    std::string keyword;
    bool mnemonic = false;
    std::string word(s->lineText.substr(w.first, w.last - w.first));
    if (const std::optional<ByteSpan> head = ColumnOneWord(s->lineText, s->byte, &word))
        w = *head;
    else if (w.first == 0)
        word.clear();  // a label's definition, or what the scanner reads as no word
    if (!word.empty()) {
        keyword = DescribeKeyword(word);
        for (const Keyword& k : Keywords())
            if (keyword == k.line) mnemonic = std::string_view(k.kind) == "mnemonic";
    }
    const LineIndex& index = server.linesOf(*s->text);
    // In a program that assembled, an indented line that is not only a
    // comment and starts no statement goes on with the statement before it.
    std::size_t code = s->lineText.find_first_not_of(" \t");
    bool continuation =
        a.status == 0 && code > 0 && code != std::string_view::npos && s->lineText[code] != ';';
    std::vector<const Statement*> stmts = a.statementsOn(s->path, s->line + 1, continuation);
    // A line the assembly left out has no words of its own.
    if (a.leftOutLine(s->path, s->line + 1)) stmts.clear();
    if (!keyword.empty() && (!mnemonic || stmts.empty()))
        return {{"contents", {{"kind", "markdown"}, {"value", keyword}}},
                {"range", ToJson(index.range(s->line, w.first, w.last))}};
    if (stmts.empty()) return nullptr;
    // The statement under the cursor, or the line's last.
    int column = ColumnOfByte(s->lineText, s->byte);
    const Statement* chosen = stmts.front();
    for (const Statement* st : stmts) {
        chosen = st;
        if (column <= chosen->lastColumn) break;
    }
    std::string md;
    if (!keyword.empty()) md = keyword + "\n\n---\n\n";
    // A line of a macro or repeat body: the statement of every expansion,
    // each under the call that led to it.
    std::vector<const Statement*> expanded;
    for (const Statement* st : stmts)
        if (st->expanded()) expanded.push_back(st);
    if (!a.leftOut.empty()) {
        // Words of a program without the lines in error: the addresses and
        // offsets may change when those lines are mended.
        const auto& [path, line] = a.leftOut.front();
        md += "*not exact: assembled without line " + std::to_string(line) + " of " +
              server.shownPath(path) +
              (a.leftOut.size() > 1 ? " and other lines, which have errors*\n\n"
                                    : ", which has an error*\n\n");
    }
    auto describe = [&](const Statement& st) {
        md += "**address " + std::to_string(st.address) + "** (" + Hex32(st.address) + ")";
        if (st.count > 1) md += ", " + std::to_string(st.count) + " words";
        md += "\n\n";
        for (std::size_t i = 0; i < st.count; ++i)
            md += DescribeWord(st.words[i], st.form, i) + "\n";
    };
    if (expanded.size() > 1) {
        constexpr std::size_t kShown = 16;
        md += std::to_string(expanded.size()) + " expansions:\n\n";
        for (std::size_t i = 0; i < expanded.size() && i < kShown; ++i) {
            const Statement& st = *expanded[i];
            md += "*expanded from " +
                  server.shownPath(a.paths[static_cast<std::size_t>(st.callFile)]) + " line " +
                  std::to_string(st.callLine) + "*: ";
            describe(st);
            md += "\n";
        }
        if (expanded.size() > kShown)
            md += "and " + std::to_string(expanded.size() - kShown) + " more\n";
        return {{"contents", {{"kind", "markdown"}, {"value", md}}}};
    }
    describe(*chosen);
    return {{"contents", {{"kind", "markdown"}, {"value", md}}}};
}

}  // namespace

void RegisterHover(Server& server, Features& features) {
    features.provide(
        "hoverProvider", true,
        {{"textDocument/hover", [&server](const json& p) { return Hover(server, p); }}});
}

}  // namespace veskls
