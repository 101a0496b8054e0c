; start $8000
; A 32 KB ROM of our own for a 1541 (its code at $C000 and up, where the drive fetches from the ROM) for the tests of
; how long the drive's ROM code provably leaves the serial bus alone. The table at $FF00 holds the addresses of the
; labelled cases (in the order of the test's enum); the unused ROM is $02, which jams.
;   cases     short pieces that end at a store to VIA 1 or at something else that ends the quiet reach
;   reset     a program that runs with interrupts held off and stores to $1800 at many distances, through
;             subroutines, delays, branches both ways, a stack change, a call into RAM, a VIA 2 timer whose IRQ
;             is held off, and a part with CLI where that IRQ is served (it stores to $1800 as well)
;   unsound   pieces whose stores reach VIA 1 or the stack in ways a look at the operand does not tell: an
;             unstable store across a page (the value becomes the address's high byte) and a store into the
;             stack page through one of its mirrors ($2100)
        .include "../../asm/loadaddr.inc"

via1_pb   = $1800
via1_ddrb = $1802
via2_pb   = $1C00
via2_t1l  = $1C04
via2_t1h  = $1C05
via2_t2l  = $1C08
via2_acr  = $1C0B
via2_ier  = $1C0E
count     = $10
irqs      = $20
ram_code  = $0300

rom:
        .res $4000, $02

; ---------------------------------------------------------------------------------------------------------------
c_straight:
        lda #1
        ldx #2
        sta via1_pb
c_quiet_stores:
        sta $0300
        sta $10
        sta via2_pb
        sta $C000
        sta via1_pb
c_index_quiet:
        sta $1700,x
        sta via1_pb
c_index_stop:
        nop
        sta $17F0,x
c_pointer_y:
        nop
        sta ($FB),y
c_pointer_x:
        nop
        sta ($FB,x)
c_mirror:
        nop
        sta $7801
c_modify:
        nop
        inc via1_pb
c_taken_short:
        nop
        bne @far
        nop
        nop
        nop
        sta via1_pb
@far:   sta via1_pb
c_not_taken_short:
        nop
        beq @far
        sta via1_pb
@far:   nop
        nop
        nop
        sta via1_pb
c_loop_exit:
        inx
        bne c_loop_exit
        sta via1_pb
c_cli:  nop
        cli
c_plp:  nop
        plp
c_rti:  nop
        rti
c_jmp_ind:
        nop
        jmp ($0300)
c_brk:  nop
        brk
c_jam:  nop
        .byte $02
c_tas:  nop
        .byte $9B, $00, $03
c_las:  nop
        .byte $BB, $00, $03
c_call_clean:
        jsr sub_clean
        sta via1_pb
c_call_push:
        jsr sub_push
        sta via1_pb
c_call_mixed:
        jsr sub_mixed
        nop
        nop
        sta via1_pb
c_txs:  tsx
        txs
        rts
c_page1:
        sta $01F0
        rts
c_page1_indexed:
        sta a:$00F0,x
        rts
c_pull:
        pla
        pla
        rts
c_return:
        nop
        rts
c_ram_call:
        nop
        jsr ram_code
c_ram_jump:
        nop
        jmp ram_code
c_forever:
        inx
        jmp c_forever
c_forever_call:
        jsr sub_clean
        jmp c_forever_call

sub_clean:
        nop
        rts
sub_push:
        pha
        pla
        rts
sub_mixed:
        beq @store
        rts
@store: nop
        sta via1_pb
; Where a frame returns to: on to a store, on to another return.
r_target:
        nop
        nop
        sta via1_pb
r_return:
        nop
        rts

; ---------------------------------------------------------------------------------------------------------------
reset:  sei
        cld
        ldx #$FF
        txs
        lda #$1A
        sta via1_ddrb           ; DATA, CLK and ATN acknowledge out
        lda #$00
        sta via1_pb
        lda #$E8                ; INX; RTS in RAM
        sta ram_code
        lda #$60
        sta ram_code + 1
        lda #$7F
        sta via2_ier
        lda #$C0
        sta via2_ier            ; timer 1 raises the IRQ
        lda #$00
        sta via2_acr            ; one shot
        sta count
        sta irqs
main:   inc count
        lda count
        and #$07
        tax
        jsr delay
        lda count
        and #$02
        sta via1_pb             ; DATA after a delay that depends on the pass
        lda count
        sta via2_t1l
        lda #$00
        sta via2_t1h            ; the timer fires a few cycles on: its IRQ is held off
        lda count
        and #$04
        beq @skip
        jsr quiet
@skip:  ldy count
        jsr stacky
        lda count
        and #$07
        tay
        iny
        jsr long                ; up to some 650 cycles
        jsr nops                ; a long stretch without a branch: its whole length is quiet
        jsr nops
        jsr nops
        jsr nops
        lda count
        and #$08
        sta via1_pb             ; CLK
        jsr ram_code
        jsr outer
        lda count
        lsr
        bcc @back               ; a branch back taken every other pass
        and #$01
        bne @plain
        cli                     ; every fourth pass the held-off IRQ comes in
        nop
        nop
        lda count
        and #$0F
        sta via2_t1l
        lda #$00
        sta via2_t1h            ; the timer fires a few cycles on: before, at or after the SEI
        nop
        sei                     ; an IRQ raised before is still served, a quiet stretch or not
        jsr nops
@plain: php
        plp
        lda #>(main - 1)        ; back to the top through the stack
        pha
        lda #<(main - 1)
        pha
        rts
@back:  jmp main

delay:  dex
        bpl delay
        rts

quiet:  ldx #3
@wait:  dex
        bne @wait
        sta $12
        sta via2_t2l
        sta $0400,x
        rts

stacky: pha
        tya
        and #$03
        tax
@wait:  dex
        bpl @wait
        pla
        rts

long:   ldx #$10
@inner: dex
        bne @inner
        dey
        bne long
        rts

nops:   .res 40, $EA
        rts

outer:  jsr inner
        nop
        rts
inner:  lda count
        and #$10
        beq @done
        lda #$02
        sta via1_pb
@done:  rts

irq:    pha
        inc irqs
        lda via2_t1l            ; acknowledges the timer
        lda irqs
        asl
        and #$0A
        sta via1_pb             ; DATA differs from the IRQ before
        pla
        rti
code_end:

; ---------------------------------------------------------------------------------------------------------------
; SHY $F8F0,X with X = $10 crosses into page $F9: the value Y & $FA becomes the high byte, with Y = $18 VIA 1.
u_unstable:
        ldy #$18
        ldx #$10
        .byte $9C, $F0, $F8
        jmp u_unstable
; Two stores into $21F1/$21F2, the stack page seen through its mirror, make the frame's RTS return to a store into
; VIA 1 instead of where the stack said.
u_mirror:
        lda #<(u_pulls - 1)
        sta $21F1
        lda #>(u_pulls - 1)
        sta $21F2
        rts
u_pulls:
        lda #$08
        sta via1_pb
u_forever:
        jmp u_forever
; Programs for the computer to watch: the bus changes under the unstable store, or once the RTS went astray.
u_reset_unstable:
        jsr u_setup
        ldx #$40
@wait:  dex
        bne @wait
        jmp u_unstable
u_reset_mirror:
        jsr u_setup
        ldx #$F0
        txs                     ; the RTS reads $01F1/$01F2
        lda #<(u_forever - 1)
        sta $01F1
        lda #>(u_forever - 1)
        sta $01F2
        ldx #$40
@wait:  dex
        bne @wait
        jmp u_mirror
u_setup:
        sei
        lda #$1A
        sta via1_ddrb
        lda #$00
        sta via1_pb
        rts
unsound_end:

        .res $7F00 - (* - rom), $02
cases:
        .word c_straight, c_quiet_stores, c_index_quiet, c_index_stop, c_pointer_y, c_pointer_x, c_mirror, c_modify
        .word c_taken_short, c_not_taken_short, c_loop_exit, c_cli, c_plp, c_rti, c_jmp_ind, c_brk
        .word c_jam, c_tas, c_las, c_call_clean, c_call_push, c_call_mixed, c_txs, c_page1
        .word c_page1_indexed, c_pull, c_return, c_ram_call, c_ram_jump, c_forever, c_forever_call, r_target
        .word r_return, reset, code_end, u_unstable, u_mirror, u_reset_unstable, u_reset_mirror, unsound_end

        .res $7FFA - (* - rom), $02
        .word reset             ; NMI
        .word reset             ; RESET
        .word irq               ; IRQ
