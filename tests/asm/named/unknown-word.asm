#MACRO GETBITS dst, n
        dst = n
#ENDMACRO
#MACRO SETBITS dst, n
        dst = n
#ENDMACRO
        GETBTIS G0, 3
