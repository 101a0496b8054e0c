// C64 keyboard: the 8 x 8 switch matrix CIA1 scans, host keys translated through keymap files
// (".zkm"), the shift keys handled apart, and the random delay before a change reaches the chips.
#pragma once

#include <cstdint>

namespace ktr {

struct snapshot_file;

inline constexpr int KBD_ROWS = 16;
inline constexpr int KBD_COLS = 8;
// INCLUDE lines nest at most this deep.
inline constexpr int KEYMAP_MAX_INCLUDE_DEPTH = 16;
// One load reads at most this many lines, its includes counted in.
inline constexpr long KEYMAP_MAX_LOAD_LINES = 100000;

// Shift flags of a keymap entry.
enum : int {
    KEYMAP_NO_SHIFT = 0,
    KEYMAP_VIRTUAL_SHIFT = 1,
    KEYMAP_LEFT_SHIFT = 2,
    KEYMAP_RIGHT_SHIFT = 4,
    KEYMAP_ALLOW_SHIFT = 8,
    KEYMAP_DESHIFT = 16,
    KEYMAP_ALLOW_OTHER = 32,
    KEYMAP_ALT_MAP = 256,
};

struct keymap_entry {
    std::int32_t key = 0;
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t shift = 0;
    std::int32_t spare = 0;
};

struct keyboard_matrix {
    std::uint32_t pending_rows[KBD_ROWS] = {};
    std::uint32_t pending_cols[KBD_COLS] = {};
    std::uint32_t latched_rows[KBD_ROWS] = {};
    std::uint32_t latched_cols[KBD_COLS] = {};
    std::uint32_t peer_rows[KBD_ROWS] = {};
    std::uint32_t peer_cols[KBD_COLS] = {};
    // Shift key positions from the keymap file; -1 until one names them.
    int lshift_row = -1, lshift_col = -1;
    int rshift_row = -1, rshift_col = -1;
    int vshift = 0; // 0 none, 1 the right shift key, 2 the left one
    int left_held = 0, right_held = 0, virtual_held = 0;
    int key_row = 0, key_col = 0;
    // Host keys with a special meaning, -1 = none.
    int restore_key_1 = -1, restore_key_2 = -1, key_4080 = -1, key_caps = -1;
    int net_delay = 0;
    int clear_requested = 0;
    int alternative_enabled = 0;
    int initialized = 0;
};
extern keyboard_matrix keyboard;

// Keys from the host layer.
void keyboard_host_key_down(int key);
void keyboard_host_key_up(int key);
int keyboard_set_key(int row, int column, int pressed);
void keyboard_latch_matrix();

// History playback and netplay.
void keyboard_apply_event_matrix(const std::uint32_t *rows);
void keyboard_apply_event_restore(int value);
void keyboard_apply_network_matrix(const std::uint32_t *rows);
void keyboard_set_net_delay(int cycles);
void keyboard_request_net_clear();

void keyboard_clear_request();
void keyboard_clear_all();
void keyboard_set_change_callback(void (*callback)(const std::uint32_t *rows));
void keyboard_set_4080_handler(void (*handler)(int pressed));
void keyboard_set_caps_handler(void (*handler)(int pressed));
void keyboard_set_alternative(int flag);
void keyboard_set_restore_handler(void (*handler)(int pressed));

// Keymaps.
int keyboard_keymap_load(const char *name);
int keyboard_keymap_write(const char *path);
int keyboard_keymap_select(int index, void *param = nullptr);
int keyboard_keymap_count();
// The table in use (ends with an entry of key 0) and its length.
const keymap_entry *keyboard_keymap_entries(int *count);
void keyboard_keymap_clear();

// Setters of `KeymapIndex`, `KeymapSymFile`, `KeymapPosFile`, `KeymapSymDeFile`.
int keyboard_set_keymap_index(int index, void *param);
int keyboard_set_keymap_file(const char *name, void *param);
int keyboard_keymap_index();

// Declares `KeymapIndex` and the three keymap file names (part of the machine's settings).
int keyboard_register_resources();

void keyboard_module_init();
void keyboard_module_shutdown();
void keyboard_shutdown_final();

int keyboard_snapshot_write(snapshot_file *s);
int keyboard_snapshot_read(snapshot_file *s);

} // namespace ktr
