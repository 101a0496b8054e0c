; DTV mode 13 with overscan and border-off: 48 columns of 8 bits per pixel from counter B at $40000 (five banks)
; (step 8, reloaded at line 10), the border pattern $40, $10, $20, $30 at $07FC-$07FF of the matrix.
        .include "dtvvideo.inc"
colour = 0
fills:  .byte $10, $00, $11, $00, $12, $00, $13, $00, $14, $00, 0
regs:   .word $07fc
        .byte $10
        .word $07fd
        .byte $20
        .word $07fe
        .byte $30
        .word $07ff
        .byte $40
        .word $d04b
        .byte $04
        .word $d04c
        .byte $08
        .word $d016
        .byte $18
        .word $d011
        .byte $5b
        .word $d03c
        .byte $1b
        .word 0
