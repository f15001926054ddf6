; bits.asm (vesk assembly): bit-stream helpers for the decoder
;
; Included by examples/decoder.asm, which lays out the memory; the file
; also assembles on its own:   veskasm examples/bits
;
;   header   R7 = number of symbols in the next block
;   getbits  G0 = the next R6 bits of the stream (R6 from 0 to 15)
;   irq      FIFO interrupt: counts the interrupts in "ticks"

#DEFINE HDRBITS = 4                 ; width of the block header

header:
	G0 = READFIFO ( HDRBITS )       ; look at the header ...
	SHIFTFIFO ( HDRBITS )           ; ... then drop it
	R7 = G0
	R7++                            ; the header holds count - 1
	RTN

getbits:
	G0 = READFIFO ( R6 )
	SHIFTFIFO ( R6 )
	RTN

irq:
	PUSH ( SR )                     ; keep the interrupted flags
	MEM(SP - 1) = G1                ; and G1, below the stack
	G1 = MEM(ticks)                 ; one more interrupt
	G1 = G1 + 1
	MEM(ticks) = G1
	G1 = MEM(SP - 1)
	SR = POP()
	RTI

ticks:	.WORD 0                     ; interrupts taken so far
