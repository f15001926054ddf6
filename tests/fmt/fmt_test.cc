// The formatter's rules, line by line, and veskfmt's options and statuses.
// That a formatted source assembles to the same files is roundtrip.py's.
#include <gtest/gtest.h>

#include "format.h"
#include "support/run.h"

namespace {

// One row of the rule table. A row holds a whole source text with its line feeds written out, so
// blank lines, carriage returns and an unterminated last line can be tested like any other input.
struct Case {
    const char* what;
    const char* source;
    // Equal to source in the rows for lines left as they stand, so any change to such a line fails
    // the row.
    const char* formatted;
};

TEST(Format, LinesAsTheRulesLayThemOut) {
    // The expected texts assume the default layout: the statement follows a tab, taken as 8
    // columns, and a comment starts after 40. "R0 = 3" ends at 8 + 6 = 14, so 26 blanks follow.
    // "loop:" is 5 wide and a tab takes it to 8, while "a_long_label:" is 13 wide, already past 8,
    // and gets one blank.
    const Case cases[] = {
        {"a statement at the indentation, its comment in the column", "   R0 = 3 ; three\n",
         "\tR0 = 3                          ; three\n"},
        {"a label in column 1, its statement at the indentation", "loop:   R0--\n",
         "loop:\tR0--\n"},
        {"a label longer than the indentation: one blank", "a_long_label: NOP\n",
         "a_long_label: NOP\n"},
        {"a local label", ".again:NOP\n", ".again:\tNOP\n"},
        {"a label alone, trailing blanks go", "start:   \n", "start:\n"},
        {"a label's comment", "start: ; here\n",
         "start:                                  ; here\n"},
        {"a code past the column keeps its comment one blank after",
         "\tJUMPNODE (2, a_name_long_enough_to_pass_the_column) ;c\n",
         "\tJUMPNODE (2, a_name_long_enough_to_pass_the_column) ;c\n"},
        {"an indented comment at the indentation", "      ; note\n", "\t; note\n"},
        {"a blank line is emptied", "  \t \n", "\n"},
        {"a data word", "  .word 3\n", "\t.word 3\n"},
        {"a #DEFINE's comment moves", "#DEFINE X = 1 ; x\n",
         "#DEFINE X = 1                           ; x\n"},
        {"the text inside a comment is kept", "\tNOP ;  a ;  b  \n",
         "\tNOP                             ;  a ;  b  \n"},
        // Left as they stand.
        {"a macro call: the listing copies its line", "   GETBITS  R1, 4  ; c\n",
         "   GETBITS  R1, 4  ; c\n"},
        {"a label and a call", "go:  GETBITS R1\n", "go:  GETBITS R1\n"},
        {"a statement that starts with a parameter", "   reg = POPFIFO ( 1 )\n",
         "   reg = POPFIFO ( 1 )\n"},
        {"a conditional directive: copied into the listing", "#IF X == 1    ; c\n",
         "#IF X == 1    ; c\n"},
        {"an include", "#INCLUDE bits.asm   ; c\n", "#INCLUDE bits.asm   ; c\n"},
        {"a column-one comment", ";   c  \n", ";   c  \n"},
        {"a line with a carriage return", "   NOP\r\n", "   NOP\r\n"},
        {"a last line without its line feed", "\tNOP\n   NOP", "\tNOP\n   NOP"},
        {"\".WORDX:\" is a data word", ".WORDX: NOP\n", ".WORDX: NOP\n"},
        {"no colon: not a label", "NOP\n", "NOP\n"},
        // Column 1 as the scanner reads it.
        {"#SET ADDRESS with spaces: its comment moves", "#SET  ADDRESS = $10 ; c\n",
         "#SET  ADDRESS = $10                     ; c\n"},
        {"#SET and a tab before ADDRESS: no #SET ADDRESS", "#SET\tADDRESS = $10 ; c\n",
         "#SET\tADDRESS = $10 ; c\n"},
        {"#SET without ADDRESS", "#SET X ; c\n", "#SET X ; c\n"},
        {"#DEFINE is its word whatever follows it", "#DEFINEX = 1 ; c\n",
         "#DEFINEX = 1                            ; c\n"},
        {"#HUFFTABLE before its comment", "#HUFFTABLE;c\n",
         "#HUFFTABLE                              ;c\n"},
        {"no directive's word", "#IFX 1   ; c\n", "#IFX 1   ; c\n"},
        {"a label named as a directive's word", "#IF:  NOP\n", "#IF:\tNOP\n"},
        {"a label that begins with #INCLUDE", "#INCLUDE: NOP ; c\n",
         "#INCLUDE: NOP                           ; c\n"},
        {"\".\" with a name that begins with WORD is no local label", ".words: NOP\n",
         ".words: NOP\n"},
    };
    for (const Case& c : cases) {
        const std::string once = veskfmt::Formatted(c.source, {});
        EXPECT_EQ(once, c.formatted) << c.what;
        // Formatting must be stable: if a second pass changed the text again, a file just
        // rewritten by -i would still be named by --check.
        EXPECT_EQ(veskfmt::Formatted(once, {}), once) << c.what << ": formatted twice";
    }
}

// Each open #IF, #MACRO or #REPEAT adds one level, and the directives themselves stay in column 1.
// With these options a statement starts at 4 + 2 * level: 6 inside the #IF, 10 inside all three, 4
// after the last #ENDIF. #ELSE keeps the level of its #IF, so "x:" gets four blanks to reach 6.
TEST(Format, BodiesIndentedByNestingWhenAsked) {
    const std::string source =
        "#IF A == 1\n NOP\n#MACRO M p\n#REPEAT 2\n  NOP ; c\n#ENDREPEAT\n#ENDMACRO\n#ELSE\nx: "
        "NOP\n#ENDIF\n NOP\n";
    veskfmt::Options o;
    o.indent = 4;
    o.nest = 2;
    // Small enough for the innermost NOP to pass it: that code ends at 10 + 3 = 13, so its comment
    // follows after one blank.
    o.commentColumn = 12;
    EXPECT_EQ(veskfmt::Formatted(source, o),
              "#IF A == 1\n      NOP\n#MACRO M p\n#REPEAT 2\n          NOP ; "
              "c\n#ENDREPEAT\n#ENDMACRO\n#ELSE\n"
              "x:    NOP\n#ENDIF\n    NOP\n");
    // An #ENDIF too many does not take the level below none.
    EXPECT_EQ(veskfmt::Formatted("#ENDIF\n NOP\n#IF 1\n NOP\n", o),
              "#ENDIF\n    NOP\n#IF 1\n      NOP\n");
}

TEST(Format, EditsOnlyTheLinesThatChange) {
    // Lines count from 0, so the second and fourth lines are edits 1 and 3. An edit's text leaves
    // out the line feed.
    const std::vector<veskfmt::LineEdit> edits = veskfmt::Format("\tNOP\n NOP\n\tNOP\n  RTN\n", {});
    // An ASSERT, because the lines below index the vector and must not run if it is shorter.
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].line, 1);
    EXPECT_EQ(edits[0].text, "\tNOP");
    EXPECT_EQ(edits[1].line, 3);
    // Formatted text fed back in must yield no edits at all, here for a whole file instead of
    // single lines.
    EXPECT_TRUE(
        veskfmt::Format(veskfmt::Formatted(ReadFile(SOURCE_DIR "/tests/fmt/layout.asm"), {}), {})
            .empty());
}

TEST(Veskfmt, CheckNamesTheFilesNotFormatted) {
    ScratchDir dir;
    dir.write("good.asm", "\tNOP\n");
    dir.write("bad.asm", "  NOP\n");
    dir.write("worse.asm", "x: NOP\n");
    // Run inside the scratch directory, so the relative names resolve there and come back as they
    // were given, in argument order.
    RunResult r =
        RunProgram(VESKFMT_PATH, {"--check", "good.asm", "bad.asm", "worse.asm"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "bad.asm\nworse.asm\n");
    EXPECT_EQ(dir.read("bad.asm"), "  NOP\n");  // --check writes nothing
    r = RunProgram(VESKFMT_PATH, {"--check", "good.asm"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // -i rewrites the files, then --check is content.
    r = RunProgram(VESKFMT_PATH, {"-i", "bad.asm", "worse.asm"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("bad.asm"), "\tNOP\n");
    EXPECT_EQ(dir.read("worse.asm"), "x:\tNOP\n");
    EXPECT_EQ(RunProgram(VESKFMT_PATH, {"--check", "bad.asm", "worse.asm"}, dir.path()).status, 0);

    // Standard input to standard output, with the layout's options.
    const std::string in = "  NOP ; c\n";
    // No file operand, so the text comes from standard input. The code ends at 2 + 3 = 5, and
    // three blanks bring the comment to 8.
    r = RunProgram(VESKFMT_PATH, {"--indent", "2", "--comment-column", "8"}, dir.path(), &in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "  NOP   ; c\n");
}

TEST(Veskfmt, MistakesEndWithStatusTwo) {
    ScratchDir dir;
    // Each row is an argument, its value or "" for none, and a piece of the expected message. A
    // negative number is refused with the same words as a text that is no number.
    const char* const lines[][3] = {
        {"--indent", "x", "--indent needs a number"},
        {"--nest", "-1", "--nest needs a number"},
        {"--bogus", "", "unknown option --bogus"},
        {"missing.asm", "", "cannot read missing.asm"},
    };
    for (const auto& l : lines) {
        std::vector<std::string> args = {l[0]};
        // An empty value is left out, since pushing it would hand the program an extra empty
        // argument.
        if (*l[1]) args.push_back(l[1]);
        RunResult r = RunProgram(VESKFMT_PATH, args, dir.path());
        // Status 2 keeps mistakes apart from status 1, with which --check reports unformatted
        // files.
        EXPECT_EQ(r.status, 2) << l[0];
        EXPECT_NE(r.err.find(l[2]), std::string::npos) << r.err;
    }
    EXPECT_EQ(RunProgram(VESKFMT_PATH, {"--check", "-i", "x.asm"}, dir.path()).status, 2);
}

}  // namespace
