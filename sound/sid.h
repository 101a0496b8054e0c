// SID register layer: register latches, read side effects, access hooks, engine selection, SID settings,
// options and snapshot modules.
//
// SID registers (offsets from the chip's base, mirrored every 32 bytes):
//   $00-$06 voice 1: frequency lo/hi, pulse width lo/hi, control, attack/decay, sustain/release
//   $07-$0D voice 2, $0E-$14 voice 3 (same layout)
//   $15-$16 filter cutoff lo (bits 0-2) / hi, $17 resonance (bits 4-7) and voice routing (bits 0-3)
//   $18 filter mode (bits 4-6), voice 3 off (bit 7), volume (bits 0-3)
//   $19-$1A pot X/Y, $1B oscillator 3, $1C envelope 3 (read only)
#pragma once

#include <cstdint>

#include "core/resources.h"
#include "core/types.h"
#include "sound/sound.h"

namespace ktr {

struct snapshot_file;

enum : int {
    SID_ENGINE_FASTSID = 0,
    SID_ENGINE_RESAMPLING = 1,
    SID_ENGINE_CATWEASELMKIII = 2,
    SID_ENGINE_HARDSID = 3,
};

enum : int {
    SID_MODEL_6581 = 0,
    SID_MODEL_8580 = 1,
    SID_MODEL_8580D = 2,
    SID_MODEL_6581R4 = 3,
    SID_MODEL_DTV = 4,
};

// Register numbers.
enum : int {
    SID_CTRL1 = 0x04, SID_CTRL2 = 0x0B, SID_CTRL3 = 0x12,
    SID_FCLO = 0x15, SID_FCHI = 0x16, SID_RESFILT = 0x17, SID_MODEVOL = 0x18,
    SID_POTX = 0x19, SID_POTY = 0x1A, SID_OSC3 = 0x1B, SID_ENV3 = 0x1C,
};

// A chip's engine state; engines extend it.
using sid_engine_state = sound_chip_state;

// The engine state carried by the "SIDEXTENDED" snapshot module.
struct sid_engine_state_image {
    std::uint8_t sid_register[32];
    std::uint8_t bus_value;
    std::uint32_t bus_value_ttl;
    std::uint32_t accumulator[3];
    std::uint32_t shift_register[3];
    std::uint16_t rate_counter[3];
    std::uint16_t rate_counter_period[3];
    std::uint16_t exponential_counter[3];
    std::uint16_t exponential_counter_period[3];
    std::uint8_t envelope_counter[3];
    std::uint8_t envelope_state[3];
    std::uint8_t hold_zero[3];
};

// The operations of a software SID engine.
struct sid_engine_table {
    sid_engine_state *(*open)(std::uint8_t *sidstate);
    int (*init)(sid_engine_state *psid, int speed, int cycles_per_sec);
    void (*close)(sid_engine_state *psid);
    std::uint8_t (*read)(sid_engine_state *psid, std::uint16_t addr);
    void (*store)(sid_engine_state *psid, std::uint16_t addr, std::uint8_t val);
    void (*reset)(sid_engine_state *psid, CLOCK cpu_clk);
    int (*calculate_samples)(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
    void (*clock_overflow)(sid_engine_state *psid, CLOCK sub);
    char *(*describe)(sid_engine_state *psid);
    void (*get_state_image)(sid_engine_state *psid, sid_engine_state_image *image);
    void (*set_state_image)(sid_engine_state *psid, sid_engine_state_image *image);
    // As calculate_samples for samples nobody hears: the engine runs as it would to make them and leaves
    // pbuf alone. Null: the engine makes them all the same.
    int (*skip_samples)(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
};

// What the layer needs of the machine. Null members behave as on a bare machine: no VIC-II to catch up,
// no mouse, every stereo base address accepted, nobody to tell which device answered.
struct sid_machine_hooks {
    void (*vicii_catch_up)(int cycles_back);         // c64_vicii_catch_up
    int (*mouse_enabled)();                          // the `Mouse` setting
    std::uint8_t (*mouse_get_pot_x)();
    std::uint8_t (*mouse_get_pot_y)();
    int (*stereo_address_valid)(int address);        // sid_stereo_address_valid: 0 when accepted
    void (*set_io_source)(int id);                   // io_source_current_id = id
    void (*vicii_catch_up_store)();                  // vicii_catch_up_access: before a processor store
};
void sid_set_machine_hooks(const sid_machine_hooks *hooks);

// The access hooks through which every register access goes, each at the clock of its access.
struct sid_access_hooks {
    int (*read)(std::uint16_t addr, int chipno, CLOCK clk);
    void (*store)(std::uint16_t addr, std::uint8_t val, int chipno, CLOCK clk);
};

// The real-SID back ends (CatWeasel, HardSID) the `SidEngine` setter switches to; the built-in ones by
// default, null: none.
struct sid_hardware_backend {
    int (*open)();
    int (*close)();
    int (*read)(std::uint16_t addr, int chipno);
    void (*store)(std::uint16_t addr, std::uint8_t val, int chipno);
    void (*set_machine_parameter)(long cycles_per_sec);
};
void sid_set_hardware_backend(int engine, const sid_hardware_backend *backend);

// Memory map side.
std::uint8_t sid_io_read(std::uint16_t addr);
void sid_io_store(std::uint16_t addr, std::uint8_t byte);
std::uint8_t sid_read_second_at_expansion(std::uint16_t addr);
void sid_write_second_chip(std::uint16_t addr, std::uint8_t byte);
void sid_reset_chips();
std::uint8_t *sid_get_latch(int chipno);

// Sound core side.
sid_engine_state *sid_engine_open(int chipno);
int sid_engine_init(sid_engine_state *psid, int speed, int cycles_per_sec);
void sid_engine_close(sid_engine_state *psid);
std::uint8_t sid_engine_call_read(sid_engine_state *psid, std::uint16_t addr);
void sid_engine_store(sid_engine_state *psid, std::uint16_t addr, std::uint8_t byte);
void sid_engine_reset(sid_engine_state *psid, CLOCK cpu_clk);
int sid_engine_calculate_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
int sid_engine_skip_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
void sid_engine_clock_overflow(sid_engine_state *psid, CLOCK sub);
char *sid_engine_describe(sid_engine_state *psid);
int sid_uses_cycle_exact_engine();
int sid_channel_count();
void sid_set_enabled(int enabled);
void sid_engine_get_state(int chipno, sid_engine_state_image *image);
void sid_engine_set_state(int chipno, sid_engine_state_image *image);
void sid_pass_clock_to_hardware(long cycles_per_sec);

// The names the machine glue knows these operations by.
inline sid_engine_state *sid_engine_select_and_open(int chipno) { return sid_engine_open(chipno); }
inline char *sid_engine_dump_state(sid_engine_state *psid) { return sid_engine_describe(psid); }
inline int sid_sound_channels() { return sid_channel_count(); }
inline void sid_select_access_path(int enabled) { sid_set_enabled(enabled); }

// The SID layer as the sound core's chip hooks, for a machine without other sound chips.
extern const sound_chip_hooks sid_sound_chip_hooks;

// Settings, options, snapshots. The C64DTV registers its own set: one SID only (no stereo settings or
// options) and the DTV chip as the factory model, which only that registration makes the resampling
// engine emulate.
int sid_register_resources();
int sid_register_options();
int sid_register_dtv_resources();
int sid_register_dtv_options();
bool sid_machine_is_dtv();
// `SidStereoAddressStart` is declared with the machine's settings: this is its row (variable and setter
// are the layer's), to be copied into the machine's table.
extern const resource_int_decl sid_stereo_address_resource_row;
int sid_save_snapshot(snapshot_file *s);
int sid_load_snapshot(snapshot_file *s);

} // namespace ktr
