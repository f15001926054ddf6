/*
 * Recognises a directive word at the start of a line and keeps a stack of the constructs that
 * directive lines open. Both parts are driven by the rows of kDirectives: the word yields a kind,
 * and step() uses that kind's row to push, update or pop an entry. The stack carries over between
 * calls, so lines must be given in source order.
 */
#include "scanner/directives.h"

namespace {

// Each row stands at its kind's place, so that DirectiveOf is an index.
constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < kDirectives.size(); ++i)
        if (kDirectives[i].kind != static_cast<int>(i + 1)) return false;
    return true;
}
static_assert(RowsInOrder());

constexpr std::size_t kLongestWord = [] {
    std::size_t n = 0;
    for (const Directive& d : kDirectives) n = d.word.size() > n ? d.word.size() : n;
    return n;
}();

}  // namespace

int DirectiveWordAt(const char* p, const char* end, std::size_t* len) {
    if (p >= end || *p != '#') return kDirNone;
    std::size_t n = 1;
    // n may reach kLongestWord + 1: the ten characters of "#ENDREPEAT" still need their terminator
    // checked, and an eleventh word character makes the lookup fail below.
    while (p + n < end && n <= kLongestWord) {
        const char c = p[n];
        if (c == ' ' || c == '\t' || c == ';' || c == '\n') break;
        // A carriage return before the line end is a blank here.
        if (c == '\r' && (p + n + 1 == end || p[n + 1] == '\n')) break;
        ++n;
    }
    if (n > kLongestWord) return kDirNone;
    for (const Directive& d : kDirectives) {
        const std::string_view w = d.word;
        if (w.size() != n) continue;
        bool same = true;
        for (std::size_t i = 1; i < n && same; ++i) {
            char c = p[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == w[i];
        }
        if (same) {
            *len = n;
            return d.kind;
        }
    }
    return kDirNone;
}

std::string_view DirectiveWord(int kind) {
    return kind > kDirNone && kind <= kDirWarning ? DirectiveOf(kind).word : std::string_view();
}

DirectiveNest::DirectiveNest(std::initializer_list<int> openers) {
    // Only a kind that rows name as their opener has an effect here; the bit of kDirIfdef would
    // never be tested.
    for (int k : openers) openers_ |= 1u << k;
}

bool DirectiveNest::follows(int opener) const { return (openers_ >> opener) & 1u; }

DirectiveNest::Result DirectiveNest::step(int kind, std::size_t line, int tokPos) {
    Result r;
    if (kind <= kDirNone || kind > kDirWarning) return r;
    const Directive& d = DirectiveOf(kind);
    if (d.nesting == Nesting::None || !follows(d.opener)) return r;
    if (d.nesting == Nesting::If || d.nesting == Nesting::Body) {
        open_.push_back(Open{kind, line, tokPos, line, false});
        r.step = Step::Opened;
        return r;
    }
    // What it closes or continues must be the innermost construct.
    if (open_.empty() || DirectiveOf(open_.back().kind).opener != d.opener) {
        r.step = Step::Stray;
        r.fault = d.stray;
        return r;
    }
    // Copied before the changes below, so closed.branch still tells where the ended branch began.
    r.closed = open_.back();
    if (d.nesting == Nesting::EndIf || d.nesting == Nesting::EndBody) {
        open_.pop_back();
        r.step = Step::Closed;
        return r;
    }
    // Tested before elseSeen is set, so the first #ELSE passes and a second one is reported.
    if (open_.back().elseSeen) r.fault = d.afterElse;
    open_.back().branch = line;
    if (d.nesting == Nesting::Else) open_.back().elseSeen = true;
    r.step = Step::Continued;
    return r;
}
