; Two NOPs, then a JAM opcode at $0803.
        .include "../../asm/loadaddr.inc"
        nop
        nop
        .byte $02
