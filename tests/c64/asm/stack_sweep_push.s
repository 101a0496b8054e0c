; Page 1 written by PHA while the VIC-II fetches it (see stack_sweep.inc).
WITH_PUSH = 1
        .include "stack_sweep.inc"
