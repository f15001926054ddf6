prog.asm:4:15: error: Wrong number of arguments: GETBITS takes 2 (dst, n), 1 given
status 1
