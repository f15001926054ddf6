// The assembler context: all state of one assembler run, in one place.
//
// The driver owns Pass and the output streams; the scanner owns the input
// levels and the location fields; the statement layer owns Address, symline,
// tag and HuffmanBaseAdr; the label table owns labeltable and no. Each run
// has a context of its own, made fresh when it starts.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/labeltable.h"
#include "core/listener.h"
#include "core/outstream.h"
#include "core/report.h"
#include "core/scanstate.h"
#include "core/sources.h"

namespace vesk {

struct AsmContext {
    // ---- driver
    int Pass = 0;
    OutStream symout;  // the listing (discarding in pass 0)
    OutStream binout;  // the image (discarding in pass 0)

    // ---- scanner: input levels, locations, the value of the last token
    ScanState scan;

    // ---- statements and listing
    int Address = 0;          // word address of the next word
    std::string symline;      // the listing line under construction
    std::string tag;          // last label or define referenced in the statement
    std::string callComment;  // a macro call line's comment, read before its expansion
    // The directive or call line being listed holds a comment of its own: an
    // indented comment after it is listed on a line of its own.
    bool listedComment = false;
    int HuffmanBaseAdr = 0;  // address of the last #HUFFTABLE
    char reg1[10] = {}, reg2[10] = {}, reg3[10] = {}, regstring[10] = {};

    // ---- symbols
    LabelTable labeltable;

    // Where the action being run reports: right after the last token of its
    // rule. Set by the parser for every action (Parser::act).
    Loc actionLoc;

    // ---- what the caller plugged in (vesk::Options)
    vesk::SourceFiles* files = &vesk::DiskFiles();
    vesk::Listener* listener = nullptr;
    bool printReports = true;
    const std::function<bool()>* stop = nullptr;  // asked before every statement

    // ---- options of the run
    std::vector<std::string> includeDirs;  // -I, in order
    bool fatalWarnings = false;            // --fatal-warnings
    bool strict = false;                   // --strict: warn at the traps
    std::string optionsAt;                 // "FILE:LINE: " while a line of --options-file is read
    std::vector<int> setAddresses;         // with --strict: each #SET ADDRESS of pass 0
    std::size_t setAddressesSeen = 0;      // and how many pass 1 has met
    bool gnuFormat = false;                // --diagnostics-format gnu
    bool color = false;                    // colour in the gnu format
    bool colorByDefault = false;           // what --color=auto decides

    // ---- every source file opened while recordInputs is on (pass 0): the
    // name as opened and the file's identity, where it has one
    bool recordInputs = true;
    std::vector<std::string> inputNames;
    std::vector<std::pair<dev_t, ino_t>> inputIds;

    // ---- reports and the end of the run
    std::vector<std::string> details;  // detail lines printed since the last report
    // In the gnu format: the detail lines held back to follow their report
    // as notes, and the file a report names in place of its line's.
    std::vector<HeldDetail> heldDetails;
    std::string detailPlace;  // the place of the next detail line's note, if not the report's
    const std::string* reportFile = nullptr;
    bool closingOutputs = false;
    bool chainShown = false;  // the expansion levels of the coming report are printed
    // While a listener hears statements (pass 1): the words of the current
    // statement, as the encoders write them.
    std::vector<unsigned> words;
    bool tellStatements = false;  // pass 1 with a listener: statementExtent()
    bool collectWords = false;    // ... and statement() with the words
    bool tellReferences = false;  // a listener that hears reference()
    bool tellBlocks = false;      // ... block() and unclosed()
    bool referencePlaces = true;  // reference() with its place
    bool statementText = true;    // statementExtent() with the text
    unsigned wordHead = 0;        // the first bits of a word written in two pieces
    int wordHeadBits = 0;
};

// The context of the run in progress.
extern constinit AsmContext* gContext;
inline AsmContext& ctx() { return *gContext; }

// Makes a context the current one for as long as it lives.
class ContextScope {
public:
    explicit ContextScope(AsmContext& c) : prev_(gContext) { gContext = &c; }
    ~ContextScope() { gContext = prev_; }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    AsmContext* prev_;
};

}  // namespace vesk
