; DTV border-off on a blank screen: display disabled ($D011 bit 4 clear), border colour 2,
; background 6, $D03C bit 1 set.
        .include "dtvvideo.inc"
colour = 0
fills:  .byte 0
regs:   .word $d020
        .byte $02
        .word $d021
        .byte $06
        .word $d011
        .byte $0b
        .word $d03c
        .byte $02
        .word 0
