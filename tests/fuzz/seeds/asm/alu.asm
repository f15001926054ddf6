; register and ALU instructions
#DEFINE K = 5
start:
	G0 = R1 + 5
	G1 = G0 - K
	R2 = R3 AND R4
	R5 = R6 OR G1
	G0 = G1 XOR R7
	G0 = R0 << 3
	G1 = R1 >> 2
	R1 = R2
	SP = G0
	G0 = PC
	BS = SR
	FIFO = R1
	R3 = 200
	R0++
	G1--
	R8++
	NOP ; a comment
		; the comment of NOP
