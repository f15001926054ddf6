// The label and define table: one name space for labels and defines,
// recorded in pass 0, read in pass 1.
#pragma once

#include <string_view>

#include "core/location.h"

namespace vesk {

// Rule 21: records the label in pass 0; lists "%s:".
void HandleLabel(std::string_view name, int value);
// Rule 22: records the define in pass 0; lists "#DEFINE %s = %d". nameEnd
// is where the name ended.
void HandleDefines(std::string_view name, int value, const Loc& nameEnd);
// Rule 65: the value of a name (0 in pass 0; a warning if it is missing in pass 1).
int readlabel(std::string_view name);
// Rule 18: refuses a move backwards; lists "#SET ADDRESS = %d".
void HandleSetAddress(int newAddress, int currentAddress);

}  // namespace vesk
