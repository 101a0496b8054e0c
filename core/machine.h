// Machine control: the one way to reset the emulated machine, and the JAM report.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

// Reset modes.
enum : int {
    MACHINE_RESET_MODE_SOFT = 0,
    MACHINE_RESET_MODE_HARD = 1,
};

// Event type of a machine reset (4 bytes: the mode, little-endian).
inline constexpr unsigned EVENT_RESET = 8;

extern int jam_never_ask;

// Records the reset in the history, sends it to the netplay peer or (during playback) drops it.
void machine_request_reset(int mode);
// The machine-level part of a reset; the processor reset follows at the next instruction boundary.
void machine_reset_now(int mode);
// A recorded or received reset entry: 4 bytes, the mode little-endian.
void machine_apply_reset_event(const std::uint8_t *data);
// Called by every processor reset.
void maincpu_machine_reset_hook();

// Answers of the JAM report.
enum : int {
    JAM_CONTINUE = 0,
    JAM_RESET = 1,
    JAM_HARD_RESET = 2,
    JAM_MONITOR = 3,
};
int machine_report_jam(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Shows the JAM text and returns the dialog's answer (0 reset, 1 hard reset, 2 monitor, any other
// continue). Installed by the user interface; headless programs install their own.
extern int (*machine_jam_dialog)(const char *text);

// The parts of a reset done by modules outside the core (the machine, its memory map, autostart,
// frame synchronisation). Each module installs its entries when it starts; null entries are skipped.
struct machine_reset_hooks {
    void (*clear_frame_counter)() = nullptr; // hard reset: frame synchronisation's frame counter to 0
    void (*powerup)() = nullptr;             // hard reset: the machine's power-up hook
    void (*reset)() = nullptr;               // every reset: the machine's chips and devices
    void (*autostart_cancel)() = nullptr;    // every reset: stop an autostart in progress
    void (*build_tables)() = nullptr;        // every reset: rebuild the memory tables
    void (*pause_speed_eval)() = nullptr;    // every reset: restart speed measurement
};
extern machine_reset_hooks machine_hooks;

struct display_canvas;

// The user interface's message boxes for the machines, installed by the window layer when it comes up;
// null entries (console mode, tests) leave the text to the machine's log.
struct machine_ui_boxes {
    void (*error_box)(const char *text) = nullptr;
    void (*info_box)(const char *text) = nullptr;
};
extern machine_ui_boxes machine_ui;

// The clock rates of the current video standard, kept by the running machine.
struct machine_timing_values {
    std::uint32_t cycles_per_line = 0;
    std::uint32_t cycles_per_frame = 0;
    std::uint32_t cycles_per_second = 0;
    double refresh_rate = 0.0;
    std::uint32_t lines_per_frame = 0;
};
extern machine_timing_values machine_timing;

// The host mouse's readouts (bits 1-6; 255 when the mouse is off) and its capture switch.
struct mouse_host {
    std::uint8_t (*pot_x)() = nullptr;
    std::uint8_t (*pot_y)() = nullptr;
    void (*set_enabled)(int on) = nullptr;
};

// Watcher of a processor loop: called before each opcode fetch; non-zero stops the loop there.
using machine_watch_func = int (*)(std::uint16_t pc, CLOCK clk, void *data);

// The window layer's menu sets (menus, accelerators and the machine's own dialogs), one per machine.
enum class machine_menu_set : int { c64, c64dtv };

// What the user interface shows of a machine, as plain data that the machine's table fills; the
// window layer keeps the menus and dialogs themselves and picks them by `menus`.
struct machine_ui_descriptor {
    const char *about_name;  // the first line of the About box
    machine_menu_set menus;
    bool stereo_sid;         // the SID settings offer a second SID
};

// One emulated machine as program start-up sees it: each program (and the headless runner) hands
// the table of its machine to the session, which brings the modules up around it.
struct machine_ops {
    const char *name;                 // settings section, system-file folder, fliplist file, banner
    void (*create_chip_contexts)();   // before any setting: setters may use the contexts
    int (*register_resources)();      // the machine's modules' settings in their order
    int (*register_options)();        // and their options
    int (*init)();                    // with the settings in place; negative: the machine cannot start
    void (*shutdown)();
    void (*free_resources)();         // the machine's string settings
    void (*frame_hook)();             // once per emulated frame
    display_canvas *(*canvas_by_index)(int n);
    // The machine's copies of the process modes, set before init.
    int *console_mode;
    int *tune_player_mode;
    // The system-file settings the machine cannot start without, for the failure message.
    const char *const *rom_settings;
    int rom_setting_count;
    const machine_ui_descriptor *ui;  // null: the window layer has nothing for it (it shows the C64's)
    // The machine's main processor loop: run forever, or start (binding the fetch pointers and
    // requesting the first reset), run until asked to stop (optionally watched) and ask to stop.
    void (*run_loop)(); // never returns
    void (*loop_start)();
    void (*loop_run)();
    void (*loop_run_watched)(machine_watch_func watch, void *data);
    void (*loop_request_exit)();
    // The mouse on the machine's ports: buttons from the host, and the host's readouts.
    void (*mouse_left_button)(int pressed);
    void (*mouse_right_button)(int pressed);
    void (*mouse_set_host)(const mouse_host &host);
};

// The machine of the running session; null before start-up.
extern const machine_ops *machine_current;

} // namespace ktr
