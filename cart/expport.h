// What the expansion-port devices name themselves by: the ids of the devices that can drive the bus in IO1
// and IO2, and a device's claim on the lines ROML and ROMH. The C64's I/O dispatch (c64/c64io.h) keeps the
// table and the register of claims; the cartridges only name themselves.
#pragma once

namespace ktr {

// Ids of the devices that can drive the bus in IO1/IO2.
enum : int {
    IO_SOURCE_NONE = 0,
    IO_SOURCE_ACIA = 1,
    IO_SOURCE_C64_256K = 2,
    IO_SOURCE_GEORAM = 3,
    IO_SOURCE_RAMCART = 4,
    IO_SOURCE_REU = 5,
    IO_SOURCE_TFE = 6,
    IO_SOURCE_STEREO_SID = 7,
    IO_SOURCE_ACTION_REPLAY = 8,
    IO_SOURCE_ATOMIC_POWER = 9,
    IO_SOURCE_EPYX_FASTLOAD = 10,
    IO_SOURCE_FINAL_II = 11,
    IO_SOURCE_FINAL_III = 12,
    IO_SOURCE_IDE64 = 13,
    IO_SOURCE_IEEE488 = 14,
    IO_SOURCE_KCS_POWER = 15,
    IO_SOURCE_MAGIC_FORMEL = 16,
    IO_SOURCE_RETRO_REPLAY = 17,
    IO_SOURCE_SUPER_SNAPSHOT_4 = 18,
    IO_SOURCE_SUPER_SNAPSHOT_5 = 19,
    IO_SOURCE_WARPSPEED = 20,
    IO_SOURCE_EMUID = 21,
    IO_SOURCE_MIKRO_ASSEMBLER = 22,
    IO_SOURCE_MMC64 = 23,
    IO_SOURCE_DIGIMAX = 24,
    IO_SOURCE_FINAL_I = 25,
    IO_SOURCE_ACTION_REPLAY_4 = 26,
    IO_SOURCE_STARDOS = 27,
    IO_SOURCE_EXPERT = 28,
};

// A device's claim on ROML and ROMH.
struct expport_claim_record {
    const char *owner;
    int claims_roml;
    int claims_romh;
};

} // namespace ktr
