#MACRO SETV dst, n
	NOP
	dst = n ; the value
#ENDMACRO
        SETV G0, 1000000
