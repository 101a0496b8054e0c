; DTV mode 15: two 2-bit planes with the colour byte as the high nibble ($D03C bit 2).
ctrl2 = $18
control = $04
        .include "dtvplanes.inc"
