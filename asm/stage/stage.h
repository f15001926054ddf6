// The directive stage, between the scanner and the parser: conditional
// assembly, local label scopes, macros, repetition and assertions.
//
// The scanner delivers each directive line as one DIRECTIVE token and each
// macro call as one MACROCALL token; the parser runs their actions here
// like any other statement's, so each acts after everything above it has
// acted. The stage reads skipped text and bodies as whole lines (never cut
// into tokens) and feeds expansions to the scanner as inputs of their own.
#pragma once

#include <string>
#include <string_view>

// Before a pass reads its first line: no macros, no expansions, and the
// -D names count as read.
void StageBeginPass();
// At the end of a pass's input: the checks of what it never expanded.
void StageEndPass();

// A directive line (its kind, a DirectiveKind, and the whole line). Runs
// with ctx().actionLoc right after the directive word.
void ActDirective(int kind, std::string_view line);

// A macro call: the line from the macro's name on (ctx().actionLoc is right
// after the name).
void ActMacroCall(std::string_view text);

// The full name of a label defined in the current input: a local name
// under its scope; a global name is returned as it is and becomes the
// scope of the local labels after it.
std::string_view StageLabelName(std::string_view written);

// The full name a local name (".loop") reads in the current input: in pass
// 1 the innermost scope that defines it, outward through the call sites.
std::string_view StageLocalRef(std::string_view written);

// Whether a macro of this name is defined in this pass.
bool StageIsMacro(std::string_view name);
// "unknown instruction or macro 'NAME'" with the macros defined so far
// nearest to it in spelling.
std::string StageUnknownWord(std::string_view word);

// Whether the current input is an expansion (no #INCLUDE there).
bool StageInExpansion();

// A statement is done: expansions that ended before it may be reused.
void StageStatementDone();

// Marks a definition as read in this pass, for the early conditions
// (every label, define and -D).
void StageMarkRead(std::string_view fullName);
