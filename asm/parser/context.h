// The assembler context: all state of one assembler run, in one place.
//
// The driver owns Pass and the output streams; the scanner owns the input
// levels and the location fields; the statement layer owns Address, symline,
// tag and HuffmanBaseAdr; the label table owns labeltable and no.
#pragma once

#include <string>

#include "driver/outstream.h"
#include "parser/labels.h"
#include "scanner/state.h"

struct AsmContext {
    // ---- driver
    int Pass = 0;
    OutStream symout;  // the listing (discarding in pass 0)
    OutStream binout;  // the image (discarding in pass 0)

    // ---- scanner: input levels, locations, the value of the last token
    ScanState scan;

    // ---- statements and listing
    int Address = 0;         // word address of the next word
    std::string symline;     // the listing line under construction
    std::string tag;         // last label or define referenced in the statement
    int HuffmanBaseAdr = 0;  // address of the last #HUFFTABLE
    char reg1[10] = {}, reg2[10] = {}, reg3[10] = {}, regstring[10] = {};

    // ---- symbols
    LabelTable labeltable;

    // Where the action being run reports: right after the last token of its
    // rule. Set by the parser before every action.
    Loc actionLoc;
};

extern AsmContext ctx;
