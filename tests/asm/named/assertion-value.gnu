prog.asm:2:17: error: Assertion failed: WIDTH - 3 is 0
status 1
