; Plays a 440 Hz sawtooth on SID voice 1 at full volume and then waits forever (PAL: frequency 7492).
.include "../../asm/loadaddr.inc"
.include "saw440.inc"
