// C64 joystick ports: pending, latched and peer records, key sets, delayed latching, snapshot.
#include "c64/joystick.h"

#include <cstring>
#include <random>

#include "core/alarm.h"
#include "core/event.h"
#include "core/maincpu.h"
#include "core/network.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "host/hostkeynames.h"

namespace ktr {

// Carries joystick switches from the host to the latched record in two stages. Port and key-set
// calls edit the pending record and then schedule a latch after a random delay; the alarm copies
// pending to latched, shows it and logs it. With a network link the change is queued as events
// instead, and the latch takes its values from the peer record. Replayed events write pending
// themselves, so host input is ignored during a replay. The module's init must run before delayed
// latching works, as it creates the alarm.
joystick_latch joystick_pending = {{0, 0, 0}};
joystick_latch joystick_latched = {{0, 0, 0}};
joystick_latch joystick_peer = {{0, 0, 0}};
int joystick_keyset[JOYSTICK_NUM_KEYSETS][JOYSTICK_KEYSET_KEYS] = {};
void (*joystick_show_state)(const joystick_latch *latched) = nullptr;

namespace {


// Direction bits of the nine keys of a set.
constexpr std::uint8_t keyset_bits[JOYSTICK_KEYSET_KEYS] = {16, 6, 2, 10, 4, 8, 5, 1, 9};
// Indexes into a key set, in the same order as keyset_bits; KEY_SW is 1 and keyset_bits[1] is 6,
// down plus left. Changing one order means changing the other and the settings rows.
enum { KEY_FIRE, KEY_SW, KEY_S, KEY_SE, KEY_W, KEY_E, KEY_NW, KEY_N, KEY_NE };

// Up swaps with down, left with right.
constexpr std::uint8_t opposite_table[16] = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};

// What the module holds for a running machine, beside the port latches and the settings.
struct joystick_module_state {
    int held[JOYSTICK_NUM_KEYSETS][JOYSTICK_KEYSET_KEYS] = {};
    int net_delay = 0;
    alarm *latch_alarm = nullptr;
    std::minstd_rand delay_random{0x6510};
};

joystick_module_state joy;
int joy_device[2] = {0, 0};

// The mask keeps 14 bits, giving 0 to 16383 cycles. The generator starts from a fixed seed, so a
// new machine repeats the same series of delays.
CLOCK random_delay()
{
    return static_cast<CLOCK>(joy.delay_random() & 0x3FFF);
}

void latch_alarm_handler(CLOCK, void *)
{
    // Cancelled first, so the alarm fires once for each time it is set.
    alarm_cancel(joy.latch_alarm);
    joystick_latch_now();
    // Logged after latching, so the event holds the values that took effect, at the time they did.
    event_log(EVENT_JOYSTICK_VALUE, joystick_latched.value, 3);
}

void schedule()
{
    if (network_link_active()) {
        // The delay travels low byte first in four bytes: 0x1234 becomes 34 12 00 00. It is queued
        // ahead of the value it belongs to. Nothing is latched here; that waits for the peer
        // record to be filled.
        std::uint32_t delay = random_delay();
        std::uint8_t d[4] = {static_cast<std::uint8_t>(delay), static_cast<std::uint8_t>(delay >> 8), 0, 0};
        network_queue_event(EVENT_JOYSTICK_DELAY, d, sizeof d);
        network_queue_event(EVENT_JOYSTICK_VALUE, joystick_pending.value, 3);
        return;
    }
    if (joy.latch_alarm) {
        alarm_set(joy.latch_alarm, maincpu_clock + random_delay());
    } else {
        // Before the module's init there is no alarm, so the change takes effect at once.
        joystick_latch_now();
    }
}

bool valid_port(int port)
{
    return port == 1 || port == 2;
}

int set_keyset_key(int value, void *param)
{
    int n = resource_param_int(param);
    // The parameter numbers the keys of sets 1 and 2 in one row, 0 to 17. For example, 13 gives
    // set 1 + 13 / 9 = 2 and key 13 % 9 = 4, west. Set 0 has no settings and is filled by the
    // module's init.
    joystick_keyset[1 + n / JOYSTICK_KEYSET_KEYS][n % JOYSTICK_KEYSET_KEYS] = value;
    return 0;
}

int set_joy_device(int value, void *param)
{
    if (value < 0) {  // none, a key set, or a game controller from 4 on
        return -1;
    }
    joy_device[resource_param_int(param)] = value;
    return 0;
}

#define KEYSET_ROWS(n, base)                                                                                  \
    {"KeySet" #n "Fire", 0, RES_EVENT_NO, 0, &joystick_keyset[n][0], set_keyset_key, resource_param_of(base + 0)}, \
        {"KeySet" #n "SouthWest", 0, RES_EVENT_NO, 0, &joystick_keyset[n][1], set_keyset_key,                 \
         resource_param_of(base + 1)},                                                                        \
        {"KeySet" #n "South", 0, RES_EVENT_NO, 0, &joystick_keyset[n][2], set_keyset_key,                     \
         resource_param_of(base + 2)},                                                                        \
        {"KeySet" #n "SouthEast", 0, RES_EVENT_NO, 0, &joystick_keyset[n][3], set_keyset_key,                 \
         resource_param_of(base + 3)},                                                                        \
        {"KeySet" #n "West", 0, RES_EVENT_NO, 0, &joystick_keyset[n][4], set_keyset_key,                      \
         resource_param_of(base + 4)},                                                                        \
        {"KeySet" #n "East", 0, RES_EVENT_NO, 0, &joystick_keyset[n][5], set_keyset_key,                      \
         resource_param_of(base + 5)},                                                                        \
        {"KeySet" #n "NorthWest", 0, RES_EVENT_NO, 0, &joystick_keyset[n][6], set_keyset_key,                 \
         resource_param_of(base + 6)},                                                                        \
        {"KeySet" #n "North", 0, RES_EVENT_NO, 0, &joystick_keyset[n][7], set_keyset_key,                     \
         resource_param_of(base + 7)},                                                                        \
        {"KeySet" #n "NorthEast", 0, RES_EVENT_NO, 0, &joystick_keyset[n][8], set_keyset_key,                 \
         resource_param_of(base + 8)}

const resource_int_decl keyset_settings[] = {
    KEYSET_ROWS(1, 0),
    KEYSET_ROWS(2, 9),
    {},
};

#undef KEYSET_ROWS

// The host joystick layer's choice of device per port (1-3: key set 0-2).
const resource_int_decl device_settings[] = {
    {"JoyDevice1", 0, RES_EVENT_NO, 0, &joy_device[0], set_joy_device, resource_param_of(0)},
    {"JoyDevice2", 0, RES_EVENT_NO, 0, &joy_device[1], set_joy_device, resource_param_of(1)},
    {},
};

} // namespace

void joystick_port_assign(int port, std::uint8_t value)
{
    if (event_is_replaying() || !valid_port(port)) {
        return;
    }
    // An unchanged value is dropped, so repeated reports of the same stick position cause no new
    // latch or network event.
    if (joystick_pending.value[port] == value) {
        return;
    }
    joystick_pending.value[port] = value;
    joystick_pending.value[0] = static_cast<std::uint8_t>(port);
    schedule();
}

void joystick_port_press(int port, std::uint8_t bits)
{
    if (event_is_replaying() || !valid_port(port)) {
        return;
    }
    // Pressing a direction releases its opposite. With right (8) pending, pressing left (4) gives
    // (8 | 4) & ~8 = 4. Fire is masked out of the lookup and so survives.
    std::uint8_t opposite = static_cast<std::uint8_t>(opposite_table[bits & 0x0F]);
    joystick_pending.value[port] = static_cast<std::uint8_t>((joystick_pending.value[port] | bits) & ~opposite);
    joystick_pending.value[0] = static_cast<std::uint8_t>(port);
    schedule();
}

void joystick_port_release(int port, std::uint8_t mask)
{
    if (event_is_replaying() || !valid_port(port)) {
        return;
    }
    // The mask names the bits to keep, not those to release: releasing fire takes 0xEF.
    joystick_pending.value[port] &= mask;
    joystick_pending.value[0] = static_cast<std::uint8_t>(port);
    schedule();
}

// Takes the direct route to the latch, without the random delay and without logging an event. Port
// number 0 marks both ports as changed.
void joystick_clear_all()
{
    joystick_pending.value[0] = 0;
    joystick_pending.value[1] = 0;
    joystick_pending.value[2] = 0;
    joystick_latch_now();
}

void joystick_latch_now()
{
    if (network_link_active()) {
        int changed = joystick_peer.value[0];
        // With a single port named, only that port is copied and the other keeps its latched
        // value. A peer record of {1, 16, 0} sets port 1 to fire and leaves port 2 alone. Any
        // other number replaces the whole record.
        if (changed == 1 || changed == 2) {
            joystick_latched.value[changed] = joystick_peer.value[changed];
        } else {
            joystick_latched = joystick_peer;
        }
    } else {
        joystick_latched = joystick_pending;
    }
    if (joystick_show_state) {
        joystick_show_state(&joystick_latched);
    }
}

// Returns 1 when the key belongs to the set, otherwise 0. Key 0 means "not assigned" and is
// refused early, since it would match the first empty slot. If a key is assigned twice, the first
// slot wins.
int joystick_keyset_key_down(int key, int set, int port)
{
    if (set < 0 || set >= JOYSTICK_NUM_KEYSETS || key == 0) {
        return 0;
    }
    for (int i = 0; i < JOYSTICK_KEYSET_KEYS; ++i) {
        if (joystick_keyset[set][i] == key) {
            joystick_port_press(port, keyset_bits[i]);
            joy.held[set][i] = 1;
            return 1;
        }
    }
    return 0;
}

int joystick_keyset_key_up(int key, int set, int port)
{
    if (set < 0 || set >= JOYSTICK_NUM_KEYSETS || key == 0) {
        return 0;
    }
    // The held flags still include the key being released; they are only cleared at the end. That
    // does no harm to the switch, which looks at straight keys while releasing a diagonal.
    const int *h = joy.held[set];
    for (int i = 0; i < JOYSTICK_KEYSET_KEYS; ++i) {
        if (joystick_keyset[set][i] != key) {
            continue;
        }
        // A diagonal lets go only of the directions whose straight key is not joy.held.
        std::uint8_t clear = keyset_bits[i];
        switch (i) {
        case KEY_SW:
            // With west still held while south-west is released, only down (2) is cleared: the
            // mask becomes 0xFD and left stays closed.
            clear = static_cast<std::uint8_t>((h[KEY_S] ? 0 : JOYSTICK_DOWN) | (h[KEY_W] ? 0 : JOYSTICK_LEFT));
            break;
        case KEY_SE:
            clear = static_cast<std::uint8_t>((h[KEY_S] ? 0 : JOYSTICK_DOWN) | (h[KEY_E] ? 0 : JOYSTICK_RIGHT));
            break;
        case KEY_NW:
            clear = static_cast<std::uint8_t>((h[KEY_N] ? 0 : JOYSTICK_UP) | (h[KEY_W] ? 0 : JOYSTICK_LEFT));
            break;
        case KEY_NE:
            clear = static_cast<std::uint8_t>((h[KEY_N] ? 0 : JOYSTICK_UP) | (h[KEY_E] ? 0 : JOYSTICK_RIGHT));
            break;
        default:
            break;
        }
        joystick_port_release(port, static_cast<std::uint8_t>(~clear));
        joy.held[set][i] = 0;
        return 1;
    }
    return 0;
}

void joystick_keyset_clear_held()
{
    std::memset(joy.held, 0, sizeof joy.held);
}

// The record has three bytes: port number, port 1, port 2. It goes through pending because that is
// where the latch reads when no network link is active.
void joystick_apply_event(const std::uint8_t *record)
{
    std::memcpy(joystick_pending.value, record, 3);
    joystick_latch_now();
}

void joystick_apply_network_value(const std::uint8_t *record)
{
    std::memcpy(joystick_peer.value, record, 3);
    // The peer values wait for the delay set by joystick_set_net_delay rather than a random one
    // drawn here.
    if (joy.latch_alarm) {
        alarm_set(joy.latch_alarm, maincpu_clock + static_cast<CLOCK>(joy.net_delay));
    }
}

void joystick_set_net_delay(int cycles)
{
    joy.net_delay = cycles;
}

// Ports count from 1 but the array from 0. Any other port number yields 0, the same as no device.
int joystick_port_device(int port)
{
    return valid_port(port) ? joy_device[port - 1] : 0;
}

int joystick_register_resources()
{
    if (resource_declare_ints(keyset_settings) < 0) {
        return -1;
    }
    return resource_declare_ints(device_settings);
}

void joystick_module_init()
{
    // A new machine starts from power-on: no port pulled, no key held, the delay generator at its
    // starting value. The alarm of an earlier machine went with that machine's queue.
    joy = joystick_module_state{};
    joystick_pending = joystick_latch{};
    joystick_latched = joystick_latch{};
    joystick_peer = joystick_latch{};
    // Must follow the reset of the module state, which would otherwise wipe the new alarm pointer.
    joy.latch_alarm = alarm_create(maincpu_alarm_queue, "Joystick", latch_alarm_handler, nullptr);
    kbdhost_default_keyset(joystick_keyset[0]);
}

namespace {

// Snapshot module "JOYSTICK" 1.0: the three latched port values.
constexpr const char *JOY_SNAP_MODULE = "JOYSTICK";

template <class Io>
void joystick_fields(Io &io, joystick_latch &f)
{
    io.bytes(f.value, sizeof f.value);
}

} // namespace

int joystick_snapshot_write(snapshot_file *s)
{
    // Only the latched values are saved; a change still waiting in pending is not part of the
    // module.
    joystick_latch f = joystick_latched;
    return snapshot_write_module(s, JOY_SNAP_MODULE, 1, 0, [&](snapshot_writer &w) { joystick_fields(w, f); });
}

// A snapshot without the module keeps the ports; one cut short leaves them as they were and fails.
int joystick_snapshot_read(snapshot_file *s)
{
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, JOY_SNAP_MODULE, &major, &minor);
    if (!m) {
        return 0;
    }
    // Read into a copy that replaces the latched record only after the whole module has been read.
    joystick_latch f = joystick_latched;
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { joystick_fields(r, f); }, JOY_SNAP_MODULE)) {
        return -1;
    }
    joystick_latched = f;
    return snapshot_end_module(m) < 0 ? -1 : 0;
}

} // namespace ktr
