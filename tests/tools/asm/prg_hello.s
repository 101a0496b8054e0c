; A BASIC program "10 SYS 2061" with machine code behind it that prints a message through the
; Kernal and returns to BASIC.
        .include "../../asm/loadaddr.inc"
        .word basic_end         ; link to the next line
        .word 10                ; line number
        .byte $9E, "2061", 0    ; SYS 2061
basic_end:
        .word 0                 ; end of the program
        ldx #0
next:   lda message,x
        beq done
        jsr $ffd2
        inx
        bne next
done:   rts
message:
        .byte "LOADED OK", 13, 0
