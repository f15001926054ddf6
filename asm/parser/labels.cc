#include "parser/labels.h"

#include "core/context.h"
#include "core/report.h"
#include "parser/listing.h"
#include "stage/stage.h"

namespace {

void Record(std::string_view name, int value) {
    LabelTable& t = ctx().labeltable;
    if (t.find(name) >= 0 || StageIsMacro(name)) yyerror("Duplicant labels");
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
        l->symbol(ctx().Pass, full, false, value, PlaceOf(at));
    }
    if (Listing()) {
        ctx().symline.assign(name);
        ctx().symline += ':';
    }
}

void HandleDefines(std::string_view name, int value, const Loc& nameEnd) {
    Define(name, value);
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
    if (name[0] == '.') name = StageLocalRef(name);
    if (vesk::Listener* l = ctx().listener)
        l->reference(ctx().Pass, name, PlaceOf(ctx().actionLoc));
    if (ctx().Pass == 0) return 0;
    if (ctx().Pass != 1) {
        Message("Can not determine pass level \n");
        AsmExit(1);
    }
    int i = ctx().labeltable.find(name);
    if (i < 0) {
        yywarning("Could not find label");
        return 0;
    }
    return ctx().labeltable.entries[static_cast<std::size_t>(i)].value;
}

void HandleSetAddress(int newAddress, int currentAddress) {
    if (currentAddress > newAddress) {
        ReportDetail("Current address is %d\n", currentAddress);
        yyerror("Sorry, the assembler does not support a '#set address' in negative direction");
    }
    if (Listing()) {
        ctx().symline = "#SET ADDRESS = ";
        AppendDec(ctx().symline, newAddress);
    }
}
