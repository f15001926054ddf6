frame:  NOP
        JUMP frme
#ASSERT frames > 0
