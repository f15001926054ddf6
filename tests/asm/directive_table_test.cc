// The table of directives: the editors' grammars list its words in its
// groups, and the nesting that skipped text, bodies and an editor's folding
// read from it.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "scanner/directives.h"
#include "support/run.h"

namespace {

using Groups = std::map<WordGroup, std::set<std::string>>;

// Gathers the table's words by group, without their leading # sign, which the editors' rules write
// once in front of the whole alternation. As sets they compare without regard to the order of the
// words in a grammar.
Groups FromTable() {
    Groups g;
    for (const Directive& d : kDirectives) g[d.group].insert(std::string(d.word.substr(1)));
    return g;
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char may hold.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The words of an alternation "A|B" or "a\|b", in upper case.
std::set<std::string> Alternatives(const std::string& list, const std::string& bar) {
    std::set<std::string> words;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = list.find(bar, from);
        // The word is stored before the end is tested, so the last one is not lost: with no bar
        // left, the count reaches past the end and substr stops at the end of the list. "if\|else"
        // split at "\|" gives IF and ELSE.
        words.insert(Upper(list.substr(from, at - from)));
        if (at == std::string::npos) return words;
        from = at + bar.size();
    }
}

// Both grammars are read as text, their words collected by group and the whole map compared with
// the table's. A word that is missing, extra or in the wrong group fails, and so does a rule under
// a name that the maps here do not know.
TEST(DirectiveTable, TheEditorsGrammarsListEveryDirectiveInItsGroup) {
    const std::map<std::string, WordGroup> vimGroups = {
        {"veskPreCondit", WordGroup::Conditional},
        {"veskMacroWord", WordGroup::Body},
        {"veskMessageWord", WordGroup::Message},
    };
    Groups vim;
    const std::string vimText = ReadFile(std::string(SOURCE_DIR) + "/editors/vim/syntax/vesk.vim");
    // Finds rules whose pattern starts with ^# and a \%( \) group of lower-case words. The first
    // capture is the syntax group, the second the alternation with its \| bars. A rule written in
    // another shape is not seen, and its words then count as missing.
    const std::regex vimRule(R"re(syn match (vesk\w+) +"\^#\\%\(([a-z\\|]+)\\\))re");
    for (std::sregex_iterator m(vimText.begin(), vimText.end(), vimRule), end; m != end; ++m) {
        const auto group = vimGroups.find((*m)[1].str());
        ASSERT_NE(group, vimGroups.end()) << (*m)[0];
        // Adds to the set, so several rules of one syntax group are taken together.
        for (const std::string& w : Alternatives((*m)[2].str(), "\\|"))
            vim[group->second].insert(w);
    }
    EXPECT_EQ(vim, FromTable()) << "editors/vim/syntax/vesk.vim";

    const std::map<std::string, WordGroup> scopes = {
        {"conditional", WordGroup::Conditional},
        {"macro", WordGroup::Body},
        {"message", WordGroup::Message},
    };
    Groups code;
    const std::string codeText =
        ReadFile(std::string(SOURCE_DIR) + "/editors/vscode/syntaxes/vesk.tmLanguage.json");
    // The match and name properties must follow each other directly in the JSON, with the name
    // second. The words are in capitals under a (?i: group, and the part of the scope name before
    // .vesk selects the group.
    const std::regex codeRule(
        R"re("match": "\^\(\?i:#\(\?:([A-Z|]+)\)\)[^"]*",\s*"name": "keyword\.control\.directive\.([a-z]+)\.vesk")re");
    for (std::sregex_iterator m(codeText.begin(), codeText.end(), codeRule), end; m != end; ++m) {
        const auto group = scopes.find((*m)[2].str());
        ASSERT_NE(group, scopes.end()) << (*m)[0];
        for (const std::string& w : Alternatives((*m)[1].str(), "|")) code[group->second].insert(w);
    }
    EXPECT_EQ(code, FromTable()) << "editors/vscode/syntaxes/vesk.tmLanguage.json";
}

// Checks the lookups in both directions: from text to kind and length, and from kind back to the
// word and the table entry.
TEST(DirectiveTable, EveryWordIsFoundInAnyLetterCase) {
    for (const Directive& d : kDirectives) {
        std::string lower(d.word);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The word is ended in turn by a space, a semicolon and the end of the text. The length
        // must cover the word alone in all three.
        for (const std::string& line : {std::string(d.word) + " x", lower + ";", lower}) {
            std::size_t len = 0;
            EXPECT_EQ(DirectiveWordAt(line.data(), line.data() + line.size(), &len), d.kind)
                << line;
            EXPECT_EQ(len, d.word.size());
        }
        EXPECT_EQ(DirectiveWord(d.kind), d.word);
        // Compares addresses, so the entry must be the table's own and not a copy. It also means
        // that no two entries may share a kind, as the lookup could return only one of them.
        EXPECT_EQ(&DirectiveOf(d.kind), &d);
    }
}

// Each case: the kinds of its lines in turn, what the nest makes of each
// ("open", "next", "close", "stray", "-") with a fault's report, and what is
// left open at the end.
TEST(DirectiveTable, TheNestingOfDirectiveLines) {
    using Step = DirectiveNest::Step;
    // The lists lines, steps and faults run in parallel, one element for each directive line. The
    // list follows holds the kinds that the nest is built to track; lines of other kinds give
    // Other.
    struct Case {
        const char* what;
        std::vector<int> follows;
        std::vector<int> lines;
        std::vector<Step> steps;
        std::vector<const char*> faults;  // one per line, nullptr for none
        std::size_t depth;
    };
    // In the case of the stray ones the nest follows #IF and #MACRO. #ELSE comes with nothing open
    // and is stray, #MACRO opens, #ENDIF is stray because a macro is innermost, #ENDREPEAT is
    // Other because #REPEAT is not followed, and #ENDMACRO closes, which leaves depth 0. A second
    // #ELSE has a fault but still continues its #IF.
    const Case cases[] = {
        {"branches",
         {kDirIf},
         {kDirIfdef, kDirElif, kDirElse, kDirEndif},
         {Step::Opened, Step::Continued, Step::Continued, Step::Closed},
         {nullptr, nullptr, nullptr, nullptr},
         0},
        {"a branch after the last one is still a branch",
         {kDirIf},
         {kDirIf, kDirElse, kDirElif, kDirElse},
         {Step::Opened, Step::Continued, Step::Continued, Step::Continued},
         {nullptr, nullptr, "#ELIF after #ELSE", "#ELSE after #ELSE"},
         1},
        {"stray ones change nothing",
         {kDirIf, kDirMacro},
         {kDirElse, kDirMacro, kDirEndif, kDirEndrepeat, kDirEndmacro},
         {Step::Stray, Step::Opened, Step::Stray, Step::Other, Step::Closed},
         {"#ELSE without #IF", nullptr, "#ENDIF without #IF", nullptr, nullptr},
         0},
        {"only what it follows",
         {kDirRepeat},
         {kDirIf, kDirRepeat, kDirMacro, kDirRepeat, kDirEndrepeat, kDirEndmacro, kDirAssert},
         {Step::Other, Step::Opened, Step::Other, Step::Opened, Step::Closed, Step::Other,
          Step::Other},
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         1},
        {"a body closes only its own kind",
         {kDirIf, kDirMacro, kDirRepeat},
         {kDirRepeat, kDirIf, kDirEndrepeat, kDirEndif, kDirEndmacro, kDirEndrepeat},
         {Step::Opened, Step::Opened, Step::Stray, Step::Closed, Step::Stray, Step::Closed},
         {nullptr, nullptr, "#ENDREPEAT without #REPEAT", nullptr, "#ENDMACRO without #MACRO",
          nullptr},
         0},
        {"no directive", {kDirIf}, {kDirNone}, {Step::Other}, {nullptr}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectiveNest nest{};
        // The braces need their elements written out, so there is one line for each length of
        // follows. A case with more than three kinds needs a further line, or its nest would
        // follow nothing.
        if (c.follows.size() == 1) nest = DirectiveNest{c.follows[0]};
        if (c.follows.size() == 2) nest = DirectiveNest{c.follows[0], c.follows[1]};
        if (c.follows.size() == 3) nest = DirectiveNest{c.follows[0], c.follows[1], c.follows[2]};
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const DirectiveNest::Result r = nest.step(c.lines[i], i, 3);
            EXPECT_EQ(r.step, c.steps[i]) << "line " << i;
            // A null on either side becomes an empty string, so that no fault is written the same
            // way on both.
            EXPECT_STREQ(r.fault ? r.fault : "", c.faults[i] ? c.faults[i] : "") << "line " << i;
        }
        EXPECT_EQ(nest.depth(), c.depth);
    }
}

TEST(DirectiveTable, WhatABranchClosesAndWhatStaysOpen) {
    DirectiveNest nest{kDirIf};
    nest.step(kDirIf, 4, 3);
    nest.step(kDirIfndef, 6, 7);
    const DirectiveNest::Result next = nest.step(kDirElif, 9, 5);
    EXPECT_EQ(next.closed.line, 6u);  // the branch that ended began at the #IFNDEF
    EXPECT_EQ(next.closed.branch, 6u);
    const DirectiveNest::Result end = nest.step(kDirEndif, 12, 6);
    EXPECT_EQ(end.closed.branch, 9u);  // and this one at the #ELIF
    // What is missing an #ENDIF is reported at the directive that opened it.
    ASSERT_NE(nest.innermost(), nullptr);
    // The line and the token position, 4 and 3, are those passed with the outer #IF; the inner
    // directive was given 6 and 7.
    EXPECT_EQ(nest.innermost()->line, 4u);
    EXPECT_EQ(nest.innermost()->tokPos, 3);
    // For a directive that opens, the stray text of its table entry is the report for its missing
    // end.
    EXPECT_STREQ(DirectiveOf(nest.innermost()->kind).stray, "Missing #ENDIF");
}

}  // namespace
