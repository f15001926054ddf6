prog.asm:2:17: warning: Could not find label 'frme'; did you mean 'frame'?
prog.asm:3:14: error: Could not find label 'frames'; did you mean 'frame'?
status 1
