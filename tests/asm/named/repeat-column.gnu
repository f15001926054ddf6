prog.asm:2:19: error: Immediate value out of range [0;255]
prog.asm:1:7: note: In expansion of #REPEAT at prog.asm line 1
prog.asm:2:19: note: Immediate value (299) illegal in set operation
status 1
