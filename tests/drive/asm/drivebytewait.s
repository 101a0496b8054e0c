; start $8000
; A 32 KB ROM of our own for a 1541 that waits for disk bytes with BVC on itself. It turns the motor on in read
; mode with byte-ready on the overflow input, then over and over: reads 256 bytes into $0300 (every other
; round with VIA 2's timer 1 interrupt held off by the I flag), waits for a SYNC mark, reads 256 more with the
; BVC at the end of a page into $0400, reads 256 with the timer interrupting into $0500, and waits with the
; motor off until the interrupt sets V in the frame it returns to. Between them it waits for SYNC the DOS's way,
; with VIA 1's timer 1 as the timeout: once with time to spare, once with too little, turning CLK over after
; each. $0600 counts the interrupts,
; $0601 the rounds, $0602 the waits SYNC ended, $0603 those the timeout ended.
        .include "../../asm/loadaddr.inc"

via2_pb   = $1C00
via2_pa   = $1C01
via2_ddrb = $1C02
via2_ddra = $1C03
via2_t1l  = $1C04
via2_t1h  = $1C05
via2_acr  = $1C0B
via2_pcr  = $1C0C
via2_ier  = $1C0E
via1_pb   = $1800
via1_ddrb = $1802
via1_t1h  = $1805
ticks     = $0600
rounds    = $0601
found     = $0602
timeouts  = $0603
release   = $10                 ; the interrupt sets V on return when not 0
waited    = $11                 ; interrupts left until it does

MOTOR_ON  = $4C                 ; speed zone 2 (track 18), LED, motor
MOTOR_OFF = $48

rom:
        .res $4000, $EA         ; the code sits where a 1541's processor fetches straight from the ROM
reset:  sei
        cld
        ldx #$FF
        txs
        lda #$08                ; CLK out
        sta via1_ddrb
        lda #0
        sta via1_pb
        sta release
        sta ticks
        sta rounds
        sta found
        sta timeouts
        sta via2_ddra
        lda #$6F                ; stepper, motor, LED and zone bits out
        sta via2_ddrb
        lda #MOTOR_ON
        sta via2_pb
        lda #$EE                ; read mode, byte-ready on SO
        sta via2_pcr
        lda #$40                ; timer 1 free-running, its interrupt still off
        sta via2_acr
        lda #<977
        sta via2_t1l
        lda #>977
        sta via2_t1h

round:  lda rounds               ; every other round timer 1 interrupts already, held off by the I flag
        lsr
        bcc :+
        lda #$C0
        sta via2_ier
:       ldy #0
        clv
plain:  bvc plain
        clv
        lda via2_pa
        sta $0300,y
        iny
        bne plain

sync:   bit via2_pb
        bmi sync
        jsr offsync
        lda #$D0                ; about 20000 cycles
        sta via1_t1h
        jsr timed
        jsr offsync
        lda #$80                ; under 256
        sta via1_t1h
        jsr timed
        lda via2_pa
        clv
        ldy #0
        jmp cross

        ; The interrupted wait and the motor-off wait.
irqs:   lda #$C0                ; timer 1 interrupts
        sta via2_ier
        ldy #0
        clv
        cli
waitirq:
        bvc waitirq
        clv
        lda via2_pa
        sta $0500,y
        iny
        bne waitirq
        lda #MOTOR_OFF
        sta via2_pb
        lda #3
        sta waited
        sta release
        clv
still:  bvc still               ; left only through the interrupt
        sei
        lda #0
        sta release
        lda #$40
        sta via2_ier
        lda via2_t1l            ; acknowledges
        lda #MOTOR_ON
        sta via2_pb
        inc rounds
        jmp round

irq:    pha
        txa
        pha
        lda via2_t1l            ; acknowledges
        inc ticks
        lda release
        beq back
        dec waited
        bne back
        tsx
        lda $0103,x             ; the P pushed by the interrupt
        ora #$40
        sta $0103,x
back:   pla
        tax
        pla
        rti

        ; The DOS's wait: the timer's top bit clear ends it, else SYNC.
        .res rom + $4280 - *, $EA
timed:  bit via1_t1h
        bpl late
        bit via2_pb
        bmi timed
        lda via2_pa
        clv
        inc found
        jmp signal
late:   inc timeouts
signal: lda via1_pb             ; the computer sees each wait end on CLK
        eor #$08
        sta via1_pb
        rts
offsync:
        bit via2_pb             ; out of the SYNC mark the head is in
        bpl offsync
        rts

        ; A BVC whose next instruction is on the next page.
        .res rom + $42FE - *, $EA
cross:  bvc cross
        clv
        lda via2_pa
        sta $0400,y
        iny
        bne cross
        jmp irqs

        .res $7FFA - (* - rom), $EA
        .word reset             ; NMI
        .word reset             ; RESET
        .word irq               ; IRQ
