; start $8000
; A generic 16 KB cartridge: the start code sits in ROML, the text it prints in ROMH at $A000, so the
; line shows only when both halves are mapped.
        .include "../../asm/loadaddr.inc"
        .include "cbm80_start.inc"
        .res $A000 - *, $EA
text:   .byte "CARTRIDGE 16K RUNS", 0
        .res $C000 - *, $EA
