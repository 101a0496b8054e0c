// The DTV's mouse module: the PS/2 mouse's line protocol, commands and movement reports; buttons and
// host readouts; paddle readouts 0; settings.
#include "dtv/ps2mouse.h"

#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/resources.h"

namespace ktr {

// Plays a PS/2 mouse on two port lines, one half clock period per alarm. ps2mouse_store_lines
// notices the computer's request to send and starts the alarm; clock_tick then toggles the clock
// and takes in a command byte in states 1 to 12. ps2mouse_handle_command puts the answer in a
// small ring, and states 13 to 23 send it byte by byte until the ring is empty and the alarm
// stops. Movement is read from the host callbacks when a command asks for it. Without the alarm
// that c64dtv_mouse_init creates, requests are ignored.
int c64dtv_mouse_enabled = 0;
int ps2mouse_enabled = 0;
ps2mouse_state ps2mouse;

namespace {

mouse_host host;
std::uint8_t buttons = PS2MOUSE_BUTTONS_IDLE;

int set_mouse(int value, void *)
{
    c64dtv_mouse_enabled = value ? 1 : 0;
    // The host callbacks may not be set yet; the setting is kept, but c64dtv_mouse_set_host does
    // not pass it on later.
    if (host.set_enabled) {
        host.set_enabled(c64dtv_mouse_enabled);
    }
    return 0;
}

const resource_int_decl int_resources[] = {
    {"ps2mouse", 0, RES_EVENT_SAME, 0, &ps2mouse_enabled, ps2mouse_set_enabled, nullptr},
    {"Mouse", 0, RES_EVENT_SAME, 0, &c64dtv_mouse_enabled, set_mouse, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row options[] = {
    {"-ps2mouse", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PS2Mouse", 1, nullptr, "Enable PS/2 mouse on userport"},
    {"+ps2mouse", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PS2Mouse", 0, nullptr, "Disable PS/2 mouse on userport"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

void set_button(std::uint8_t bit, int pressed)
{
    buttons = static_cast<std::uint8_t>(pressed ? (buttons | bit) : (buttons & ~bit));
}

constexpr std::uint8_t CLOCK_BIT = 0x40;
constexpr std::uint8_t DATA_BIT = 0x80;
// Half a PS/2 clock period.
constexpr CLOCK HALF_BIT = 75;

alarm *tick_alarm = nullptr;
log_handle mouse_log = LOG_ERR;
bool mouse_log_open = false;

void set_device_data(bool high)
{
    ps2mouse.device_lines = static_cast<std::uint8_t>(high ? (ps2mouse.device_lines | DATA_BIT)
                                                           : (ps2mouse.device_lines & ~DATA_BIT));
}

void data_follows_computer()
{
    set_device_data((ps2mouse.host_lines & DATA_BIT) != 0);
}

void release_lines()
{
    ps2mouse.device_lines |= CLOCK_BIT | DATA_BIT;
}

// One axis of a movement report: the movement as a byte, and the sign into the button byte. The
// host positions wrap within 0-127, so a jump across the wrap is a short move the other way.
std::uint8_t axis_movement(std::uint8_t now, std::uint8_t *last, std::uint8_t sign_bit, std::uint8_t *report)
{
    // From 0x7E to 0x02 the difference is 0x84, and adding 0x80 gives 4 with no sign. From 0x02 to
    // 0x7E it is 0x7C, which becomes 0xFC, or -4, with the sign bit set. Away from the wrap, 0x20
    // to 0x1C gives 0xFC directly.
    std::uint8_t d = static_cast<std::uint8_t>(now - *last);
    if (now < *last) {
        if (*last > 0x6F && now <= 0x0F) {
            d = static_cast<std::uint8_t>(d + 0x80);
        } else {
            *report |= sign_bit;
        }
    } else if (now > *last) {
        if (*last <= 0x0F && now > 0x6F) {
            *report |= sign_bit;
            d = static_cast<std::uint8_t>(d + 0x80);
        }
    }
    *last = now;
    return d;
}

// State 13: between bytes the device sends what waits in the ring. Returns whether to re-arm.
bool ready_to_send(bool clock_high)
{
    ps2mouse_state &m = ps2mouse;
    // An empty ring ends the exchange: state 0 lets ps2mouse_store_lines accept a new request, and
    // false stops the alarm.
    if (ps2mouse_queue_empty()) {
        release_lines();
        m.state = 0;
        return false;
    }
    if (!(m.host_lines & CLOCK_BIT)) {
        // The computer inhibits: hold the clock low with it and wait.
        m.device_lines &= static_cast<std::uint8_t>(~CLOCK_BIT);
        return true;
    }
    // The data line is low throughout this state, so this low clock half carries the start bit.
    // Parity begins at 1 because PS/2 uses odd parity: 0xFA has six ones, which flip it back to 1.
    if (!clock_high) {
        m.parity = 0x80;
        m.shift = ps2mouse_queue_get();
        m.state = 14;
    }
    return true;
}

void clock_tick(CLOCK, void *)
{
    ps2mouse_state &m = ps2mouse;
    alarm_cancel(tick_alarm);
    // Data is pulled low on every tick, so each state below must set it again if it is to be high.
    m.device_lines = static_cast<std::uint8_t>((m.device_lines ^ CLOCK_BIT) & ~DATA_BIT);
    const bool high = (m.device_lines & CLOCK_BIT) != 0;
    const bool host_one = (m.host_lines & DATA_BIT) != 0;
    bool rearm = true;
    // States past 23 do not exist and are handled as idle.
    const int state = m.state > 23 ? 0 : m.state;
    if (state == 0) {
        release_lines();
        m.state = 0;
        rearm = false;
    } else if (state == 1) {
        // The request left the clock high, so the first tick is a low half and leads straight to
        // the first data bit.
        m.shift = 0;
        m.parity = 0;
        data_follows_computer();
        if (!high) {
            m.state = 2;
        }
    } else if (state <= 9) {
        if (high) {
            // Bits arrive lowest first, so each enters at the top and moves down; after states 2
            // to 9 the first one is at bit 0.
            m.shift = static_cast<std::uint8_t>((m.shift >> 1) | (host_one ? 0x80 : 0));
            if (host_one) {
                m.parity ^= 0x80;
            }
        } else {
            m.state++;
        }
        data_follows_computer();
    } else if (state == 10 || state == 11) {
        // State 10 takes the parity bit and 11 the stop bit, both counted into parity. For 0xEB
        // that is six ones, a parity bit of 1 and a stop bit of 1: eight flips, which leave 0,
        // meaning correct.
        if (high) {
            if (host_one) {
                m.parity ^= 0x80;
            }
            set_device_data(true);
        } else if (state == 10) {
            set_device_data(true);
            m.state++;
        } else {
            // Acknowledge: data pulled low only when parity and stop bit were right.
            set_device_data((m.parity & 0x80) != 0);
            m.state++;
        }
    } else if (state == 12) {
        set_device_data(true);
        // The command handler moves the state to 13 itself; its result decides whether the clock
        // goes on.
        rearm = ps2mouse_handle_command(m.shift) != 0;
    } else if (state == 13) {
        rearm = ready_to_send(high);
    } else if (state <= 21) {
        if (high) {
            const bool bit = (m.shift & 1) != 0;
            set_device_data(bit);
            // Kept for the low half of the clock, because the next tick clears the data line
            // before this state runs again.
            m.latch = m.device_lines;
            if (bit) {
                m.parity ^= 0x80;
            }
            m.shift = static_cast<std::uint8_t>(m.shift >> 1);
        } else {
            set_device_data((m.latch & DATA_BIT) != 0);
            m.state++;
        }
    } else if (state == 22) {
        if (high) {
            set_device_data((m.parity & 0x80) != 0);
            m.latch = m.device_lines;
        } else {
            set_device_data((m.latch & DATA_BIT) != 0);
            m.state++;
        }
    } else {
        // The stop bit is high, and after its low half state 13 looks for the next byte.
        set_device_data(true);
        if (!high) {
            m.state = 13;
        }
    }
    if (rearm) {
        alarm_set(tick_alarm, maincpu_clock + HALF_BIT);
    }
}

} // namespace

void c64dtv_mouse_init()
{
    if (!mouse_log_open) {
        mouse_log = log_new_handle("ps2mouse");
        mouse_log_open = true;
    }
    // Created once; if the queue is not there yet, a later call tries again.
    if (tick_alarm == nullptr && maincpu_alarm_queue != nullptr) {
        tick_alarm = alarm_create(maincpu_alarm_queue, "PS2MOUSEAlarm", clock_tick, nullptr);
    }
    ps2mouse_reset();
}

void ps2mouse_reset()
{
    ps2mouse_state &m = ps2mouse;
    m.device_lines = 0xFF;
    m.host_lines = 0xFF;
    m.latch = 0xFF;
    // A tick still pending needs no cancelling: it finds state 0, releases the lines and does not
    // arm itself again.
    m.state = 0;
    m.parity = 0;
    m.ring_in = 0;
    m.ring_out = 0;
    m.last_x = 0;
    m.last_y = 0;
    buttons = PS2MOUSE_BUTTONS_IDLE;
}

void ps2mouse_store_lines(std::uint8_t value)
{
    ps2mouse_state &m = ps2mouse;
    m.host_lines = value;
    // Request to send: the computer releases the clock while it holds data low.
    if (!(m.latch & CLOCK_BIT) && (value & CLOCK_BIT) && m.state == 0 && !(value & DATA_BIT) && tick_alarm) {
        // Takes over the released clock, so that the first tick pulls it low.
        m.device_lines = value;
        m.state = 1;
        alarm_set(tick_alarm, maincpu_clock + HALF_BIT);
    }
    m.latch = value;
}

std::uint8_t ps2mouse_read_lines()
{
    return ps2mouse.device_lines;
}

int ps2mouse_queue_put(std::uint8_t value)
{
    ps2mouse_state &m = ps2mouse;
    // One of the eight slots stays free, since equal indexes mean empty. With ring_in at 7 and
    // ring_out at 0 the ring holds seven bytes and refuses another.
    const unsigned next = (m.ring_in + 1) & 7;
    if (next == m.ring_out) {
        return 0;
    }
    m.ring[m.ring_in] = value;
    m.ring_in = next;
    return 1;
}

bool ps2mouse_queue_empty()
{
    return ps2mouse.ring_in == ps2mouse.ring_out;
}

std::uint8_t ps2mouse_queue_get()
{
    ps2mouse_state &m = ps2mouse;
    // Does not test for an empty ring; the caller must do so first, as ready_to_send does.
    const std::uint8_t v = m.ring[m.ring_out];
    m.ring_out = (m.ring_out + 1) & 7;
    return v;
}

int ps2mouse_handle_command(std::uint8_t value)
{
    ps2mouse_state &m = ps2mouse;
    // Set before the command is looked at, so refusals are sent the same way as answers. The
    // result is nonzero when the whole answer was queued.
    m.state = 13;
    if (m.parity != 0) {
        return ps2mouse_queue_put(0xFC);
    }
    switch (value) {
    case 0xEB: {
        // Starts from the button byte, and the axis calls add their sign bits to it. They also
        // move the stored position, so the next report counts from here.
        std::uint8_t report = buttons;
        const std::uint8_t dx = axis_movement(ps2mouse_host_x(), &m.last_x, 0x10, &report);
        const std::uint8_t dy = axis_movement(ps2mouse_host_y(), &m.last_y, 0x20, &report);
        for (std::uint8_t b : {std::uint8_t{0xFA}, report, dx, dy}) {
            if (!ps2mouse_queue_put(b)) {
                return 0;
            }
        }
        return 1;
    }
    case 0xF0:
        // Takes the present position as the new base, so movement before this command is not
        // reported.
        m.last_x = ps2mouse_host_x();
        m.last_y = ps2mouse_host_y();
        return ps2mouse_queue_put(0xFA);
    case 0xF2:
        return ps2mouse_queue_put(0xFA) && ps2mouse_queue_put(0x00) ? 1 : 0;
    default:
        // Refused: the device says so, as after a parity error, rather than falling silent.
        return ps2mouse_queue_put(0xFC);
    }
}

int ps2mouse_set_enabled(int value, void *)
{
    ps2mouse_enabled = value;
    return 0;
}

int c64dtv_mouse_register_resources()
{
    return resource_declare_ints(int_resources);
}

int c64dtv_mouse_register_options()
{
    return option_add_table(options);
}

void c64dtv_mouse_left_button(int pressed)
{
    // Changes just the stored byte; the computer sees it in the next report it asks for.
    set_button(0x01, pressed);
}

void c64dtv_mouse_right_button(int pressed)
{
    set_button(0x02, pressed);
}

// The DTV's SID reads no paddles from the mouse.
std::uint8_t c64dtv_mouse_pot_x()
{
    return 0;
}

std::uint8_t c64dtv_mouse_pot_y()
{
    return 0;
}

void c64dtv_mouse_set_host(const mouse_host &h)
{
    host = h;
}

std::uint8_t ps2mouse_button_byte()
{
    return buttons;
}

std::uint8_t ps2mouse_host_x()
{
    // Without a host callback the position reads as 255.
    return host.pot_x ? host.pot_x() : 0xFF;
}

std::uint8_t ps2mouse_host_y()
{
    return host.pot_y ? host.pot_y() : 0xFF;
}

} // namespace ktr
