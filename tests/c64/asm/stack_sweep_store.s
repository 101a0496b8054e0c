; Page 1 written by STA abs,X while the VIC-II fetches it (see stack_sweep.inc).
WITH_PUSH = 0
        .include "stack_sweep.inc"
