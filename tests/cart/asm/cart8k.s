; start $8000
; A generic 8 KB cartridge: the Kernal finds the CBM80 mark and the cold start prints a line.
        .include "../../asm/loadaddr.inc"
        .include "cbm80_start.inc"
text:   .byte "CARTRIDGE 8K RUNS", 0
        .res $A000 - *, $EA
