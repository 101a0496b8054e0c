; start $E000
; A KERNAL of our own for the flash: it searches the flash file system for the name in its
; parameter block, keeps the three directory entries it gets, loads the found file's body to the
; address the block gives and keeps what the load handed back. Where the real KERNAL has its flash
; loader it has the same calls (the bytes the flash file-system traps look for) and stand-ins
; for the routines they call, which mark that they ran. Ends in a jump to itself at $E0F0.
        .include "../../asm/loadaddr.inc"
        .org $e000
namelen = $e100                 ; parameter block: name length, load target (3 bytes), name
target  = $e101
name    = $e104
entries = $c100                 ; three 32-byte entries
result  = $c160                 ; X, Y, $FB-$FD, $AE, $AF after the load
marks   = $c170                 ; $AA/$BB: the KERNAL's own routines ran

reset:  sei
        cld
        ldx #$ff
        txs
        ldx namelen
        stx $b7
copy:   cpx #0
        beq copied
        dex
        lda name,x
        sta $0200,x
        jmp copy
copied: lda #$00
        sta $bb
        lda #$02
        sta $bc
        lda #0
        sta $f8
        sta $f9
        lda #1                  ; a new search
        sta $fa
        ldy #0
        jsr seek
        lda #0                  ; the next entries of the same search
        sta $fa
        ldy #32
        jsr seek
        ldy #64
        jsr seek
        lda target
        sta $fb
        lda target+1
        sta $fc
        lda target+2
        sta $fd
        jsr $f7cf
        stx result
        sty result+1
        ldx #0
keep:   lda $fb,x
        sta result+2,x
        inx
        cpx #3
        bne keep
        lda $ae
        sta result+5
        lda $af
        sta result+6
        jmp done

; One directory entry from $0100 to entries + Y.
seek:   sty $02
        jsr $f77f
        ldy $02
        ldx #0
entry:  lda $0100,x
        sta entries,y
        iny
        inx
        cpx #32
        bne entry
        rts

irq:    rti

        .res $e0f0 - *, $ea
done:   jmp done                ; at a fixed address, for a breakpoint

        .res $f77f - *, $ea
        jsr own_seek            ; FlashSeekNext
        rts
        .res $f7cf - *, $ea
        jsr own_load            ; FlashLoadBody
        rts
        .res $f7e9 - *, $ea
own_load:
        lda #$bb
        sta marks+1
        rts
        .res $f879 - *, $ea
own_seek:
        lda #$aa
        sta marks
        rts

        .res $fffa - *, $ea
        .word irq, reset, irq
