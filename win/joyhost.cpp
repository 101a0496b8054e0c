// Joystick host layer on the user-interface layer's game controllers.
#include "win/joyhost.h"

#include "core/cmdline.h"
#include "core/resources.h"
#include "core/maincpu.h"
#include "c64/joystick.h"

namespace ktr {

namespace {

struct port_settings {
    int fire_button = 0;
    int autofire_button = 0;
    int autofire_axis = 0;
    int autofire_speed = 16;
};
port_settings ports[2];

void (*sink_assign)(int, std::uint8_t) = joystick_port_assign;
// The lines a controller last drove on each port: a port switched away from its controller lets them
// go, or a held direction or fire would stay pressed for good.
std::uint8_t driven[2] = {0, 0};

std::uint32_t main_clock()
{
    return static_cast<std::uint32_t>(maincpu_clock);
}
std::uint32_t (*clock_source)() = main_clock;

port_settings &port_of(void *param)
{
    return ports[resource_param_int(param) == 1 ? 1 : 0];
}

int set_fire(int value, void *param)
{
    port_of(param).fire_button = value < 0 ? 0 : value;
    return 0;
}

int set_autofire_button(int value, void *param)
{
    port_of(param).autofire_button = value < 0 ? 0 : value;
    return 0;
}

int set_autofire_axis(int value, void *param)
{
    port_of(param).autofire_axis = value < 0 ? 0 : value;
    return 0;
}

// A rate outside 1-32 is refused: it sets the autofire period, which must never be 0.
int set_autofire_speed(int value, void *param)
{
    if (value < 1 || value > 32) {
        return -1;
    }
    port_of(param).autofire_speed = value;
    return 0;
}

const resource_int_decl settings[] = {
    {"JoyFire1Button", 0, RES_EVENT_NO, 0, &ports[0].fire_button, set_fire, resource_param_of(0)},
    {"JoyFire2Button", 0, RES_EVENT_NO, 0, &ports[1].fire_button, set_fire, resource_param_of(1)},
    {"JoyAutofire1Button", 0, RES_EVENT_NO, 0, &ports[0].autofire_button, set_autofire_button, resource_param_of(0)},
    {"JoyAutofire2Button", 0, RES_EVENT_NO, 0, &ports[1].autofire_button, set_autofire_button, resource_param_of(1)},
    {"JoyAutofire1Axis", 0, RES_EVENT_NO, 0, &ports[0].autofire_axis, set_autofire_axis, resource_param_of(0)},
    {"JoyAutofire2Axis", 0, RES_EVENT_NO, 0, &ports[1].autofire_axis, set_autofire_axis, resource_param_of(1)},
    {"JoyAutofire1Speed", 16, RES_EVENT_NO, 0, &ports[0].autofire_speed, set_autofire_speed, resource_param_of(0)},
    {"JoyAutofire2Speed", 16, RES_EVENT_NO, 0, &ports[1].autofire_speed, set_autofire_speed, resource_param_of(1)},
    {},
};

// A button setting n names button n (from 1); -1 for none or one the controller does not have.
int button_index(int setting, const hostui_joystick_state &s)
{
    if (setting <= 0 || setting > s.button_count || setting > 32) {
        return -1;
    }
    return setting - 1;
}

bool pressed(const hostui_joystick_state &s, int index)
{
    return index >= 0 && (s.buttons & (1u << index)) != 0;
}

// Left/up when at most a quarter of the range above the minimum, right/down from three quarters.
// An axis whose range is empty counts as no axis.
void direction(const hostui_joystick_state &s, int axis, std::uint8_t low_bit, std::uint8_t high_bit,
               std::uint8_t *bits)
{
    if (axis >= s.axis_count || s.axis_max[axis] <= s.axis_min[axis]) {
        return;
    }
    const long long min = s.axis_min[axis];
    const long long q = (static_cast<long long>(s.axis_max[axis]) - min) / 4;
    const long long v = s.axis[axis];
    if (v <= min + q) {
        *bits |= low_bit;
    }
    if (v >= min + 3 * q) {
        *bits |= high_bit;
    }
}

} // namespace

int joyhost_register_resources()
{
    return resource_declare_ints(settings);
}

int joyhost_register_options()
{
    static const option_row options[] = {
        {"-joydev1", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "JoyDevice1", 0, "<number>",
         "Set input device for joystick #1"},
        {"-joydev2", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "JoyDevice2", 0, "<number>",
         "Set input device for joystick #2"},
        {},
    };
    return option_add_table(options);
}

void joyhost_shutdown()
{
    // The controllers belong to the user-interface back end, which closes them.
}

std::uint8_t joyhost_port_bits(int port, const hostui_joystick_state &s, std::uint32_t clock)
{
    const port_settings &p = ports[port == 2 ? 1 : 0];
    std::uint8_t bits = 0;
    direction(s, 0, 4, 8, &bits);
    direction(s, 1, 1, 2, &bits);
    const int f = button_index(p.fire_button, s);
    const int a = button_index(p.autofire_button, s);
    bool fire = false;
    if (f < 0) {
        for (int b = 0; b < s.button_count && b < 32; ++b) {
            fire = fire || (b != a && pressed(s, b));
        }
    } else {
        fire = f != a && pressed(s, f);
    }
    if (a >= 0 && pressed(s, a)) {
        std::uint32_t period = 256u * static_cast<std::uint32_t>(p.autofire_speed);
        const int axis = p.autofire_axis - 1;
        if (axis >= 0 && axis < s.axis_count && s.axis_max[axis] > s.axis_min[axis]) {
            // The axis position from its minimum sets the period: 1 to 8193 cycles.
            const long long range = static_cast<long long>(s.axis_max[axis]) - s.axis_min[axis];
            const long long from_min = static_cast<long long>(s.axis[axis]) - s.axis_min[axis];
            period = static_cast<std::uint32_t>((from_min * 8192) / range + 1);
        }
        if (period == 0) {
            period = 1;
        }
        // Another fire button held as well keeps firing steadily.
        fire = fire || ((clock / period) & 16u) != 0;
    }
    if (fire) {
        bits |= 16;
    }
    return bits;
}

void joyhost_poll()
{
    for (int port = 1; port <= 2; ++port) {
        int device = 0;
        if (resource_fetch_int_fmt("JoyDevice%d", &device, port) != 0 || device < 4) {
            if (driven[port - 1] != 0 && sink_assign != nullptr) {
                sink_assign(port, 0);
            }
            driven[port - 1] = 0;
            continue;
        }
        hostui_joystick_state state;
        // A controller that is gone leaves the port alone until another is chosen.
        if (hostui_joystick_read(device - 4, &state) < 0) {
            continue;
        }
        const std::uint8_t bits = joyhost_port_bits(port, state, clock_source != nullptr ? clock_source() : 0);
        if (sink_assign != nullptr) {
            sink_assign(port, bits);
        }
        driven[port - 1] = bits;
    }
}

std::vector<std::string> joyhost_list_devices()
{
    std::vector<std::string> names;
    for (int i = 0; i < hostui_joystick_count(); ++i) {
        names.push_back(hostui_joystick_name(i));
    }
    return names;
}

std::vector<std::string> joyhost_list_axes(int device_value)
{
    hostui_joystick_state s;
    std::vector<std::string> names;
    if (hostui_joystick_read(device_value - 4, &s) == 0) {
        for (int a = 0; a < s.axis_count; ++a) {
            names.push_back("Axis " + std::to_string(a + 1));
        }
    }
    return names;
}

std::vector<std::string> joyhost_list_buttons(int device_value)
{
    hostui_joystick_state s;
    std::vector<std::string> names;
    if (hostui_joystick_read(device_value - 4, &s) == 0) {
        for (int b = 0; b < s.button_count; ++b) {
            names.push_back("Button " + std::to_string(b + 1));
        }
    }
    return names;
}

void joyhost_set_sink(void (*assign)(int port, std::uint8_t bits), std::uint32_t (*clock)())
{
    sink_assign = assign;
    clock_source = clock;
    driven[0] = driven[1] = 0;
}

} // namespace ktr
