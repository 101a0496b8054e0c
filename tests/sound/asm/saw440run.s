; The 440 Hz sawtooth behind a BASIC line "10 SYS 2061", so that autostart's RUN starts it.
.include "../../asm/loadaddr.inc"
        .word basic_end         ; link to the next line
        .word 10                ; line number
        .byte $9E, "2061", 0    ; SYS 2061
basic_end:
        .word 0                 ; end of the program
.include "saw440.inc"
