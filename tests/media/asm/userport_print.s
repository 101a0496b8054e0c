; Prints "AB" and a carriage return on the user-port printer: each byte goes out on port B of CIA2 and
; PA2 is pulsed low and high again, the strobe the printer takes the byte on. Then "DONE" on the screen.
        .include "../../asm/basic_sys.inc"

chrout = $FFD2

        lda #$FF
        sta $DD03               ; port B all outputs
        ldx #0
next:   lda text,x
        beq done
        sta $DD01
        lda $DD00
        and #$FB                ; PA2 low
        sta $DD00
        ora #$04                ; PA2 high: the byte is printed
        sta $DD00
        inx
        bne next
done:   ldx #0
say:    lda message,x
        beq out
        jsr chrout
        inx
        bne say
out:    rts

text:    .byte "AB", 13, 0
message: .byte "DONE", 13, 0
