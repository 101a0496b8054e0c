// The Hummer's analog-to-digital converter: a three-bit command clocked in on port B, the value
// registers it fills, the conversion read back bit by bit; and the settings of the converter and of
// the user-port joystick.
#include "dtv/hummeradc.h"

#include "c64/joystick.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/resources.h"

namespace ktr {

// Emulates a serial converter as a state machine that moves only when the computer writes the
// port. hummeradc_store compares each byte with the one before it to find clock edges: a falling
// edge takes in a data bit, a rising edge moves to the next state, and select high starts over.
// After three command bits, start_command picks the state that takes a value, runs a conversion or
// parks. hummeradc_read derives the data line from the state, so it must see the port after the
// store. The converter and the user-port joystick switch each other off through their settings.
hummeradc_state hummeradc;
int hummeradc_enabled = 0;
int hummer_userport_joy_enabled = 0;
int hummer_userport_joy_port = 2;

namespace {

log_handle adc_log = LOG_ERR;
bool adc_log_open = false;

constexpr std::uint8_t DATA = 0x01;
constexpr std::uint8_t CLOCK_LINE = 0x02;
constexpr std::uint8_t SELECT = 0x04;

// States in which a falling clock edge shifts a data bit in.
bool shifting_state(int s)
{
    // Each group stops one state short of its value's last bit, which is added without a shift:
    // 2-3 before 4 for the command, 5-11 before 12 for C or D, 13-15 before 16 for A, 17-18 before
    // 19 for B.
    return s == 2 || s == 3 || (s >= 5 && s <= 11) || (s >= 13 && s <= 15) || s == 17 || s == 18;
}

// Left alone gives the bottom of the scale, right alone the top, neither or both the middle.
std::uint8_t conversion()
{
    switch (joystick_latched.value[hummer_userport_joy_port] & (JOYSTICK_LEFT | JOYSTICK_RIGHT)) {
    case JOYSTICK_LEFT:
        return 0x00;
    case JOYSTICK_RIGHT:
        return 0xFF;
    default:
        return 0x80;
    }
}

void start_command()
{
    hummeradc.command = hummeradc.shift;
    // Indexed by command: 1 and 2 take a value for C and D, 3 for A, 4 takes one for B and goes on
    // to the conversion. Commands 0 and 7 answer with their lowest bit, 5 parks and 6 goes idle.
    static constexpr int next_state[8] = {32, 5, 5, 13, 17, 31, 0, 32};
    // The shift register can hold more than three bits after a snapshot load, which replaces it
    // but not the state. The state then stays at 4.
    if (hummeradc.command < 0 || hummeradc.command > 7) {
        log_write_message(adc_log, "BUG: Unknown command %i.", hummeradc.command);
        return;
    }
    hummeradc.state = next_state[hummeradc.command];
}

// The last bit of a value; the whole value goes to the register.
void end_value(std::uint8_t d, std::uint8_t *reg)
{
    // The last bit is ORed in without a shift, so it stays at bit 0.
    hummeradc.shift = static_cast<std::uint8_t>(hummeradc.shift | d);
    *reg = hummeradc.shift;
}

int set_exclusive(int value, int *own, const char *other_name, const int *other)
{
    // Switching on clears the other setting first, so both are not left on. A value of 0 skips
    // this branch, so the other setter, called with 0, does not call back here.
    if (value != 0 && *other != 0) {
        resource_assign_int(other_name, 0);
    }
    *own = value;
    return 0;
}

const resource_int_decl adc_settings[] = {
    {"hummeradc", 0, RES_EVENT_SAME, 0, &hummeradc_enabled, hummeradc_set_enabled, nullptr},
    {},
};

const option_row adc_options[] = {
    {"-hummeradc", SET_RESOURCE, NO_ARG, nullptr, nullptr, "hummeradc", 1, nullptr, "Enable the Hummer ADC"},
    {"+hummeradc", SET_RESOURCE, NO_ARG, nullptr, nullptr, "hummeradc", 0, nullptr, "Disable the Hummer ADC"},
    {},
};

const resource_int_decl joy_settings[] = {
    {"HummerUserportJoy", 0, RES_EVENT_SAME, 0, &hummer_userport_joy_enabled, c64dtv_set_hummer_userport_joy,
     nullptr},
    {"HummerUserportJoyPort", 2, RES_EVENT_SAME, 0, &hummer_userport_joy_port, c64dtv_set_hummer_userport_joy_port,
     nullptr},
    {},
};

const option_row joy_options[] = {
    {"-hummerusrjoy", SET_RESOURCE, NO_ARG, nullptr, nullptr, "HummerUserportJoy", 1, nullptr,
     "Enable the Hummer Userport Joystick Emulation"},
    {"+hummerusrjoy", SET_RESOURCE, NO_ARG, nullptr, nullptr, "HummerUserportJoy", 0, nullptr,
     "Disable the Hummer Userport Joystick emulation"},
    {"-hummerusrjoyport", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "HummerUserportJoyPort", {}, "<port>",
     "Select which joystick port should be mapped to the userport"},
    {},
};

} // namespace

void hummeradc_init()
{
    if (!adc_log_open) {
        adc_log = log_new_handle("HUMMERADC");
        adc_log_open = true;
    }
    hummeradc_reset();
}

void hummeradc_reset()
{
    // The clock line counts as low after this, so a first write with the clock high is a rising
    // edge; state 0 ignores it until select goes high.
    hummeradc = hummeradc_state{};
}

void hummeradc_shutdown()
{
}

bool hummeradc_clock_falling(std::uint8_t value)
{
    return (hummeradc.last_lines & CLOCK_LINE) != 0 && (value & CLOCK_LINE) == 0;
}

bool hummeradc_clock_rising(std::uint8_t value)
{
    return (hummeradc.last_lines & CLOCK_LINE) == 0 && (value & CLOCK_LINE) != 0;
}

void hummeradc_store(std::uint8_t value)
{
    hummeradc_state &h = hummeradc;
    // Works in any state and on every write with select high, so a command can get past its first
    // bit only once select is low again.
    if (value & SELECT) {
        h.state = 1;
    }
    const std::uint8_t d = value & DATA;
    // Both edges must be taken before last_lines is replaced at the end.
    const bool falling = hummeradc_clock_falling(value);
    const bool rising = hummeradc_clock_rising(value);
    const int s = h.state;
    if (s == 0 || (s >= 30 && s <= 33)) {
        // idle, parked, or answering the command's bit 0
    } else if (s == 1) {
        if (rising) {
            h.state = 2;
            h.shift = 0;
        }
    } else if (shifting_state(s)) {
        if (falling) {
            // Highest bit first. Command bits 1, 0, 0 give 2 in state 2, 4 in state 3, and 4 again
            // in state 4, where nothing is shifted: command 4.
            h.shift = static_cast<std::uint8_t>((h.shift | d) << 1);
        } else if (rising) {
            h.state++;
        }
    } else if (s == 20 || (s >= 22 && s <= 29) || s > 33) {
        // The steps through the answer: each rising edge shows the next bit, and the one in state
        // 29 leads to 30, where the converter waits for select.
        if (rising) {
            h.state++;
        }
    } else if (s == 4) {
        if (falling) {
            h.shift = static_cast<std::uint8_t>(h.shift | d);
        } else if (rising) {
            start_command();
        }
    } else if (s == 12) {
        if (falling) {
            end_value(d, h.command == 1 ? &h.reg_c : &h.reg_d);
        } else if (rising) {
            h.state = 0;
        }
    } else if (s == 16) {
        if (falling) {
            end_value(d, &h.reg_a);
        } else if (rising) {
            h.state = 0;
        }
    } else if (s == 19) {
        if (falling) {
            end_value(d, &h.reg_b);
        } else if (rising) {
            h.state = 20;
        }
    } else if (s == 21) {
        if (falling) {
            // The joystick is sampled here, one clock before the first answer bit, so later
            // movement does not alter the answer.
            h.shift = conversion();
        } else if (rising) {
            h.state = 22;
        }
    }
    h.last_lines = value;
}

std::uint8_t hummeradc_read()
{
    const hummeradc_state &h = hummeradc;
    const std::uint8_t lines = h.last_lines & (CLOCK_LINE | SELECT);
    if (h.state >= 22 && h.state <= 29) {
        // State 22 shows bit 7 and state 29 bit 0; a conversion of 0x80 reads as a 1 followed by
        // seven 0s.
        return static_cast<std::uint8_t>(lines | ((h.shift >> (29 - h.state)) & 1));
    }
    if (h.state == 32) {
        return static_cast<std::uint8_t>(lines | (h.command & 1));
    }
    return h.last_lines;
}

int hummeradc_set_enabled(int value, void *)
{
    return set_exclusive(value, &hummeradc_enabled, "HummerUserportJoy", &hummer_userport_joy_enabled);
}

int c64dtv_set_hummer_userport_joy(int value, void *)
{
    return set_exclusive(value, &hummer_userport_joy_enabled, "hummeradc", &hummeradc_enabled);
}

int c64dtv_set_hummer_userport_joy_port(int value, void *)
{
    // Other values become 2 without an error, which keeps the port fit to index the joystick array
    // in conversion().
    hummer_userport_joy_port = value == 1 || value == 2 ? value : 2;
    return 0;
}

int hummeradc_resources_init()
{
    return resource_declare_ints(adc_settings);
}

int hummeradc_cmdline_options_init()
{
    return option_add_table(adc_options);
}

int hummeradc_userport_joy_resources_init()
{
    return resource_declare_ints(joy_settings);
}

int hummeradc_userport_joy_options_init()
{
    return option_add_table(joy_options);
}

void hummeradc_snapshot_bytes(std::uint8_t out[6])
{
    // hummeradc_snapshot_restore must read the same positions; B stands before A.
    const hummeradc_state &h = hummeradc;
    out[0] = h.shift;
    out[1] = h.reg_b;
    out[2] = h.reg_a;
    out[3] = h.reg_c;
    out[4] = h.reg_d;
    out[5] = h.last_lines;
}

void hummeradc_snapshot_restore(const std::uint8_t in[6])
{
    hummeradc_state &h = hummeradc;
    h.shift = in[0];
    h.reg_b = in[1];
    h.reg_a = in[2];
    h.reg_c = in[3];
    h.reg_d = in[4];
    // The next store looks for clock edges against this byte, so it must come back with the
    // registers.
    h.last_lines = in[5];
}

} // namespace ktr
