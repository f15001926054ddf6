	G0 = MEM(R1 + R2)
	G1 = MEM(R1 + 4)
	G0 = MEM(R3)
	G0 = MEM(data)
	MEM(R1 + R2) = G0
	MEM(R1 - 3) = G1
	MEM(R2) = G0
	MEM(data) = G1
data:	.WORD 42
	.WORD $1F + 3 * (2 ^ 4) - 100 / 7
	.WORD data ADD 1 SUB 2
