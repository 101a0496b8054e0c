; start $8000
; A 32 KB ROM of our own for a 1541 that waits on the serial bus: it polls CLK with LDA $1800 / AND / BEQ, answers
; with DATA, polls for CLK's release with LDA / AND / BNE, then waits for the interrupt to change RAM (LDA zp / BMI,
; LDA zp,X / BEQ), and stamps each exit with VIA 2's timer 2 (a cycle counter) into a ring at $0300. VIA 1's timer 1 interrupts every 1236 cycles and an ATN edge (CA1) interrupts too:
; both stamp themselves into a ring at $0400, so that where every wait ended, to the cycle, is in the RAM.
        .include "../../asm/loadaddr.inc"

via1_pb   = $1800
via1_ddrb = $1802
via1_t1l  = $1804
via1_t1h  = $1805
via1_acr  = $180B
via1_pcr  = $180C
via1_ifr  = $180D
via1_ier  = $180E
via1_pa   = $1801
via2_t2l  = $1C08
via2_t2h  = $1C09
exits     = $10                 ; next free byte of the ring at $0300
irqs      = $11                 ; next free byte of the ring at $0400
flag      = $12
ticks     = $13

rom:
        .res $4000, $EA         ; the code sits where a 1541's processor fetches straight from the ROM
reset:  sei
        ldx #$FF
        txs
        lda #0
        sta exits
        sta irqs
        sta via1_pb
        lda #$1A                ; DATA out, CLK out, ATN acknowledge
        sta via1_ddrb
        lda #$01                ; CA1 on the rising edge of the inverted ATN input
        sta via1_pcr
        lda #$40                ; timer 1 free-running
        sta via1_acr
        lda #<1234
        sta via1_t1l
        lda #>1234
        sta via1_t1h
        lda #$FF                ; timer 2 of VIA 2 counts down from $FFFF
        sta via2_t2l
        sta via2_t2h
        lda #$7F
        sta via1_ifr
        lda #$C2                ; timer 1 and CA1
        sta via1_ier
        cli
wait:   lda via1_pb             ; CLK pulled?
        and #$04
        beq wait
        jsr stamp
        lda #$02                ; answer: DATA pulled
        sta via1_pb
release:
        lda via1_pb             ; CLK let go?
        and #$04
        bne release
        jsr stamp
        lda #$00
        sta via1_pb
        lda #$80                ; the next timer interrupt pulls DATA and clears bit 7 of flag
        sta flag
:       lda flag
        bmi :-
        lda #$00                ; DATA let go again
        sta via1_pb
        lda #0                  ; and counts in ticks
        sta ticks
        ldx #1
:       lda ticks-1,x
        beq :-
        jsr stamp
        jmp wait

stamp:  ldx exits
        lda via2_t2l
        sta $0300,x
        lda via2_t2h
        sta $0301,x
        inx
        inx
        stx exits
        rts

irq:    pha
        txa
        pha
        ldx irqs
        lda via2_t2l
        sta $0400,x
        lda via1_ifr
        sta $0401,x
        inx
        inx
        stx irqs
        bit flag
        bpl :+
        lda #$02
        sta via1_pb
:       lsr flag
        inc ticks
        lda via1_t1l            ; acknowledges timer 1
        lda via1_pa             ; acknowledges CA1
        pla
        tax
        pla
        rti

        .res $7FFA - (* - rom), $EA
        .word reset             ; NMI
        .word reset             ; RESET
        .word irq               ; IRQ
