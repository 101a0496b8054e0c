// Event history: records what the user feeds into the machine with the clock at which it happened,
// plays it back from a start snapshot or a reset, sets milestones; its lists also carry netplay frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/types.h"

namespace ktr {

struct snapshot_file;

// Entry types.
enum : unsigned {
    EVENT_LIST_END = 0,
    EVENT_KEYBOARD_MATRIX = 1,  // 16 rows as 32-bit values, bit n = column n pressed
    EVENT_KEYBOARD_RESTORE = 2, // 32-bit value, 1 pressed, 0 released
    EVENT_JOYSTICK_VALUE = 3,   // changed port (1 or 2), port 1 value, port 2 value
    EVENT_DATASETTE = 4,        // 32-bit command
    EVENT_INITIAL = 5,          // start byte, [start snapshot name], version text
    EVENT_DETACH_DISK = 6,      // unit (0xFF all), 0
    EVENT_DETACH_TAPE = 7,      // 1, 0
    EVENT_RESETCPU = 8,         // 32-bit reset mode
    EVENT_TIMESTAMP = 9,        // one-second tick, never stored
    EVENT_ATTACHIMAGE = 10,     // unit, read-only, path and terminator, [image contents]
    EVENT_OVERFLOW = 11,        // clock-guard overflow
    EVENT_KEYBOARD_DELAY = 12,  // 32-bit cycles
    EVENT_JOYSTICK_DELAY = 13,  // 32-bit cycles
    EVENT_SYNC_TEST = 14,       // PC, A, X, Y, SP as 32-bit values
    EVENT_KEYBOARD_CLEAR = 15,  // no data
    EVENT_RESOURCE = 16,        // packed setting record
    EVENT_LAST_TYPE = 16,
};

// Start bytes of the start entry.
enum : std::uint8_t {
    EVENT_START_SNAPSHOT = 0,
    EVENT_START_RESET = 2,
};

// `EventStartMode` values.
enum : int {
    EVENT_START_MODE_FILE_SAVE = 0,
    EVENT_START_MODE_FILE_LOAD = 1,
    EVENT_START_MODE_RESET = 2,
    EVENT_START_MODE_PLAYBACK = 3,
};

struct event_entry {
    std::uint32_t type = 0;
    CLOCK clock = 0;
    std::vector<std::uint8_t> data; // its size is the entry's size
    std::unique_ptr<event_entry> next;
};

// A list always ends in an empty entry of type 0: `current` while recording (the entry that the
// next append fills), the entry that runs next while playing back.
struct event_history {
    std::unique_ptr<event_entry> head;
    event_entry *current = nullptr;

    event_history() = default;
    event_history(event_history &&) = default;
    event_history &operator=(event_history &&) = default;
    ~event_history();
};

// List operations.
void event_history_init(event_history *list);
void event_history_release(event_history *list);
// Copies the data for the types that carry some; ignores types above 16 and type 9.
void event_history_append(event_history *list, unsigned type, const void *data, std::size_t size);
// Appends an attach-image entry; the image's contents go with the first entry of a path.
void event_history_add_attach(event_history *list, int unit, const char *path, int read_only);
// Entries before the list's closing empty entry.
std::size_t event_history_length(const event_history *list);

// Whether an entry's data is what its type carries (units in range, texts terminated). A history or
// a netplay list is checked entry by entry before anything in it runs.
bool event_entry_is_valid(unsigned type, const std::uint8_t *data, std::size_t size);
// The plain file name rule for a recorded start snapshot: no folder part, not "." or "..".
bool event_is_plain_file_name(const char *name);

// What the history and netplay need of the machine and the user interface; the machine installs
// its entries at init. Null entries are skipped, and a missing snapshot function fails.
struct event_machine_hooks {
    const char *machine_name = "C64";
    int (*snapshot_save)(const char *path, int save_roms, int save_disks, int event_mode) = nullptr;
    int (*snapshot_load)(const char *path, int event_mode) = nullptr;
    std::uint32_t (*clock_rate)() = nullptr;

    void (*keyboard_apply_event_matrix)(const std::uint32_t *rows) = nullptr;
    void (*keyboard_apply_event_restore)(int value) = nullptr;
    void (*keyboard_apply_network_matrix)(const std::uint32_t *rows) = nullptr;
    void (*keyboard_set_net_delay)(int cycles) = nullptr;
    void (*keyboard_request_net_clear)() = nullptr;
    void (*joystick_apply_event)(const std::uint8_t *record) = nullptr;
    void (*joystick_apply_network_value)(const std::uint8_t *record) = nullptr;
    void (*joystick_set_net_delay)(int cycles) = nullptr;
    void (*datasette_replay_command)(CLOCK late, const std::uint32_t *command) = nullptr;
    // Attach the named image to the unit; null or empty name detaches (0xFF: every disk unit).
    int (*attach_apply_event)(int unit, const char *name) = nullptr;
    int (*tape_apply_event)(int unit, const char *name) = nullptr;

    // User interface. Without an error box the text goes to the default log.
    void (*error_box)(const char *text) = nullptr;
    void (*set_history_recording)(int on) = nullptr;
    void (*set_history_playback)(int on, const char *version) = nullptr;
    void (*set_history_time)(int current, int total) = nullptr;
    void (*post_status_text)(const char *text, int fade) = nullptr;
    void (*pause_speed_eval)() = nullptr;
    double (*refresh_frequency)() = nullptr;
};
extern event_machine_hooks event_hooks;

// Module.
void event_init();
void event_shutdown();
int event_register_resources();
int event_register_options();

// What the input modules and machine control ask.
int event_is_recording();
int event_is_replaying();
// Appends an entry to the history while recording; otherwise nothing.
void event_log(unsigned type, const void *data, std::size_t size);
void event_log_attach_image(int unit, const char *path, int read_only);
// Called by machine control on every machine reset.
void event_reset_hook();

// User commands; 0, or -1 when the state does not allow them.
int event_recording_begin();
int event_recording_stop();
int event_replay_begin();
int event_replay_stop();
int event_mark_milestone();
int event_return_to_milestone();

// The "EVENT" snapshot module, written and read by the machine snapshot; nothing when the flag is 0.
int event_history_write_module(snapshot_file *s, int event_flag);
int event_history_read_module(snapshot_file *s, int event_flag);

// Runs a netplay list at once, in list order, up to its first type-0 entry; clocks are ignored.
void event_execute_list(const event_history *list);

// Clock-guard hook.
void event_clock_overflow(CLOCK amount, void *data);

// `EventSnapshotDir` joined with the name; kept until the next call.
const char *event_path(const char *name);

// The attached-image name list: recorded path -> local private copy.
void event_image_names_reset();

// For tests and the netplay layer: the global history and the seconds counters.
const event_history *event_current_history();
int event_seconds_counter();
int event_total_seconds();
// Shows an error text through the error box hook (or the default log).
void event_error_box(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ktr
