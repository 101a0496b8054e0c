; start $1000
; Drives keyboard row 1 low through CIA1 port A and waits until port B shows a key in that row;
; then keeps what port B read in $0400 and stops in a jump to itself.
        .include "../../asm/loadaddr.inc"
        sei
        lda #$ff
        sta $dc02       ; port A lines are outputs (rows)
        lda #$00
        sta $dc03       ; port B lines are inputs (columns)
        lda #$fd        ; only row 1 low
        sta $dc00
scan:   lda $dc01
        cmp #$ff
        beq scan
        sta $0400
done:   jmp done
