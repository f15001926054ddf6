/*
 * Holds the current run's context pointer, null until a ContextScope sets it.
 */
#include "core/context.h"

constinit AsmContext* gContext = nullptr;
