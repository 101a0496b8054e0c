; DTV mode 8: character text with $D03C bit 2 (8-bit colour): screen codes 0-255 repeated from
; $0400, the ROM character set, colour bytes $3B and background $26 both taken whole.
screen_codes = 1
        .include "dtvvideo.inc"
colour = $3b
fills:  .byte 0
regs:   .word $d020
        .byte $02
        .word $d021
        .byte $26
        .word $d03c
        .byte $04
        .word 0
