#MACRO WAITBIT
.wait:  JUMPNZ .wait
#ENDMACRO
frame:
.sym:   NOP
        WAITBIT
other:
        JUMPNZ .sym
        JUMP .wait
