; DTV mode 15: two 2-bit planes and the colour byte as the high nibble; plane A holds the address's low
; byte, plane B the low byte XOR $5A, every colour byte $3B; background 6, $D022 7, palette
; register 7 set to $C3.
        .include "dtvvideo.inc"
colour = $3b
fills:  .byte $08, $00, $0c, $5a, 0
regs:   .word $d020
        .byte $02
        .word $d021
        .byte $06
        .word $d022
        .byte $07
        .word $d207
        .byte $c3
        .word $d045
        .byte $02
        .word $d046
        .byte $01
        .word $d04b
        .byte $03
        .word $d04c
        .byte $01
        .word $d016
        .byte $18
        .word $d011
        .byte $7b
        .word $d03c
        .byte $04
        .word 0
