; DTV mode 13: 8 bits per pixel from counter B at $40000 (step 8, modulo 0), a 320 x 200 linear
; picture whose byte is the address's low byte; border colour 2, palette register 2 set to $C3.
        .include "dtvvideo.inc"
colour = 0
fills:  .byte $10, $00, $11, $00, $12, $00, $13, $00, 0
regs:   .word $d020
        .byte $02
        .word $d202
        .byte $c3
        .word $d049
        .byte $00
        .word $d04a
        .byte $00
        .word $d04b
        .byte $04
        .word $d04c
        .byte $08
        .word $d016
        .byte $18
        .word $d011
        .byte $5b
        .word $d03c
        .byte $11
        .word 0
