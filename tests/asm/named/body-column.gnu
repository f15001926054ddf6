prog.asm:3:8: error: Immediate value out of range [0;255]
prog.asm:5:12: note: In expansion of SETV at prog.asm line 5
prog.asm:3:8: note: Immediate value (1000000) illegal in set operation
status 1
