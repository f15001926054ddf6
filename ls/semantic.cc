// Semantic tokens: what each word of a source is (label, local label,
// define, macro, macro parameter, register, directive, number, comment,
// instruction word, operator word), as the assembly resolved the names, and
// every line of a branch not taken as a comment marked "disabled", so that
// an editor greys it.
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/tokens.h"
#include "feature.h"
#include "scanner/charclass.h"
#include "scanner/directives.h"
#include "scanner/keywords.h"
#include "scanner/scanner.h"
#include "server.h"
#include "words.h"

using vesk::DEFINE;
using vesk::DIRECTIVE;
using vesk::DirectiveWordAt;
using vesk::HUFFTABLE;
using vesk::INCLUDE;
using vesk::IncludeNameAt;
using vesk::IsDigitChar;
using vesk::IsHexChar;
using vesk::kDataWord;
using vesk::kDirError;
using vesk::kDirMacro;
using vesk::kDirNone;
using vesk::kDirRepeat;
using vesk::kDirWarning;
using vesk::LineHeadLabelAt;
using vesk::LineHeadWordAt;
using vesk::Nesting;
using vesk::NestingOf;
using vesk::SETADR;

namespace veskls {

namespace {

enum TokenType {
    kLabel,
    kLocalLabel,
    kDefine,
    kMacro,
    kParameter,
    kRegister,
    kDirective,
    kNumber,
    kComment,
    kKeyword,
    kOperator
};
enum TokenModifier { kDeclaration = 1, kDisabled = 2 };

const json& Legend() {
    static const json legend = {
        {"tokenTypes",
         {"label", "localLabel", "define", "macro", "parameter", "register", "directive", "number",
          "comment", "keyword", "operator"}},
        {"tokenModifiers", {"declaration", "disabled"}},
    };
    return legend;
}

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The kind of each word of the language ("mnemonic", "register",
// "operator", "directive"), by its upper-case spelling.
const std::unordered_map<std::string, std::string>& WordKinds() {
    static const std::unordered_map<std::string, std::string> kinds = [] {
        std::unordered_map<std::string, std::string> m;
        for (const Keyword& k : Keywords()) m.emplace(k.text, k.kind);
        return m;
    }();
    return kinds;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t LabelRun(std::string_view s, std::size_t i) {
    while (i < s.size() && IsLabelChar(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

struct Token {
    int line;
    std::size_t from, to;  // bytes of the line
    int type, modifiers;
};

class Tokenizer {
public:
    Tokenizer(const Analysis& a, std::vector<Token>& out) : a_(a), out_(out) {}

    // One line (0-based) of the file, not skipped.
    void line(int number, std::string_view text) {
        line_ = number;
        if (text.empty()) return;
        const char first = text[0];
        if (first == ';') return add(0, text.size(), kComment);
        if (IsBlank(first)) return code(text, 0);
        // Column 1 as the scanner reads it: a label definition, then a
        // statement; or the word of a directive.
        if (const std::size_t label = LineHeadLabelAt(text.data(), text.data() + text.size())) {
            add(0, label - 1, first == '.' ? kLocalLabel : kLabel, kDeclaration);
            return code(text, label);
        }
        if (first == '#') directive(text);
    }

    // A directive line seen in a branch not taken still opens and closes
    // the bodies whose parameters the lines after it read.
    void track(std::string_view text) {
        std::size_t len = 0;
        const int k = text.empty() || text[0] != '#'
                          ? kDirNone
                          : DirectiveWordAt(text.data(), text.data() + text.size(), &len);
        if (NestingOf(k) == Nesting::EndBody && !bodies_.empty()) bodies_.pop_back();
        if (NestingOf(k) == Nesting::Body) bodies_.emplace_back();
    }

private:
    void add(std::size_t from, std::size_t to, int type, int modifiers = 0) {
        if (to > from) out_.push_back({line_, from, to, type, modifiers});
    }

    bool isParameter(std::string_view word) const {
        for (const auto& names : bodies_)
            if (std::find(names.begin(), names.end(), word) != names.end()) return true;
        return false;
    }

    void directive(std::string_view text) {
        std::size_t len = 0;
        int k = kDirNone;
        const int word = LineHeadWordAt(text.data(), text.data() + text.size(), &len, &k);
        if (word == DIRECTIVE) {
            add(0, len, kDirective);
            if (NestingOf(k) == Nesting::EndBody) {
                if (!bodies_.empty()) bodies_.pop_back();
                return code(text, len);
            }
            if (k == kDirMacro) {
                // The macro's name, then its parameters, which its body reads.
                std::vector<std::string> params;
                std::size_t i = len;
                bool name = true;
                while (i < text.size() && text[i] != ';') {
                    const std::size_t e = LabelRun(text, i);
                    if (e == i) {
                        ++i;
                        continue;
                    }
                    add(i, e, name ? kMacro : kParameter, kDeclaration);
                    if (!name) params.emplace_back(text.substr(i, e - i));
                    name = false;
                    i = e;
                }
                if (i < text.size()) add(i, text.size(), kComment);
                bodies_.push_back(std::move(params));
                return;
            }
            if (k == kDirRepeat) {
                // The count, then the counter after a comma.
                const std::size_t comma = text.find(',', len);
                const std::size_t semi = text.find(';', len);
                std::vector<std::string> counter;
                if (comma != std::string_view::npos && comma < semi) {
                    code(text.substr(0, comma), len);
                    std::size_t i = comma + 1;
                    while (i < text.size() && IsBlank(text[i])) ++i;
                    const std::size_t e = LabelRun(text, i);
                    add(i, e, kParameter, kDeclaration);
                    counter.emplace_back(text.substr(i, e - i));
                    code(text, e);
                } else {
                    code(text, len);
                }
                bodies_.push_back(std::move(counter));
                return;
            }
            if (k == kDirError || k == kDirWarning) {
                const std::size_t semi = text.find(';', len);
                if (semi != std::string_view::npos) add(semi, text.size(), kComment);
                return;
            }
            return code(text, len);
        }
        // The directives of the first set, their word the first len bytes.
        if (word == DEFINE) {
            add(0, len, kDirective);
            std::size_t i = len;
            while (i < text.size() && IsBlank(text[i])) ++i;
            const std::size_t e = LabelRun(text, i);
            add(i, e, kDefine, kDeclaration);
            return code(text, e);
        }
        if (word == SETADR) {
            // "#SET" and "ADDRESS", the spaces between them no token.
            add(0, 4, kDirective);
            add(len - 7, len, kDirective);
            return code(text, len);
        }
        if (word == INCLUDE || word == HUFFTABLE) {
            add(0, len, kDirective);
            // The file name, ";" and all, is no token; a comment may follow it.
            std::size_t from = len;
            if (word == INCLUDE) {
                while (from < text.size() && IsBlank(text[from])) ++from;
                from += IncludeNameAt(text.data() + from, text.data() + text.size());
            }
            const std::size_t semi = text.find(';', from);
            if (semi != std::string_view::npos) add(semi, text.size(), kComment);
        }
    }

    // The words of a statement (or a directive's operands) from byte `i`.
    void code(std::string_view text, std::size_t i) {
        while (i < text.size()) {
            const char c = text[i];
            if (c == ';') return add(i, text.size(), kComment);
            if (c == '$') {
                std::size_t e = i + 1;
                while (e < text.size() && IsHexChar(static_cast<unsigned char>(text[e]))) ++e;
                if (e > i + 1) add(i, e, kNumber);
                i = e;
                continue;
            }
            if (c != '.' && !IsLabelChar(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            if (c == '.' && Upper(text.substr(i, kDataWord.size())) == kDataWord) {
                add(i, i + kDataWord.size(), kKeyword);  // ".WORDX" is ".WORD X"
                i += kDataWord.size();
                continue;
            }
            const std::size_t e = LabelRun(text, c == '.' ? i + 1 : i);
            word(text.substr(i, e - i), i, e);
            i = std::max(e, i + 1);
        }
    }

    void word(std::string_view w, std::size_t from, std::size_t to) {
        if (w.size() < 2 && w[0] == '.') return;
        if (w[0] == '.') return add(from, to, kLocalLabel);
        if (std::all_of(w.begin(), w.end(),
                        [](char c) { return IsDigitChar(static_cast<unsigned char>(c)); }))
            return add(from, to, kNumber);
        if (isParameter(w)) return add(from, to, kParameter);
        if (const Symbol* sym = a_.symbol(std::string(w))) {
            if (sym->isMacro) return add(from, to, kMacro);
            if (sym->isDefine) return add(from, to, kDefine);
            return add(from, to, w.find('.') != std::string_view::npos ? kLocalLabel : kLabel);
        }
        const auto kind = WordKinds().find(Upper(w));
        if (kind == WordKinds().end()) return;
        if (kind->second == "register") return add(from, to, kRegister);
        if (kind->second == "operator") return add(from, to, kOperator);
        if (kind->second == "mnemonic") return add(from, to, kKeyword);
    }

    const Analysis& a_;
    std::vector<Token>& out_;
    int line_ = 0;
    std::vector<std::vector<std::string>> bodies_;  // the names of each open macro or repeat body
};

// The tokens of lines [first, last] of a file, encoded as the protocol has
// them (each relative to the one before).
json Encode(const std::vector<Token>& tokens, const LineIndex& index) {
    json data = json::array();
    int prevLine = 0, prevChar = 0;
    for (const Token& t : tokens) {
        const std::string_view lt = index.line(t.line);
        const int start = Utf16Length(lt, t.from);
        const int length = Utf16Length(lt, std::min(t.to, lt.size())) - start;
        if (length <= 0) continue;
        data.push_back(t.line - prevLine);
        data.push_back(t.line == prevLine ? start - prevChar : start);
        data.push_back(length);
        data.push_back(t.type);
        data.push_back(t.modifiers);
        prevLine = t.line;
        prevChar = start;
    }
    return data;
}

json Tokens(Server& server, const json& params, bool ranged) {
    const std::optional<Server::Source> source = server.source(params);
    if (!source) return {{"data", json::array()}};
    const std::string& path = source->path;
    const Analysis* a = source->analysis;
    const LineIndex& index = *source->lines;
    int first = 0, last = index.lines() - 1;
    if (ranged) {
        const auto [from, to] = RangeLines(params);
        first = std::max(0, from);
        last = std::min(last, to);
    }
    // The branches not taken of this file, in order.
    std::vector<std::pair<int, int>> skipped;  // 0-based first and last lines
    for (const Diagnostic& d : a->diagnostics)
        if (d.skipped && d.where.path == path)
            skipped.emplace_back(d.where.line - 1, d.endLine - 1);
    std::sort(skipped.begin(), skipped.end());

    std::vector<Token> tokens;
    Tokenizer tokenizer(*a, tokens);
    std::size_t k = 0;
    for (int l = 0; l <= last; ++l) {
        while (k < skipped.size() && skipped[k].second < l) ++k;
        const std::string_view lt = index.line(l);
        const bool off = k < skipped.size() && skipped[k].first <= l;
        const std::size_t before = tokens.size();
        if (off) {
            tokenizer.track(lt);
            tokens.push_back({l, 0, lt.size(), kComment, kDisabled});
        } else {
            tokenizer.line(l, lt);
        }
        if (l < first) tokens.resize(before);
    }
    return {{"data", Encode(tokens, index)}};
}

}  // namespace

void RegisterSemanticTokens(Server& server, Features& features) {
    features.provide("semanticTokensProvider",
                     {{"legend", Legend()}, {"full", true}, {"range", true}},
                     {{"textDocument/semanticTokens/full",
                       [&server](const json& p) { return Tokens(server, p, false); }},
                      {"textDocument/semanticTokens/range",
                       [&server](const json& p) { return Tokens(server, p, true); }}});
}

}  // namespace veskls
