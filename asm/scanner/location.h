// Where a token ended: what every report shows.
#pragma once

#include <string>

struct Loc {
    const std::string* file = nullptr;  // printed after "In file: "
    const std::string* line = nullptr;  // the line copy (LineBuf) the report shows
    int lineNo = 0;                     // LineNo: newlines consumed in this file
    int tokPos = 0;                     // TokPos: column reached, a tab counting five
};
