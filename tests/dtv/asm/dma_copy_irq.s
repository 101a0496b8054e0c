; DMA engine: copies 256 bytes from RAM $020000 to RAM $030000 and raises its interrupt at the end
; (the handler acknowledges it and counts), then swaps 16 bytes between $020100 and $030100 and
; polls the busy bit. Ends in a jump to itself.
        .include "../../asm/loadaddr.inc"
irqcount = $fb
        sei
        lda #$2f
        sta $00
        lda #$35                ; RAM under $A000 and $E000, I/O at $D000
        sta $01
        lda #<irq
        sta $fffe
        lda #>irq
        sta $ffff
        lda #0
        sta irqcount
        ldx #$1e
set1:   lda copyregs,x
        sta $d300,x
        dex
        bpl set1
        cli
        lda #$8d                ; IRQ enable, destination and source forward, start
        sta $d31f
wait1:  lda irqcount
        beq wait1
        ldx #$1e
set2:   lda swapregs,x
        sta $d300,x
        dex
        bpl set2
        lda #$0f                ; both forward, swap, start
        sta $d31f
wait2:  lda $d31f
        and #$01
        bne wait2
done:   jmp done

irq:    pha
        lda #$01                ; acknowledge
        sta $d31d
        inc irqcount
        pla
        rti

; $00-$1E: source, destination, steps, length, modulos, line lengths, the rest 0.
copyregs:
        .byte $00,$00,$42, $00,$00,$43, $01,$00, $01,$00, $00,$01
        .byte $00,$00, $00,$00, $00,$00, $00,$00
        .res 11, 0
swapregs:
        .byte $00,$01,$42, $00,$01,$43, $01,$00, $01,$00, $10,$00
        .byte $00,$00, $00,$00, $00,$00, $00,$00
        .res 11, 0
