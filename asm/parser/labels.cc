/*
 * Enters labels and defines into one table in pass 0 and reads their values back in pass 1, so a
 * name may be used before its definition. HandleLabel and HandleDefines both go through Define,
 * which picks recording or marking by the pass. As readlabel answers 0 throughout pass 0, an
 * expression can differ between the passes; strict runs make HandleDefines and HandleSetAddress
 * warn when it does.
 */
#include "parser/labels.h"

#include <string>

#include "core/context.h"
#include "core/nearest.h"
#include "core/report.h"
#include "parser/listing.h"
#include "stage/stage.h"

namespace vesk {

namespace {

void Record(std::string_view name, int value) {
    LabelTable& t = ctx().labeltable;
    // Both lookups come before add, so a refused duplicate never reaches the table.
    if (t.find(name) >= 0) yyerror("Duplicant labels");
    if (StageIsMacro(name)) yyerror("Name already in use by a macro");
    t.add(name, value);
    t.entries.back().seen = 0;
    // The entry is written before the check: the 1024th symbol is refused.
    if (t.no >= t.limit) yyerror("Sorry too many lables !!");
}

// Pass 0 records a name; pass 1 notes that its definition has been read.
void Define(std::string_view name, int value) {
    if (ctx().Pass == 0)
        Record(name, value);
    else
        StageMarkRead(name);
}

}  // namespace

void HandleLabel(std::string_view name, int value) {
    const std::string_view full = StageLabelName(name);
    Define(full, value);
    if (vesk::Listener* l = ctx().listener) {
        Loc at = ctx().actionLoc;
        at.tokPos -= 1;  // the name ends before its colon
        const vesk::Place place = PlaceOf(at);
        // A name with a leading dot, or a label inside an expansion, opens no scope; its symbol is
        // still told.
        if (!name.empty() && name[0] != '.' && !StageInExpansion())
            l->scope(ctx().Pass, full, place);
        l->symbol(ctx().Pass, full, false, value, place);
    }
    if (Listing()) {
        ctx().symline.assign(name);
        ctx().symline += ':';
    }
}

void HandleDefines(std::string_view name, int value, const Loc& nameEnd) {
    Define(name, value);
    if (ctx().Pass == 1 && ctx().strict) {
        // Pass 0 recorded the value, with every name read as 0.
        const LabelTable& t = ctx().labeltable;
        // With B = 5, "#DEFINE A = B + 1" records 1 in pass 0 and gives 6 here. Pass 1 does not
        // record again, so the warning shows both.
        const int i = t.find(name);
        const int recorded = i < 0 ? value : t.entries[static_cast<std::size_t>(i)].value;
        if (recorded != value) {
            std::string w(name);
            w += " records " + std::to_string(recorded) +
                 " (names read 0 in the first pass); its expression gives " + std::to_string(value);
            yywarning(w.c_str());
        }
    }
    if (vesk::Listener* l = ctx().listener)
        l->symbol(ctx().Pass, name, true, value, PlaceOf(nameEnd));
    if (Listing()) {
        ctx().symline = "#DEFINE ";
        ctx().symline += name;
        ctx().symline += " = ";
        AppendDec(ctx().symline, value);
    }
}

int readlabel(std::string_view name) {
    const std::string_view written = name;
    // The name must not be empty, as its first character is read unchecked.
    if (name[0] == '.') name = StageLocalRef(name);
    if (ctx().tellReferences)
        ctx().listener->reference(ctx().Pass, name,
                                  ctx().referencePlaces ? PlaceOf(ctx().actionLoc) : vesk::Place{});
    // Even a name already recorded reads 0 here, and its reads count stays unchanged.
    if (ctx().Pass == 0) return 0;
    if (ctx().Pass != 1) {
        Message("Can not determine pass level \n");
        AsmExit(1);
    }
    int i = ctx().labeltable.find(name);
    if (i < 0) {
        if (NamedWanted())
            yywarning_at(ctx().actionLoc, "Could not find label", NotFoundNamed(written, name));
        else
            yywarning("Could not find label");
        return 0;
    }
    LabelEntry& e = ctx().labeltable.entries[static_cast<std::size_t>(i)];
    ++e.reads;
    return e.value;
}

void HandleSetAddress(int newAddress, int currentAddress) {
    AsmContext& c = ctx();
    if (c.strict && c.Pass == 0) c.setAddresses.push_back(newAddress);
    // Statements are paired by order: the third "#SET ADDRESS" of pass 1 is held against the third
    // of pass 0. The index must advance on equal addresses too, or later pairs would slip.
    if (c.strict && c.Pass == 1 && c.setAddressesSeen < c.setAddresses.size()) {
        const int first = c.setAddresses[c.setAddressesSeen++];
        if (first != newAddress) {
            const std::string w = "#SET ADDRESS moves to " + std::to_string(newAddress) +
                                  " in the second pass, to " + std::to_string(first) +
                                  " in the first (names read 0 in the first pass)";
            yywarning(w.c_str());
        }
    }
    // Staying put is allowed: 16 to 16 passes, 16 to 15 is refused. The address itself is not
    // changed here.
    if (currentAddress > newAddress) {
        ReportDetail("Current address is %d\n", currentAddress);
        yyerror("Sorry, the assembler does not support a '#set address' in negative direction");
    }
    if (Listing()) {
        ctx().symline = "#SET ADDRESS = ";
        AppendDec(ctx().symline, newAddress);
    }
}

}  // namespace vesk
