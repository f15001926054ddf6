#MACRO GETBITS dst, n
        dst = n
#ENDMACRO
        GETBITS G0
