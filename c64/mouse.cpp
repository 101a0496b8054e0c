// Mice on the joystick ports: 1351 pots, the NEOS nibble protocol and Amiga quadrature lines.
#include "c64/mouse.h"

#include "c64/joystick.h"
#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/maincpu.h"
#include "core/resources.h"

namespace ktr {

// Host readouts and button presses are turned into what the emulated ports show. Buttons go either
// to the joystick port or into button_flags, which the pot reads return. For NEOS,
// mouse_neos_strobe drives a state machine and mouse_neos_read returns the nibble that belongs to
// the current state; for Amiga, each mouse_amiga_read itself advances the lines. mouse_module_init
// clears the movement state and creates the alarm that ends a NEOS transfer.
int mouse_enabled = 0;
int mouse_port = 1;
int mouse_type = MOUSE_TYPE_1351;

namespace {

mouse_host host;

// NEOS state.
int neos_state = 0;
std::uint8_t neos_prev = 0xFF;
std::uint8_t neos_last_x = 0;
std::uint8_t neos_last_y = 0;
std::uint8_t neos_x = 0;
std::uint8_t neos_y = 0;
alarm *neos_alarm = nullptr;

// Amiga state.
std::uint8_t amiga_last_x = 0;
std::uint8_t amiga_last_y = 0;
int amiga_x = 0;
int amiga_y = 0;

int button_flags = 0; // bit 0: right button (NEOS and Amiga)

std::uint8_t host_x()
{
    // Without a host callback the readout is a constant 0xFF, so no movement arises from it.
    return host.pot_x ? host.pot_x() : 0xFF;
}

std::uint8_t host_y()
{
    return host.pot_y ? host.pot_y() : 0xFF;
}

// Ends a transfer: back in state 0, the next falling strobe edge latches fresh movement.
void neos_alarm_handler(CLOCK, void *)
{
    alarm_cancel(neos_alarm);
    neos_state = 0;
}

// Takes the difference since the previous transfer and latches it in neos_x and neos_y, so that
// the four nibbles read afterwards belong to one sample. Both results are halved and x is negated:
// a difference of 13 gives y = 6 but x = -6, stored as 0xFA.
void neos_compute_movement()
{
    std::uint8_t nx = host_x();
    std::uint8_t ny = host_y();
    std::uint8_t dx = static_cast<std::uint8_t>(nx - neos_last_x);
    // A jump between the ends of the range counts as a wrap at 128. From 120 to 5 the raw
    // difference is 141 as a byte, and taking off 128 leaves the true 13; from 5 to 120 it gives
    // -13.
    if ((nx >= neos_last_x && neos_last_x < 16 && nx > 111 && neos_last_x < nx) ||
        (nx < neos_last_x && neos_last_x > 111 && nx < 16)) {
        dx = static_cast<std::uint8_t>(dx - 128);
    }
    neos_last_x = nx;
    std::uint8_t dy = static_cast<std::uint8_t>(ny - neos_last_y);
    if ((ny < neos_last_y && neos_last_y > 111 && ny < 16) || (ny > neos_last_y && neos_last_y < 16 && ny > 111)) {
        dy = static_cast<std::uint8_t>(dy - 128);
    }
    neos_last_y = ny;
    neos_y = static_cast<std::uint8_t>(static_cast<std::int8_t>(dy) >> 1);
    neos_x = static_cast<std::uint8_t>(-(static_cast<std::int8_t>(dx) >> 1));
}

// One step on the 256-value circle toward the new readout, the shorter way round.
int amiga_step(std::uint8_t now, std::uint8_t last)
{
    int d = (now - last) & 0xFF;
    // At exactly half the circle both ways are equally long, and the choice goes through the 255/0
    // border. From 0 to 128 the step is -1; the position is then 255 and the distance 129, so the
    // following steps keep that direction.
    if (d == 128) {
        return now > last ? -1 : 1;
    }
    return d < 128 ? 1 : -1;
}

int set_mouse(int value, void *)
{
    mouse_enabled = value ? 1 : 0;
    if (host.set_enabled) {
        host.set_enabled(mouse_enabled);
    }
    return 0;
}

int set_mouse_port(int value, void *)
{
    // A refused value leaves the old port in place.
    if (value != 1 && value != 2) {
        return -1;
    }
    mouse_port = value;
    return 0;
}

int set_mouse_type(int value, void *)
{
    if (value < MOUSE_TYPE_1351 || value > MOUSE_TYPE_AMIGA) {
        return -1;
    }
    mouse_type = value;
    return 0;
}

const resource_int_decl mouse_settings[] = {
    {"Mouse", 0, RES_EVENT_SAME, 0, &mouse_enabled, set_mouse, nullptr},
    {"Mouseport", 1, RES_EVENT_SAME, 1, &mouse_port, set_mouse_port, nullptr},
    {"Mousetype", MOUSE_TYPE_1351, RES_EVENT_SAME, MOUSE_TYPE_1351, &mouse_type, set_mouse_type, nullptr},
    {},
};

const option_row mouse_options[] = {
    {"-mouse", SET_RESOURCE, NO_ARG, nullptr, nullptr, "Mouse", 1, 0, "Enable mouse grab"},
    {"+mouse", SET_RESOURCE, NO_ARG, nullptr, nullptr, "Mouse", 0, 0, "Disable mouse grab"},
    {"-mouseport", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Mouseport", {}, "<value>",
     "Select the joystick port the mouse is attached to"},
    {"-mousetype", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Mousetype", {}, "<value>",
     "Select the mouse type (0 = 1351, 1 = NEOS, 2 = Amiga)"},
    {},
};

} // namespace

void mouse_set_host(const mouse_host &h)
{
    host = h;
}

int mouse_register_resources()
{
    return resource_declare_ints(mouse_settings);
}

int mouse_register_options()
{
    return option_add_table(mouse_options);
}

void mouse_module_init()
{
    // A new machine's mouse starts from power-on: no movement carried over from an earlier one.
    button_flags = 0;
    neos_prev = 0xFF;
    neos_state = 0;
    neos_last_x = neos_last_y = neos_x = neos_y = 0;
    amiga_last_x = amiga_last_y = 0;
    amiga_x = amiga_y = 0;
    neos_alarm = alarm_create(maincpu_alarm_queue, "NEOSMOUSEAlarm", neos_alarm_handler, nullptr);
}

// Pressing passes the line's bit, releasing passes the mask with that bit cleared.
void mouse_left_button(int pressed)
{
    if (pressed) {
        joystick_port_press(mouse_port, JOYSTICK_FIRE);
    } else {
        joystick_port_release(mouse_port, static_cast<std::uint8_t>(~JOYSTICK_FIRE));
    }
}

// The 1351 reports its right button as joystick up. For the other types it is only remembered here
// and appears through mouse_pot_x.
void mouse_right_button(int pressed)
{
    if (mouse_type == MOUSE_TYPE_1351) {
        if (pressed) {
            joystick_port_press(mouse_port, JOYSTICK_UP);
        } else {
            joystick_port_release(mouse_port, static_cast<std::uint8_t>(~JOYSTICK_UP));
        }
        return;
    }
    button_flags = pressed ? (button_flags | 1) : (button_flags & ~1);
}

std::uint8_t mouse_pot_x()
{
    if (mouse_type == MOUSE_TYPE_1351) {
        return host_x();
    }
    return (button_flags & 1) ? 0xFF : 0x00;
}

std::uint8_t mouse_pot_y()
{
    if (mouse_type == MOUSE_TYPE_1351) {
        return host_y();
    }
    return 0xFF;
}

// Follows bit 4 of the written value: falling, rising, falling, rising takes the state from 0 to
// 4, with movement latched on the first edge. Writes that do not bring the expected edge leave
// states 0 to 3 unchanged.
void mouse_neos_strobe(std::uint8_t value)
{
    bool edge = ((value ^ neos_prev) & 0x10) != 0;
    bool high = (value & 0x10) != 0;
    switch (neos_state) {
    case 0:
        if (edge && !high) {
            neos_state = 1;
            neos_compute_movement();
        }
        break;
    case 1:
        if (edge && high) {
            neos_state = 2;
        }
        break;
    case 2:
        if (edge && !high) {
            neos_state = 3;
        }
        break;
    case 3:
        if (edge && high) {
            neos_state = 4;
            if (neos_alarm) {
                // The transfer times out 100 cycles after the last edge, which returns the state
                // to 0.
                alarm_set(neos_alarm, maincpu_clock + 100);
            }
        }
        break;
    case 4:
        // Any further write, edge or not, ends the last nibble. State 5 reads as 0xFF and lasts
        // until the alarm.
        neos_state = 5;
        break;
    default:
        break;
    }
    // Stored after the comparison, so one level change counts as one edge.
    neos_prev = value;
}

// Order of nibbles: x high, x low, y high, y low, with the upper four bits set. For x = 0xFA and y
// = 6 the reads give 0xFF, 0xFA, 0xF0, 0xF6. Reading does not advance the state.
std::uint8_t mouse_neos_read()
{
    switch (neos_state) {
    case 1:
        return static_cast<std::uint8_t>((neos_x >> 4) | 0xF0);
    case 2:
        return static_cast<std::uint8_t>(neos_x | 0xF0);
    case 3:
        return static_cast<std::uint8_t>((neos_y >> 4) | 0xF0);
    case 4:
        return static_cast<std::uint8_t>(neos_y | 0xF0);
    default:
        return 0xFF;
    }
}

std::uint8_t mouse_amiga_read()
{
    // Neighbouring entries, the last and first included, differ in one bit, as quadrature lines
    // must.
    static constexpr std::uint8_t gray[4] = {0, 1, 5, 4};
    // The quadrature lines change one step at a time; the rest of a fast movement follows on the
    // next reads, so that none of it is lost.
    std::uint8_t ny = static_cast<std::uint8_t>(~host_y());
    if (ny != amiga_last_y) {
        int step = amiga_step(ny, amiga_last_y);
        amiga_y += step;
        // Holds the position the lines have reached, not the latest readout; the gap between them
        // is the movement still to be delivered.
        amiga_last_y = static_cast<std::uint8_t>(amiga_last_y + step);
    }
    std::uint8_t nx = host_x();
    if (nx != amiga_last_x) {
        int step = amiga_step(nx, amiga_last_x);
        amiga_x += step;
        amiga_last_x = static_cast<std::uint8_t>(amiga_last_x + step);
    }
    // The y lines use bits 0 and 2, the x lines bits 1 and 3. Counters of x = 1 and y = 2 give 2 |
    // 5 | 0xF0 = 0xF7. Masking with 3 also keeps negative counters in range: -1 selects entry 3.
    return static_cast<std::uint8_t>((gray[amiga_x & 3] << 1) | gray[amiga_y & 3] | 0xF0);
}

} // namespace ktr
