/*
 * Defines the main context and starts every thread on it.
 */
#include "parser/context.h"

AsmContext gMainContext;
constinit thread_local AsmContext* tContext = &gMainContext;
