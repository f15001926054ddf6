main:
	CALL subr
	LCALL far
	JUMP main
	JUMPLZ main
	JUMPNZ done
	PUSH(R1)
	G0 = POP()
subr:	RTN
	RTI
#set   address = 40
far:	RTN
done:	JUMP done          ; a comment that pushes the line past fifty characters
