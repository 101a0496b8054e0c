; DTV mode 17: characters of 8 x 8 bytes; the screen codes come from the start of counter A
; ($20000: the address's low byte), the character data from counter B's 16 KB block ($30000: the
; low byte XOR $5A), steps and modulos 0; palette register 2 set to $C3.
        .include "dtvvideo.inc"
colour = 0
fills:  .byte $08, $00, $0c, $5a, 0
regs:   .word $d020
        .byte $02
        .word $d202
        .byte $c3
        .word $d045
        .byte $02
        .word $d04b
        .byte $03
        .word $d016
        .byte $18
        .word $d011
        .byte $5b
        .word $d03c
        .byte $04
        .word 0
