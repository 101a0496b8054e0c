; start $E000
; The bank check at $E000-$FFFF for the boards whose code starts from the reset vector there (an
; Ultimax window or a board's own Kernal): it sets up the video chip and the screen itself, then runs
; the checker on the test's table at $F000. The verdict is only shown.
SAVE_VERDICT = 0
        .include "../../asm/loadaddr.inc"
        .include "bankcheck.inc"
        .org $E000

reset:  sei
        cld
        ldx #$FF
        txs
        lda #$1B
        sta $D011
        lda #$08
        sta $D016
        lda #$14                ; screen at $0400
        sta $D018
        lda #$03                ; video bank 0
        sta $DD02
        sta $DD00
        lda #32
        ldx #0
:       sta $0400,x
        sta $0500,x
        sta $0600,x
        sta $0700,x
        inx
        bne :-
        start_checker $F000
ignore: rti
        .include "bankcheck_body.inc"
        ; Up to the vectors: the checker's bytes end at checker + its length.
        .res $FFFA - (checker + (checker_end - $C000)), $EA
        .word ignore, reset, ignore
