#include "parser/labels.h"

#include <cstdio>
#include <cstdlib>

#include "driver/diagnostics.h"
#include "parser/context.h"
#include "parser/listing.h"

int LabelTable::find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
}

void LabelTable::add(std::string_view name, int value) {
    entries.push_back(LabelEntry{std::string(name), value});
    // Names are unique (a second one is refused first), so the index keeps
    // the first entry of each name.
    index_.emplace(std::string(name), no);
    ++no;
}

void LabelTable::clear() {
    entries.clear();
    index_.clear();
}

void init() { ctx.labeltable.clear(); }

namespace {

void Record(std::string_view name, int value) {
    LabelTable& t = ctx.labeltable;
    if (t.find(name) >= 0) yyerror("Duplicant labels");
    t.add(name, value);
    // The entry is written before the check: the 1024th symbol is refused.
    if (t.no >= LabelTable::kEntries) yyerror("Sorry too many lables !!");
}

}  // namespace

void HandleLabel(std::string_view name, int value) {
    if (ctx.Pass == 0) Record(name, value);
    if (Listing()) {
        ctx.symline.assign(name);
        ctx.symline += ':';
    }
}

void HandleDefines(std::string_view name, int value) {
    if (ctx.Pass == 0) Record(name, value);
    if (Listing()) {
        ctx.symline = "#DEFINE ";
        ctx.symline += name;
        ctx.symline += " = ";
        AppendDec(ctx.symline, value);
    }
}

int readlabel(std::string_view name) {
    if (ctx.Pass == 0) return 0;
    if (ctx.Pass != 1) {
        std::fputs("Can not determine pass level \n", stderr);
        AsmExit(1);
    }
    int i = ctx.labeltable.find(name);
    if (i < 0) {
        yywarning("Could not find label");
        return 0;
    }
    return ctx.labeltable.entries[static_cast<std::size_t>(i)].value;
}

void HandleSetAddress(int newAddress, int currentAddress) {
    if (currentAddress > newAddress) {
        std::fprintf(stderr, "Current address is %d\n", currentAddress);
        yyerror("Sorry, the assembler does not support a '#set address' in negative direction");
    }
    if (Listing()) {
        ctx.symline = "#SET ADDRESS = ";
        AppendDec(ctx.symline, newAddress);
    }
}
