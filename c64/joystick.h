// C64 joystick ports: the switches of both ports as CIA1 reads them, changed by the host joysticks,
// host keys used as joysticks (key sets) and the mouse buttons, latched after a random delay.
#pragma once

#include <cstdint>

namespace ktr {

struct snapshot_file;

// Direction and fire bits; a set bit is a closed switch.
enum : std::uint8_t {
    JOYSTICK_UP = 1,
    JOYSTICK_DOWN = 2,
    JOYSTICK_LEFT = 4,
    JOYSTICK_RIGHT = 8,
    JOYSTICK_FIRE = 16,
};

// value[0]: the port that changed (1 or 2; 0 both), value[1]: port 1, value[2]: port 2.
struct joystick_latch {
    std::uint8_t value[3];
};
extern joystick_latch joystick_pending;
extern joystick_latch joystick_latched;
extern joystick_latch joystick_peer;

inline constexpr int JOYSTICK_NUM_KEYSETS = 3;
inline constexpr int JOYSTICK_KEYSET_KEYS = 9;
// Key order of a set: fire, south-west, south, south-east, west, east, north-west, north, north-east.
extern int joystick_keyset[JOYSTICK_NUM_KEYSETS][JOYSTICK_KEYSET_KEYS];

void joystick_port_assign(int port, std::uint8_t value);
void joystick_port_press(int port, std::uint8_t bits);
void joystick_port_release(int port, std::uint8_t mask);
void joystick_clear_all();
int joystick_keyset_key_down(int key, int set, int port);
int joystick_keyset_key_up(int key, int set, int port);
void joystick_keyset_clear_held();
void joystick_latch_now();

void joystick_apply_event(const std::uint8_t *record);
void joystick_apply_network_value(const std::uint8_t *record);
void joystick_set_net_delay(int cycles);

// `JoyDevice1`/`JoyDevice2`: 1-3 select key set 0-2 for that port.
int joystick_port_device(int port);

int joystick_register_resources();
void joystick_module_init();
// Where the latched ports are shown (the user interface); null: nowhere.
extern void (*joystick_show_state)(const joystick_latch *latched);

int joystick_snapshot_write(snapshot_file *s);
int joystick_snapshot_read(snapshot_file *s);

} // namespace ktr
