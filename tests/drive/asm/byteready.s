; Byte-ready on the drive processor's overflow input: drive code sent with M-W and started with M-E reads the
; first ten GCR bytes of a sector header on track 18 nine times, each time waiting for every byte with BVC and
; clearing V between two waits with another instruction that writes V (CLV, ADC, SBC, BIT, PLP, RTI and the
; undocumented ARR, RRA and ISC). The computer reads the nine headers back with M-R and prints them in hex, one
; line each ("M0 52..."), then "BYTEREADY DONE". An instruction that wrote V but left the byte-ready edge pending
; lets the next BVC fall through at once, and the header holds one byte twice.
        .setcpu "6502X"
        .include "../../asm/basic_sys.inc"

SETLFS = $FFBA
SETNAM = $FFBD
OPEN   = $FFC0
CHKIN  = $FFC6
CHKOUT = $FFC9
CHRIN  = $FFCF
CHROUT = $FFD2
CLRCHN = $FFCC

ptr    = $FB                    ; source of the next M-W chunk
daddr  = $FD                    ; its address in the drive
row    = $02                    ; the header being read back
count  = $03

METHODS = 9
HEADER  = 10                    ; GCR bytes: eight bytes of header
RESULTS = $0700                 ; in the drive, 16 bytes a header
zp_zero  = $8E                  ; drive zero page the DOS leaves alone while interrupts are off
zp_count = $8F

        ; The channel opens with "I0": the DOS reads the disk's ID and the head stands on track 18.
        lda #2
        ldx #<init
        ldy #>init
        jsr SETNAM
        lda #15
        ldx #8
        ldy #15
        jsr SETLFS
        jsr OPEN

        .include "upload.inc"

        ; The next command waits on the bus until the drive code has returned to the DOS.
        lda #0
        sta row
@row:   ldx #15
        jsr CHKOUT
        lda #'M'
        jsr CHROUT
        lda #'-'
        jsr CHROUT
        lda #'R'
        jsr CHROUT
        lda row
        asl
        asl
        asl
        asl
        jsr CHROUT
        lda #>RESULTS
        jsr CHROUT
        lda #HEADER
        jsr CHROUT
        jsr CLRCHN
        lda #13
        jsr CHROUT
        lda #'M'
        jsr CHROUT
        lda row
        jsr digit
        lda #' '
        jsr CHROUT
        ldx #15
        jsr CHKIN
        lda #HEADER
        sta count
@get:   jsr CHRIN
        jsr hex
        dec count
        bne @get
        jsr CLRCHN
        inc row
        lda row
        cmp #METHODS
        bne @row
        ldx #0
:       lda message,x
        beq :+
        jsr CHROUT
        inx
        bne :-
:       rts

hex:    pha
        lsr
        lsr
        lsr
        lsr
        jsr digit
        pla
        and #$0F
digit:  cmp #10
        bcc :+
        adc #6
:       adc #'0'
        jmp CHROUT

init:   .byte "I0"
message:
        .byte 13, "BYTEREADY DONE", 13, 0
chunks: .byte (drive_end - drive_start + CHUNK - 1) / CHUNK

; ---- Drive code, run at $0500 -------------------------------------------------------------------
drive_image:
        .org $0500
drive_start:
        lda #18                 ; read track 18 sector 0 through the job queue: motor on, head on the track
        sta $06
        lda #0
        sta $07
        lda #$80
        sta $00
        cli
:       lda $00
        bmi :-
        sei                     ; the DOS's interrupt would stop the motor
        lda #$EE                ; read mode, byte-ready on
        sta $1C0C

        ; Each loop takes at most 26 cycles a byte; track 18 delivers one every 28.
.macro method n, clear
        jsr find
        sta RESULTS+n*16
        ldx #1
        clc
:       bvc :-
        lda $1C01
        sta RESULTS+n*16,x
        clear
        inx
        cpx #HEADER
        bne :-
.endmacro

.macro with_clv
        clv
.endmacro
.macro with_adc
        lda #1
        adc #1
.endmacro
.macro with_sbc
        lda #3
        sbc #1
.endmacro
.macro with_bit
        bit zero
.endmacro
.macro with_plp
        plp
.endmacro
.macro with_rti                 ; back to the next instruction
        rti
rti_back:
.endmacro
.macro with_arr
        lda #0
        arr #0
.endmacro
.macro with_rra                 ; A and C clear: 0 + (0 ror) stays 0
        lda #0
        rra zp_zero
.endmacro
.macro with_isc                 ; A and C clear: 0 - (m + 1) - 1 never overflows
        lda #0
        isc zp_count
.endmacro

        method 0, with_clv
        method 1, with_adc
        method 2, with_sbc
        method 3, with_bit
        ; PLP and RTI take what they pull from frames pushed before the header is sought.
        ldy #HEADER-1
:       lda #$04                ; I set, V clear
        pha
        dey
        bne :-
        method 4, with_plp
        ldy #HEADER-1
:       lda #>rti_back
        pha
        lda #<rti_back
        pha
        lda #$04
        pha
        dey
        bne :-
        method 5, with_rti
        method 6, with_arr
        lda #0
        sta zp_zero
        method 7, with_rra
        method 8, with_isc
        cli
        rts

; The next byte after a SYNC mark that starts a header ($52); returned in A.
find:
:       bit $1C00
        bmi :-
        lda $1C01
        clv
:       bvc :-
        clv
        lda $1C01
        cmp #$52
        bne find
        rts

zero:   .byte 0
drive_end:
        .reloc
