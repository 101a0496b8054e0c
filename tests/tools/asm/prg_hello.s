; A BASIC program "10 SYS 2061" with machine code behind it that prints a message through the
; Kernal and returns to BASIC.
        .include "../../asm/basic_sys.inc"
        ldx #0
next:   lda message,x
        beq done
        jsr $ffd2
        inx
        bne next
done:   rts
message:
        .byte "LOADED OK", 13, 0
