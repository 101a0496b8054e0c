// Monitor machine and host commands: numbers, the stack and text screen, snapshots, screenshots,
// settings, resets, the datasette, the cartridge, the keyboard buffer and host directories. What
// the monitor needs of the machine comes through hooks that the machine fills at start-up.
#pragma once

#include <cstdint>

#include "monitor/mon.h"

namespace ktr {

struct display_canvas;

// The cartridge system's entry points; null when no cartridge system is built in.
struct mon_cartridge_hooks_t {
    int (*insert_image)(int type, const char *name) = nullptr;
    void (*remove_image)(int device) = nullptr;
    void (*freeze)() = nullptr;
    void (*freeze_nmi_trigger)() = nullptr;
};
extern mon_cartridge_hooks_t mon_cartridge_hooks;

// The machine's services; null members make their commands report that they are unavailable.
struct mon_machine_hooks_t {
    void (*basic_bounds_get)(std::uint16_t *start, std::uint16_t *end) = nullptr;
    void (*basic_bounds_set)(std::uint16_t start, std::uint16_t end) = nullptr;
    int (*snapshot_save)(const char *name) = nullptr;
    int (*snapshot_load)(const char *name) = nullptr;
    display_canvas *(*canvas)(int index) = nullptr;
    int (*keybuf_push)(const char *text) = nullptr;
    void (*text_screen)(std::uint16_t *start, std::uint8_t *rows, std::uint8_t *columns) = nullptr;
    int (*datasette_command)(int command) = nullptr;
    int (*tape_attach)(const char *name) = nullptr;
    void (*tape_detach)() = nullptr;
    void (*settings_changed)() = nullptr;
};
extern mon_machine_hooks_t mon_machine_hooks;

void mon_show_number(long value);
void mon_show_bits(long value, const char *one, const char *zero);
void mon_backtrace();
void mon_show_screen();
void mon_not_available();
void mon_screenshot(const char *name, int format);
void mon_dump(const char *name);
void mon_undump(const char *name);
void mon_resource_get(const char *name);
void mon_resource_set(const char *name, const char *value);
void mon_reset_machine(int type);
void mon_tape_control(int command);
void mon_cart_freeze();
void mon_change_directory(const char *directory);
void mon_print_cwd();
void mon_list_directory(const char *directory);
void mon_keybuf(const char *text);

} // namespace ktr
