; decoder.asm (vesk assembly): decode blocks of Huffman-coded symbols from the bit FIFO
;
; Stream format: each block is a 4-bit header (number of symbols - 1),
; the coded symbols and a 3-bit trailer that is 0 after the last block.
; The code is the table "codes" at the end of this file; the symbol
; ESCAPE is followed by an 8-bit literal.  Decoded values go to a
; 64-word ring at OUTBUF, a count of every symbol to the histogram at
; HIST, and the XOR of all values to the word after the histogram.
;
; Assemble from the repository root, since the #INCLUDE below names
; examples/bits relative to the working directory:
;
;     veskasm examples/decoder
;
; Memory: code and tables $00-$78, OUTBUF $80-$BF, HIST $C0-$D0,
; stack below $F0.

#DEFINE OUTBUF = $80                ; output ring, 64 words
#DEFINE HIST = $C0                  ; one counter per symbol
#DEFINE CHECK = 16                  ; the checksum, after the counters
#DEFINE ESCAPE = 15                 ; symbol that announces a literal
#DEFINE LITBITS = 8                 ; width of a literal
#DEFINE TRAILER = 3                 ; width of the block trailer

; Entry points: the processor starts at 0, the FIFO interrupt at 1.
	JUMP reset
	JUMP irq

reset:
	RESETFIFO                       ; start on a clean stream
	SP = $F0                        ; the stack grows down from $F0
	SR = 0
	R4 = OUTBUF                     ; output pointer ...
	MASK ( R4++, 64 )               ; ... wraps inside its 64-word ring
	R5 = HIST
	R0 = codes                      ; base of the Huffman table
	G0 = 0
	MEM(blocks) = G0
	MEM(R5 + CHECK) = G0
	    ; (the histogram is cleared by the host)

block:	LCALL header                ; R7 = symbols in this block
	G1 = MEM(blocks)
	G1 = G1 + 1
	MEM(blocks) = G1
next:	CALL decode                 ; G0 = next symbol
	R2 = MEM(R5 + G0)               ; count it
	R2++
	MEM(R5 + G0) = R2
	G1 = G0 - ESCAPE
	JUMPNZ store                    ; an ordinary symbol
	G0 = POPFIFO ( LITBITS )        ; escape: the literal follows ...
	R3 = 1
	R3 = R3 << LITBITS              ; ... marked with bit 8
	G0 = G0 OR R3
store:
	MEM(R4) = G0
	R4++
	G1 = MEM(R5 + CHECK)
	G1 = G1 XOR G0                  ; running checksum of the output
	MEM(R5 + CHECK) = G1
	R7--
	JUMPNZ next                     ; more symbols in this block

	R6 = TRAILER
	CALL getbits
	G0 = G0 - 0                     ; a trailer of 0 ends the stream
	JUMPNZ block
	G1 = MEM(R5 + CHECK)
	G1 = G1 - 1                     ; a checksum of 0 means a bad stream
	JUMPLZ fail
	R6 = entries + 1                ; next stream: entry 1, block
	R1 = MEM(R6)
	PC = R1

fail:	R1 = FIFO                   ; keep the FIFO word for the host
park:	NOP
	JUMP park

; The block count, in reach of PC-relative loads and stores, and the
; entry table, read with R1 = MEM(R6) above.
blocks:	.WORD 0
	.WORD $FFFF                     ; guard word
entries:
	.WORD reset
	.WORD block
	.WORD fail

; decode: G0 = the next symbol of the stream.
; The walk starts at the root of the table; a JUMPNODE (n, t) takes n
; more bits and continues at node t plus their value, an ENDNODE
; (1, s, l) ends it with symbol s (l is the length of its code).
decode:                             ; R1 = node index, R2 = node word
	PUSH ( R1 )
	PUSH ( R2 )
	PUSH ( R3 )
	PUSH ( BS )
	R1 = 0                          ; start at the root
walk:
	R2 = MEM(R0 + R1)               ; fetch the node
	G0 = R2 >> 15                   ; bit 15 tells the two kinds apart
	JUMPNZ branch
	R3 = R2 >> 4                    ; end node: the symbol is in bits 7-4
	R1 = $F
	G0 = R3 AND R1
	BS = POP()
	R3 = POP()
	R2 = POP()
	R1 = POP()
	RTN                             ; G0 = the symbol
	; (R1 to R3 and BS are as they were)
branch:
	R1 = 13
	BS = R2 >> R1                   ; bits 15-13: 1 and the bit count - 1
	R3 = 3
	BS = BS AND R3
	G1 = BS + 1
	G0 = POPFIFO ( G1 )             ; take the bits from the stream
	R3 = 1
	R3 = R3 << R1                   ; $2000 ...
	R1 = 1
	R3 = R3 - R1                    ; ... - 1: the 13 bits of the target
	R3 = R2 AND R3
	R1 = R3 + G0                    ; the next node
	JUMP walk

#INCLUDE examples/bits

; The Huffman table sits at a fixed address, so that the host can
; patch it in place.
#SET ADDRESS = $70
codes:
#HUFFTABLE
	JUMPNODE (1, n0)                ; root: one bit
n0:	ENDNODE (1, 0, 1)               ; 0     -> 0
	JUMPNODE (1, n10)               ; 1     -> one more bit
n10:	ENDNODE (1, 1, 2)               ; 10    -> 1
	JUMPNODE (2, n11_prefix)        ; 11    -> two more bits
n11_prefix:
	ENDNODE (1, 2, 4)               ; 1100  -> 2
	ENDNODE (1, 3, 4)               ; 1101  -> 3
	ENDNODE (1, 4, 4)               ; 1110  -> 4
	ENDNODE (1, ESCAPE, 4)          ; 1111  -> escape: a literal follows
