; The 440 Hz sawtooth behind a BASIC line "10 SYS 2061", so that autostart's RUN starts it.
.include "../../asm/basic_sys.inc"
.include "saw440.inc"
