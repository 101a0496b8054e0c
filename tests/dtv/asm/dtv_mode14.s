; DTV mode 14: two bit planes from counters A and B.
ctrl2 = $08
control = $01
        .include "dtvplanes.inc"
