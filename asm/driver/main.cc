// veskasm: assembles prog.asm (and the files it includes) in two passes into
// the listing out.sym and the image out.bin.

#include "driver/assembler.h"

int main(int argc, char** argv) { return vesk::Assemble(argc, argv); }
