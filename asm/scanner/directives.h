// The directives of the directive stage (asm/stage/): one table of their
// words, their part in the nesting, their one-line descriptions and the
// report of a stray one. The scanner's lookup, the stage's reading of
// skipped text and bodies, the language server's folding, completion and
// hover, and the editors' word lists (checked by a test) all come from it.
//
// A new directive is a row here (and its kind below), its action in
// asm/stage/stage.cc, and its words in the editors' grammars.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vesk {

enum DirectiveKind : int {
    kDirNone = 0,
    kDirIf,
    kDirIfdef,
    kDirIfndef,
    kDirElif,
    kDirElse,
    kDirEndif,
    kDirMacro,
    kDirEndmacro,
    kDirRepeat,
    kDirEndrepeat,
    kDirAssert,
    kDirError,
    kDirWarning,
};

// A directive's part in the nesting of conditionals and bodies.
enum class Nesting {
    None,     // stands alone
    If,       // opens a conditional
    ElseIf,   // starts another branch of the open conditional
    Else,     // starts its last branch
    EndIf,    // closes it
    Body,     // opens a body (a macro's, a repetition's)
    EndBody,  // closes the body its `opener` opened
};

// The editors' groups of directive words (each grammar highlights a group
// alike).
enum class WordGroup { Conditional, Body, Message };

struct Directive {
    DirectiveKind kind;
    std::string_view word;  // upper case
    Nesting nesting;
    // For a closing or continuing directive: the kind that opens what it
    // closes or continues (kDirIf for every branch of a conditional).
    DirectiveKind opener;
    WordGroup group;
    const char* summary;  // one line, as the editor's hover shows it
    // The report of one that stands with nothing open for it, or, for an
    // opener, of one whose end is missing; nullptr for none.
    const char* stray;
    // For a branch: the report of one after the conditional's #ELSE.
    const char* afterElse = nullptr;
};

inline constexpr std::array<Directive, 13> kDirectives = {{
    {kDirIf, "#IF", Nesting::If, kDirIf, WordGroup::Conditional,
     "#IF condition: the lines up to the next #ELIF, #ELSE or #ENDIF are read when the "
     "condition (names defined above, or by -D) is not 0.",
     "Missing #ENDIF"},
    {kDirIfdef, "#IFDEF", Nesting::If, kDirIf, WordGroup::Conditional,
     "#IFDEF NAME: like #IF, true when NAME is defined above (a label or define) or by -D.",
     "Missing #ENDIF"},
    {kDirIfndef, "#IFNDEF", Nesting::If, kDirIf, WordGroup::Conditional,
     "#IFNDEF NAME: like #IF, true when NAME is not defined above nor by -D.", "Missing #ENDIF"},
    {kDirElif, "#ELIF", Nesting::ElseIf, kDirIf, WordGroup::Conditional,
     "#ELIF condition: another branch of the conditional, read when no branch before it was "
     "and the condition is not 0.",
     "#ELIF without #IF", "#ELIF after #ELSE"},
    {kDirElse, "#ELSE", Nesting::Else, kDirIf, WordGroup::Conditional,
     "#ELSE: the last branch of the conditional, read when no branch before it was.",
     "#ELSE without #IF", "#ELSE after #ELSE"},
    {kDirEndif, "#ENDIF", Nesting::EndIf, kDirIf, WordGroup::Conditional,
     "#ENDIF: closes the conditional.", "#ENDIF without #IF"},
    {kDirMacro, "#MACRO", Nesting::Body, kDirMacro, WordGroup::Body,
     "#MACRO NAME [param {, param}]: defines a macro; its body, up to #ENDMACRO, is read "
     "wherever NAME stands as a statement, each parameter replaced by its argument.",
     "Missing #ENDMACRO"},
    {kDirEndmacro, "#ENDMACRO", Nesting::EndBody, kDirMacro, WordGroup::Body,
     "#ENDMACRO: ends the body of a macro.", "#ENDMACRO without #MACRO"},
    {kDirRepeat, "#REPEAT", Nesting::Body, kDirRepeat, WordGroup::Body,
     "#REPEAT count [, counter]: reads the body, up to #ENDREPEAT, count times (0 to 65536); "
     "the counter reads 0, 1, ... in it.",
     "Missing #ENDREPEAT"},
    {kDirEndrepeat, "#ENDREPEAT", Nesting::EndBody, kDirRepeat, WordGroup::Body,
     "#ENDREPEAT: ends the body of a repetition.", "#ENDREPEAT without #REPEAT"},
    {kDirAssert, "#ASSERT", Nesting::None, kDirNone, WordGroup::Conditional,
     "#ASSERT condition: an error when the condition is 0 in the second pass.", nullptr},
    {kDirError, "#ERROR", Nesting::None, kDirNone, WordGroup::Message,
     "#ERROR [text]: stops the assembly with the text as its error.", nullptr},
    {kDirWarning, "#WARNING", Nesting::None, kDirNone, WordGroup::Message,
     "#WARNING [text]: reports the text as a warning.", nullptr},
}};

// The row of a kind (kDirIf to kDirWarning).
constexpr const Directive& DirectiveOf(int kind) {
    return kDirectives[static_cast<std::size_t>(kind - 1)];
}

// The directive whose word stands at p (in column 1), in any letter case,
// when a blank, a tab, ";" or the line end (a newline, a carriage return
// before it, or `end`) follows it; kDirNone otherwise. *len is set to the
// word's length.
int DirectiveWordAt(const char* p, const char* end, std::size_t* len);

// A kind's part in the nesting (Nesting::None for kDirNone).
constexpr Nesting NestingOf(int kind) {
    return kind > kDirNone && kind <= kDirWarning ? DirectiveOf(kind).nesting : Nesting::None;
}

// A directive that closes or continues what `opener` opens (an #ELIF, #ELSE
// or #ENDIF for kDirIf).
constexpr bool ContinuesOrCloses(int kind, int opener) {
    if (kind <= kDirNone || kind > kDirWarning) return false;
    const Directive& d = DirectiveOf(kind);
    return d.opener == opener && d.nesting != Nesting::If && d.nesting != Nesting::Body;
}

// The directive that closes what a kind opens (kDirEndif for #IF, #IFDEF
// and #IFNDEF, ...); kDirNone for one that opens nothing.
constexpr int EndOf(int kind) {
    const Nesting n = NestingOf(kind);
    if (n != Nesting::If && n != Nesting::Body) return kDirNone;
    for (const Directive& d : kDirectives)
        if (d.opener == DirectiveOf(kind).opener &&
            (d.nesting == Nesting::EndIf || d.nesting == Nesting::EndBody))
            return d.kind;
    return kDirNone;
}

// The directive word of a kind, in upper case ("#IF", ...); "" for none.
std::string_view DirectiveWord(int kind);

// The nesting of directive lines read as text: skipped lines, the bodies
// captured and the bodies never expanded, an editor's view of a file. It
// follows the constructs whose opening kinds it is given (kDirIf for the
// conditionals, kDirMacro, kDirRepeat) and passes over the other lines.
class DirectiveNest {
public:
    struct Open {
        int kind = kDirNone;   // the directive that opened it
        std::size_t line = 0;  // where that stands
        int tokPos = 0;
        std::size_t branch = 0;  // the line of its last branch (`line` before one)
        bool elseSeen = false;
    };
    enum class Step {
        Other,      // not followed, or stands alone
        Opened,     // opened a construct
        Continued,  // another branch: `closed` ended, a new one opened
        Closed,     // closed `closed`
        Stray,      // nothing open for it (`fault`); nothing changed
    };
    struct Result {
        Step step = Step::Other;
        // The report of a fault: a stray one, or a branch after #ELSE (the
        // branch is still taken as continuing).
        const char* fault = nullptr;
        Open closed;
    };

    explicit DirectiveNest(std::initializer_list<int> openers);

    // The directive line of `kind` at `line`, its word ending at `tokPos`.
    Result step(int kind, std::size_t line, int tokPos);

    std::size_t depth() const { return open_.size(); }
    // The innermost construct open, or nullptr.
    const Open* innermost() const { return open_.empty() ? nullptr : &open_.back(); }

private:
    bool follows(int opener) const;

    unsigned openers_ = 0;  // a bit for each followed opening kind
    std::vector<Open> open_;
};

}  // namespace vesk
