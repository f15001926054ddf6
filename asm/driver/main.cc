// veskasm: assembles prog.asm (and the files it includes) in two passes into
// the listing out.sym and the image out.bin.

#include "driver/assembler.h"
#include "util/process.h"

int main(int argc, char** argv) {
    // Before any file is opened: closed standard descriptors cannot become
    // outputs, and a write that cannot be done fails instead of killing us.
    vesk::util::HardenProcess();
    vesk::Options options;
    options.colorByDefault = vesk::util::ColorByDefault(2);
    return vesk::Assemble(argc, argv, options);
}
