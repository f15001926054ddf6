#include "parser/labels.h"

#include "core/context.h"
#include "core/report.h"
#include "parser/listing.h"

namespace {

void Record(std::string_view name, int value) {
    LabelTable& t = ctx().labeltable;
    if (t.find(name) >= 0) yyerror("Duplicant labels");
    t.add(name, value);
    // The entry is written before the check: the 1024th symbol is refused.
    if (t.no >= LabelTable::kEntries) yyerror("Sorry too many lables !!");
}

}  // namespace

void HandleLabel(std::string_view name, int value) {
    if (ctx().Pass == 0) Record(name, value);
    if (vesk::Listener* l = ctx().listener) {
        Loc at = ctx().actionLoc;
        at.tokPos -= 1;  // the name ends before its colon
        l->symbol(ctx().Pass, name, false, value, PlaceOf(at));
    }
    if (Listing()) {
        ctx().symline.assign(name);
        ctx().symline += ':';
    }
}

void HandleDefines(std::string_view name, int value, const Loc& nameEnd) {
    if (ctx().Pass == 0) Record(name, value);
    if (vesk::Listener* l = ctx().listener) l->symbol(ctx().Pass, name, true, value, PlaceOf(nameEnd));
    if (Listing()) {
        ctx().symline = "#DEFINE ";
        ctx().symline += name;
        ctx().symline += " = ";
        AppendDec(ctx().symline, value);
    }
}

int readlabel(std::string_view name) {
    if (vesk::Listener* l = ctx().listener)
        l->reference(ctx().Pass, name,
                     ctx().referencePlaces ? PlaceOf(ctx().actionLoc) : vesk::Place{});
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
