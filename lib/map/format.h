// The words of the source map's format that its writer (writer.h) and its
// reader (sourcemap.h) share: the header, the record kinds, the letters of
// the statement kinds and the escapes of a text field.
#pragma once

#include <string_view>

namespace vesk::map {

// The first field of the first line, followed by the major version.
inline constexpr std::string_view kMagic = "vesk-map";

// The major version the writer writes and the reader reads, and the earlier
// ones, which the reader also reads.
constexpr int kVersion = 3;
constexpr int kPreviousVersion = 2;
constexpr int kFirstVersion = 1;

// The first field of each kind of record.
inline constexpr std::string_view kFileRecord = "file";
inline constexpr std::string_view kSymbolRecord = "symbol";
inline constexpr std::string_view kStmtRecord = "stmt";  // versions 1 and 2
inline constexpr std::string_view kTableRecord = "table";
inline constexpr std::string_view kDirRecord = "dir";
inline constexpr std::string_view kSkipRecord = "skip";
inline constexpr std::string_view kMacroRecord = "macro";
inline constexpr std::string_view kAtRecord = "at";
inline constexpr std::string_view kInRecord = "in";
inline constexpr std::string_view kExpandRecord = "expand";

// The name of an expand record's call that is a repetition, not a macro's
// call (the directive's own name, as the assembler gives it).
inline constexpr std::string_view kRepeatCall = "#REPEAT";

// A symbol record's kind field.
inline constexpr std::string_view kLabelKind = "label";
inline constexpr std::string_view kDefineKind = "define";

// The letter of each statement kind (code, data, node, fill), in the order
// of Statement::Kind after Unknown.
inline constexpr char kKindLetters[] = {'c', 'd', 'n', 'f'};

// A text field escapes these bytes, and nothing else, as a backslash and
// the letter beside them.
struct Escape {
    char byte;
    char letter;
};
inline constexpr Escape kEscapes[] = {{'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};

}  // namespace vesk::map
