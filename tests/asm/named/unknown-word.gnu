prog.asm:7:9: error: unknown instruction or macro 'GETBTIS'; did you mean 'GETBITS' or 'SETBITS'?
status 1
