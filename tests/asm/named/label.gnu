prog.asm:2:17: warning: Could not find label 'frme'; did you mean 'frame'?
prog.asm:3:14: warning: Could not find label 'frames'; did you mean 'frame'?
prog.asm:3:18: error: Assertion failed: frames > 0 is 0 > 0
status 1
