// The DTV's mouse module: buttons and host readouts for the PS/2 mouse, paddle readouts 0, settings.
#include "dtv/ps2mouse.h"

#include "core/cmdline.h"
#include "core/resources.h"

namespace ktr {

int c64dtv_mouse_enabled = 0;
int ps2mouse_enabled = 0;

namespace {

mouse_host host;
std::uint8_t buttons = PS2MOUSE_BUTTONS_IDLE;

int set_mouse(int value, void *)
{
    c64dtv_mouse_enabled = value ? 1 : 0;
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

} // namespace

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
    return host.pot_x ? host.pot_x() : 0xFF;
}

std::uint8_t ps2mouse_host_y()
{
    return host.pot_y ? host.pot_y() : 0xFF;
}

} // namespace ktr
