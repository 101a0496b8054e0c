// IEEE-488 bus lines (least form): the participants' claims on ATN, DAV, NRFD, NDAC and EOI, their
// data bytes and the bus byte. The handshake state machine of the emulated devices and the ATN
// notification of the true drives are not part of this form yet.
#pragma once

#include <cstdint>

namespace ktr {

// Owner bits of the participants; a line is low (asserted) while any owner holds it.
enum : std::uint8_t {
    IEEE488_OWNER_EMU = 0x01,
    IEEE488_OWNER_CPU = 0x02,
    IEEE488_OWNER_DRIVE0 = 0x04,
    IEEE488_OWNER_DRIVE1 = 0x08,
};

struct ieee488_bus_state {
    std::uint8_t atn;  // owner bytes
    std::uint8_t dav;
    std::uint8_t nrfd;
    std::uint8_t ndac;
    std::uint8_t eoi;
    std::uint8_t cpu_byte;  // data bytes driven by each participant, 0xFF = released
    std::uint8_t emu_byte;
    std::uint8_t drv0_byte;
    std::uint8_t drv1_byte;
    std::uint8_t bus;       // AND of the four data bytes
    int trace;              // when set, every change is written to the default log
};

extern ieee488_bus_state ieee488_bus_lines;

// Data bytes: store the participant's byte and recompute the bus byte.
void cpu_set_bus(std::uint8_t byte);
void emu_set_bus(std::uint8_t byte);
void drv0_set_bus(std::uint8_t byte);
void drv1_set_bus(std::uint8_t byte);

// set_ ORs the owner bits into the line's owner byte; clr_ ANDs the owner byte with the mask (the
// complement of the owner bits that let go, e.g. 0xFD for the computer).
void set_atn(std::uint8_t owners);
void clr_atn(std::uint8_t mask);
void set_dav(std::uint8_t owners);
void clr_dav(std::uint8_t mask);
void set_nrfd(std::uint8_t owners);
void clr_nrfd(std::uint8_t mask);
void set_ndac(std::uint8_t owners);
void clr_ndac(std::uint8_t mask);
void set_eoi(std::uint8_t owners);
void clr_eoi(std::uint8_t mask);

// The computer's ATN output: runs the drives up to the main clock, then asserts ATN for the
// computer (level non-zero) or releases its claim.
void ieee488_cpu_write_atn(int level);

// Change the ATN owner byte without running the drives or any line event (snapshot restore).
void set_atn_mask(std::uint8_t owners);
void clr_atn_mask(std::uint8_t mask);

} // namespace ktr
