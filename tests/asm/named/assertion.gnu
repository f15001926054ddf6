prog.asm:2:30: error: Assertion failed: WIDTH + 1 == 2 * WIDTH is 4 == 6
status 1
