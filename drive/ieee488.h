// IEEE-488 bus: the participants' claims on ATN, DAV, NRFD, NDAC and EOI, their data bytes and the bus
// byte, the ATN notification of the true drives, and the state machine that performs the listener and
// talker handshakes for the emulated devices (through the bridge in drive/ieeebridge).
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

// States of the emulated devices' handshake machine.
enum ieee488_state_index : int {
    IEEE488_WAIT_ATN = 0,
    IEEE488_IN1 = 1,
    IEEE488_IN2 = 2,
    IEEE488_OLD_PET = 3,
    IEEE488_OUT1 = 4,
    IEEE488_OUT1A = 5,
    IEEE488_OUT2 = 6,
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
    int state;              // ieee488_state_index
    int status;             // last answer of the emulated devices: device status, address byte above
    std::uint8_t last_byte; // the byte last taken from the bus (line levels)
    int active;             // while 0 line changes run no handshake handler
    int trace;              // when set, every change is written to the default log
};

extern ieee488_bus_state ieee488_bus_lines;

// The five line operations of one drive position, installed in each IEEE drive (level operations pull
// the line for a non-zero argument and release it for 0).
struct ieee488_line_hooks {
    void (*set_bus)(std::uint8_t byte) = nullptr;
    void (*eoi)(int level) = nullptr;
    void (*dav)(int level) = nullptr;
    void (*ndac)(int level) = nullptr;
    void (*nrfd)(int level) = nullptr;
};
// Position 0 (unit 8, owner 0x04) or 1 (every other unit, owner 0x08).
const ieee488_line_hooks &ieee488_drive_line_ops(int position);

// Data bytes: store the participant's byte and recompute the bus byte.
void cpu_set_bus(std::uint8_t byte);
void emu_set_bus(std::uint8_t byte);
void drv0_set_bus(std::uint8_t byte);
void drv1_set_bus(std::uint8_t byte);

// set_ ORs the owner bits into the line's owner byte; clr_ ANDs the owner byte with the mask (the
// complement of the owner bits that let go, e.g. 0xFD for the computer). A line that goes low or high
// runs the handler of the current state; ATN also tells every enabled IEEE drive.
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

// Tells every drive with true emulation enabled that ATN changed (level 1 = ATN low).
void ieee488_notify_drives_atn(int level);

// While off, line changes move the owner bytes only; the drives are told of ATN in any case.
void ieee488_set_active(int flag);

// Called by the bridge when a byte with end of file is handed out, and after every byte under ATN.
void ieee488_set_eof_hook(void (*hook)());
void ieee488_set_attention_hook(void (*hook)());

// Name of a state, for the trace lines and tests.
const char *ieee488_state_name(int state);

} // namespace ktr
