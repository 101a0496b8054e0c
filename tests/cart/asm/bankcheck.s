; start $8000
; A cartridge at $8000 that reads its own banks back: the Kernal starts it through the CBM80 mark, the
; cold start sets the machine up as the Kernal's reset would and runs the checker on the test's table at
; $9000 of bank 0; the verdict is also saved on device 8.
SAVE_VERDICT = 1
        .include "../../asm/loadaddr.inc"
        .include "bankcheck.inc"
        .org $8000

        .word cold, cold
        .byte $C3, $C2, $CD, $38, $30
cold:   sei
        ldx #$FF
        txs
        jsr $FDA3               ; I/O
        jsr $FD50               ; RAM test and pointers
        jsr $FD15               ; vectors
        jsr $FF5B               ; screen editor
        sei
        start_checker $9000
        .include "bankcheck_body.inc"
