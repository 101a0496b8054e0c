// The Hummer's serial analog-to-digital converter on CIA2 port B bits 0-2 (bit 0 data, bit 1 clock,
// bit 2 select), whose conversion comes from a joystick's left and right switches, and the
// settings of it and of the user-port joystick, which exclude each other.
#pragma once

#include <cstdint>

namespace ktr {

struct hummeradc_state {
    int state = 0;                  // protocol state
    std::uint8_t last_lines = 0;    // last byte written to port B while the converter was on
    std::uint8_t shift = 0;
    int command = 8;                // 8: none yet
    std::uint8_t reg_a = 0, reg_b = 0, reg_c = 0, reg_d = 0;
};
extern hummeradc_state hummeradc;

extern int hummeradc_enabled;             // `hummeradc`
extern int hummer_userport_joy_enabled;   // `HummerUserportJoy`
extern int hummer_userport_joy_port;      // `HummerUserportJoyPort`, 1 or 2

void hummeradc_init();
void hummeradc_reset();
void hummeradc_shutdown();
void hummeradc_store(std::uint8_t value);
std::uint8_t hummeradc_read();
bool hummeradc_clock_falling(std::uint8_t value);
bool hummeradc_clock_rising(std::uint8_t value);

int hummeradc_set_enabled(int value, void *param);
int c64dtv_set_hummer_userport_joy(int value, void *param);
int c64dtv_set_hummer_userport_joy_port(int value, void *param);

// `hummeradc` and its options; the two user-port joystick rows belong to the machine's tables.
int hummeradc_resources_init();
int hummeradc_cmdline_options_init();
int hummeradc_userport_joy_resources_init();
int hummeradc_userport_joy_options_init();

// The six bytes the machine snapshot keeps: shift register, B, A, C, D, last line byte. The protocol
// state and the command stay as they are on load.
void hummeradc_snapshot_bytes(std::uint8_t out[6]);
void hummeradc_snapshot_restore(const std::uint8_t in[6]);

} // namespace ktr
