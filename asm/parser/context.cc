#include "parser/context.h"

AsmContext ctx;
