	G0 = $1f
	JUMP nowhere
	G0 = R1 + 64
	.WORD 1 / 0
#SET ADDRESS = 0
	G0 = ((((1))))
