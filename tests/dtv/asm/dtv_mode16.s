; DTV mode 16: two 2-bit planes with bits 0-1 and 4-5 of the colour byte ($D03C bit 0).
ctrl2 = $18
control = $01
        .include "dtvplanes.inc"
