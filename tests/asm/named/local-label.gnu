prog.asm:8:19: warning: Could not find label '.sym'; did you mean 'frame.sym'?
prog.asm:9:18: warning: Could not find label '.wait'
status 0
