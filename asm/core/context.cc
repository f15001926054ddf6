#include "core/context.h"

namespace vesk {

constinit AsmContext* gContext = nullptr;

}  // namespace vesk
