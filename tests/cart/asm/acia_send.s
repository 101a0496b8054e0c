; Sends "KTR-ACIA" through the ACIA at $DE00 at 9600 baud, then echoes every byte it receives; behind a BASIC
; line "10 SYS 2061", so that autostart's RUN starts it.
.include "../../asm/basic_sys.inc"

acia_data    = $DE00
acia_status  = $DE01
acia_command = $DE02
acia_control = $DE03

        sei
        lda #$0E                ; 9600 baud
        sta acia_control
        lda #$0B                ; DTR on, receive interrupt off, transmit interrupt off
        sta acia_command
        ldx #0
send:   lda message,x
        beq echo
        jsr put
        inx
        bne send
echo:   lda acia_status
        and #$08                ; receive register full
        beq echo
        lda acia_data
        jsr put
        jmp echo

put:    pha
wait:   lda acia_status
        and #$10                ; transmit register empty
        beq wait
        pla
        sta acia_data
        rts

message: .byte "KTR-ACIA", 0
