; start $8000
; A cartridge that reads its own banks back: the cold start copies a checker and the test's table of
; register accesses ($9000 of bank 0) to RAM, the checker makes each access and compares one byte with
; what the table expects, then shows "BANKS OK" or "BANK FAIL AT nn" (nn the failing entry, hex) and
; saves the screen line as "PASS" or "FAIL" on device 8.
;
; Table entry (7 bytes): kind (0 end, 1 store, 2 load, 3 no access), address, value, probe address,
; expected byte at the probe address.
SETLFS = $FFBA
SETNAM = $FFBD
SAVE   = $FFD8
TABLE  = $9000
COPY   = $C400
ptr    = $FB
count  = $FD
line   = $02                    ; the save's start address

        .include "../../asm/loadaddr.inc"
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
        ldx #0
copy:   lda checker,x
        sta $C000,x
        lda checker+$100,x
        sta $C100,x
        lda TABLE,x
        sta COPY,x
        lda TABLE+$100,x
        sta COPY+$100,x
        lda TABLE+$200,x
        sta COPY+$200,x
        lda TABLE+$300,x
        sta COPY+$300,x
        inx
        bne copy
        jmp $C000

; Runs from RAM, so that no bank switch pulls the code away.
checker:
        .org $C000
        lda #<COPY
        sta ptr
        lda #>COPY
        sta ptr+1
        lda #0
        sta count
next:   ldy #0
        lda (ptr),y
        beq pass
        tax
        iny
        lda (ptr),y
        sta store+1
        sta load+1
        iny
        lda (ptr),y
        sta store+2
        sta load+2
        iny
        lda (ptr),y
        cpx #1
        bne not_store
store:  sta $FFFF
        jmp probe_at
not_store:
        cpx #2
        bne probe_at
load:   lda $FFFF
probe_at:
        ldy #4
        lda (ptr),y
        sta probe+1
        iny
        lda (ptr),y
        sta probe+2
        iny
probe:  lda $FFFF
        cmp (ptr),y
        bne fail
        clc
        lda ptr
        adc #7
        sta ptr
        bcc :+
        inc ptr+1
:       inc count
        jmp next

pass:   ldx #0
:       lda ok_text,x
        beq :+
        sta $0400,x
        inx
        bne :-
:       lda #<pass_name
        ldy #>pass_name
        jmp save_line

fail:   ldx #0
:       lda fail_text,x
        beq :+
        sta $0400,x
        inx
        bne :-
:       lda count
        lsr
        lsr
        lsr
        lsr
        jsr digit
        lda count
        and #$0F
        jsr digit
        lda #<fail_name
        ldy #>fail_name

; Saves the screen's first line under the four-letter name at A/Y (absent device: nothing happens).
save_line:
        tax
        lda #4
        jsr SETNAM
        lda #1
        ldx #8
        ldy #0
        jsr SETLFS
        lda #$00
        sta line
        lda #$04
        sta line+1
        lda #line
        ldx #$28
        ldy #$04
        jsr SAVE
hang:   jmp hang

digit:  cmp #10
        bcc :+
        sbc #9                  ; screen code 1 is A
        sta $0400,x
        inx
        rts
:       ora #$30
        sta $0400,x
        inx
        rts

ok_text:   .byte 2, 1, 14, 11, 19, 32, 15, 11, 0                    ; BANKS OK
fail_text: .byte 2, 1, 14, 11, 32, 6, 1, 9, 12, 32, 1, 20, 32, 0    ; BANK FAIL AT
pass_name: .byte "PASS"
fail_name: .byte "FAIL"
