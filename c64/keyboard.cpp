// C64 keyboard: matrix, keymaps, shift handling, delayed latching, events and snapshot.
#include "c64/keyboard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "c64/joystick.h"
#include "core/alarm.h"
#include "core/event.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/network.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "core/sysfile.h"
#include "host/hostkeynames.h"

namespace ktr {

// Host key codes are turned here into presses on the emulated switch matrix. A key is tried as
// RESTORE, 40/80 or CAPS key, then as a joystick keyset key, and last against the keymap table,
// which sets bits in the pending matrix. A latch after a random delay copies the pending matrix to
// the latched one; on a network link changes are queued as events and the peer matrix is latched
// instead. Each matrix is stored by row and by column, and both forms must change together. Until
// init has run, selecting a keymap only records its index.
keyboard_matrix keyboard;

namespace {


constexpr int NUM_KEYMAPS = 3;
constexpr std::size_t KEYMAP_INITIAL_CAPACITY = 150;

// What the module holds between init and shutdown, beside the matrix and the settings.
struct keyboard_module_state {
    log_handle log = LOG_DEFAULT;
    // Null until init creates it; schedule_latch then latches at once instead of waiting.
    alarm *latch_alarm = nullptr;
    // Order matters: a key press takes the first usable entry for its key and goes on to later
    // ones only under KEYMAP_ALLOW_OTHER.
    std::vector<keymap_entry> keymap;
    // The fixed seed makes the sequence of delays repeatable.
    std::minstd_rand delay_random{0x6502};
    void (*change_callback)(const std::uint32_t *rows) = nullptr;
    void (*handler_4080)(int pressed) = nullptr;
    void (*handler_caps)(int pressed) = nullptr;
    void (*handler_restore)(int pressed) = nullptr;
};

keyboard_module_state kbd;

// Slot of keymap_files in use. After init it moves only when a load has succeeded.
int keymap_index = 1;
// Heap strings owned by this module, replaced by the file setter and released at shutdown.
char *keymap_files[NUM_KEYMAPS] = {nullptr, nullptr, nullptr};

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The mask keeps the low 14 bits, so the delay is 0 to 16383 cycles.
CLOCK random_delay()
{
    return static_cast<CLOCK>(kbd.delay_random() & 0x3FFF);
}

// Transposes the row form into the column form, for matrices that arrive as rows only. With
// rows[2] = 0x05, bits 0 and 2 are set, so cols[0] and cols[2] each get bit 2, value 0x04.
void rebuild_columns(const std::uint32_t *rows, std::uint32_t *cols)
{
    for (int c = 0; c < KBD_COLS; ++c) {
        cols[c] = 0;
    }
    for (int r = 0; r < KBD_ROWS; ++r) {
        for (int c = 0; c < KBD_COLS; ++c) {
            if (rows[r] & (1u << c)) {
                cols[c] |= 1u << r;
            }
        }
    }
}

// Lays each row out as four bytes, low byte first, whatever the byte order of the host, so that
// events read the same everywhere. A value of 0x80 in row 1 gives bytes[4] = 0x80 and zeros in
// bytes 5 to 7.
void rows_to_bytes(const std::uint32_t *rows, std::uint8_t *bytes)
{
    for (int r = 0; r < KBD_ROWS; ++r) {
        for (int b = 0; b < 4; ++b) {
            bytes[r * 4 + b] = static_cast<std::uint8_t>(rows[r] >> (8 * b));
        }
    }
}

void latch_alarm_handler(CLOCK, void *)
{
    // Cancelled first, so that one setting of the alarm gives one latch.
    alarm_cancel(kbd.latch_alarm);
    keyboard_latch_matrix();
    std::uint8_t data[KBD_ROWS * 4];
    rows_to_bytes(keyboard.latched_rows, data);
    // Logged after the latch, so the event carries the matrix as it took effect and at that
    // moment, with the random delay already spent.
    event_log(EVENT_KEYBOARD_MATRIX, data, sizeof data);
}

// The latch copies the whole pending matrix when it happens, so key changes made during the wait
// take effect together.
void schedule_latch()
{
    if (kbd.latch_alarm) {
        alarm_set(kbd.latch_alarm, maincpu_clock + random_delay());
    } else {
        keyboard_latch_matrix();
    }
}

// After a change of the pending matrix: to the peer during netplay, else latched after a while.
void matrix_changed()
{
    if (network_link_active()) {
        // The delay travels ahead of the matrix because keyboard_apply_network_matrix sets its
        // alarm from net_delay, which has to be known by then. Two bytes hold it, as it never
        // exceeds 0x3FFF: 0x1234 is sent as 0x34, 0x12, 0, 0.
        std::uint32_t delay = random_delay();
        std::uint8_t d[4] = {static_cast<std::uint8_t>(delay), static_cast<std::uint8_t>(delay >> 8), 0, 0};
        network_queue_event(EVENT_KEYBOARD_DELAY, d, sizeof d);
        std::uint8_t data[KBD_ROWS * 4];
        rows_to_bytes(keyboard.pending_rows, data);
        network_queue_event(EVENT_KEYBOARD_MATRIX, data, sizeof data);
    } else {
        schedule_latch();
    }
}

// Does nothing while the keymap has named no position for this shift key, since both numbers are
// then -1.
void set_shift_key(int row, int col, int pressed)
{
    if (row >= 0 && col >= 0) {
        keyboard_set_key(row, col, pressed);
    }
}

// RESTORE is not part of the matrix and gets no random delay. On a network link the event is only
// queued and the handler is not called from here; otherwise the handler runs at once and the event
// is logged for playback.
void send_restore(int value)
{
    std::uint8_t d[4] = {static_cast<std::uint8_t>(value), 0, 0, 0};
    if (network_link_active()) {
        network_queue_event(EVENT_KEYBOARD_RESTORE, d, sizeof d);
        return;
    }
    if (kbd.handler_restore) {
        kbd.handler_restore(value);
    }
    event_log(EVENT_KEYBOARD_RESTORE, d, sizeof d);
}

// An entry for the alternative mapping counts only while that mapping is enabled, so the search
// passes over it to the next entry for the same key.
bool entry_usable(const keymap_entry &e, int key)
{
    if (e.key != key) {
        return false;
    }
    if ((e.shift & KEYMAP_ALT_MAP) && !keyboard.alternative_enabled) {
        return false;
    }
    return e.row >= 0;
}

// ---- Keymap files -----------------------------------------------------------------------------

// The next token of text at *p: separators before it are skipped, the one after it is consumed.
bool next_token(char **p, const char *separators, std::string *token)
{
    char *s = *p;
    // The test for the end of the text must come first: strchr also finds the terminating zero of
    // the separator list, so without it the scan would run past the end.
    while (*s && std::strchr(separators, *s)) {
        ++s;
    }
    if (!*s) {
        *p = s;
        return false;
    }
    char *start = s;
    while (*s && !std::strchr(separators, *s)) {
        ++s;
    }
    token->assign(start, static_cast<std::size_t>(s - start));
    // Only one separator is consumed, and never the terminating zero, so a later call stays inside
    // the text. From "7, 2" with blank and comma as separators the token is "7" and the rest is "
    // 2", whose blank the next call skips.
    if (*s) {
        ++s;
    }
    *p = s;
    return true;
}

// The whole text has to be a decimal number: "12" gives 12, while "12x" and an empty text are
// refused and leave the value alone.
bool parse_int(const std::string &text, int *value)
{
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool position_valid(int row, int col)
{
    return row >= 0 && row < KBD_ROWS && col >= 0 && col < KBD_COLS;
}

// Removes the first entry for the key by moving the last entry into its place, so the order of the
// table can change: A, B, C without A becomes C, B. A key with several definitions loses one per
// call.
void keymap_undef(int key)
{
    for (std::size_t i = 0; i < kbd.keymap.size(); ++i) {
        if (kbd.keymap[i].key == key) {
            kbd.keymap[i] = kbd.keymap.back();
            kbd.keymap.pop_back();
            return;
        }
    }
}

// A plain definition replaces an earlier plain one for the same key. Entries flagged 32 or 256 are
// never overwritten, as they stand beside others: after one with shift 33 (32 + 1), a line with
// shift 8 is appended, and a further plain line then replaces that second entry.
void keymap_define(int key, int row, int col, int shift)
{
    for (keymap_entry &e : kbd.keymap) {
        if (e.key == key && !(e.shift & (KEYMAP_ALLOW_OTHER | KEYMAP_ALT_MAP))) {
            e.row = row;
            e.column = col;
            e.shift = shift;
            return;
        }
    }
    // Grows by half, so 150 entries become 225. With a capacity of 0 or 1 this adds nothing and
    // push_back grows the table itself.
    if (kbd.keymap.size() == kbd.keymap.capacity()) {
        kbd.keymap.reserve(kbd.keymap.capacity() + kbd.keymap.capacity() / 2);
    }
    kbd.keymap.push_back(keymap_entry{key, row, col, shift, 0});
}

// One keymap load with all its INCLUDE lines: the files being read (outermost first), so that a file
// including itself, directly or through others, is refused; and the lines still allowed, so that includes
// fanning out cannot make one load read without end.
struct keymap_load {
    std::vector<std::string> open_files;
    long lines_left = KEYMAP_MAX_LOAD_LINES;
};

int keymap_read_file(const char *name, keymap_load &load);

// Handles the text after the '!'. Changes apply to the live table and settings at once, so the
// order of lines in a keymap file counts.
void keyword_line(char *p, keymap_load &load)
{
    std::string keyword;
    if (!next_token(&p, " \t:", &keyword)) {
        return;
    }
    if (keyword == "LSHIFT" || keyword == "RSHIFT") {
        std::string r, c;
        int row = 0, col = 0;
        if (next_token(&p, " \t,", &r) && next_token(&p, " \t,", &c) && parse_int(r, &row) && parse_int(c, &col)) {
            if (!position_valid(row, col)) {
                log_write_error(kbd.log, "Bad row/column value (%d/%d) for keysym `%s'.", row, col, keyword.c_str());
            } else if (keyword == "LSHIFT") {
                keyboard.lshift_row = row;
                keyboard.lshift_col = col;
            } else {
                keyboard.rshift_row = row;
                keyboard.rshift_col = col;
            }
        }
    } else if (keyword == "VSHIFT") {
        std::string which;
        next_token(&p, " \t,\r", &which);
        // A missing or unknown name gives 0, and virtual shift then presses no shift key.
        keyboard.vshift = which == "RSHIFT" ? 1 : which == "LSHIFT" ? 2 : 0;
    } else if (keyword == "CLEAR") {
        // The shift key positions are kept; LSHIFT and RSHIFT lines are what change them.
        kbd.keymap.clear();
        keyboard.vshift = 0;
        keyboard.restore_key_1 = keyboard.restore_key_2 = -1;
        keyboard.key_4080 = keyboard.key_caps = -1;
    } else if (keyword == "INCLUDE") {
        std::string file;
        if (next_token(&p, " \t", &file)) {
            // The outermost file counts too, so with 16 files open the innermost can include no
            // other.
            if (load.open_files.size() >= static_cast<std::size_t>(KEYMAP_MAX_INCLUDE_DEPTH)) {
                log_write_error(kbd.log, "Keymap `%s' nested too deeply; not included.", file.c_str());
            } else {
                // The result is not used: an include that cannot be opened does not stop the file
                // that names it.
                keymap_read_file(file.c_str(), load);
            }
        }
    } else if (keyword == "UNDEF") {
        std::string key;
        if (next_token(&p, " \t", &key)) {
            int k = kbdhost_keyname_to_code(key.c_str());
            if (k >= 0) {
                keymap_undef(k);
            }
        }
    }
    joystick_keyset_clear_held();
}

// A line is a key name, a row, a column and shift flags. Row and column select a matrix position,
// or, with a negative row, one of the special keys.
void key_line(char *p)
{
    std::string key, row_text, col_text, flags_text;
    if (!next_token(&p, " \t:", &key)) {
        return;
    }
    int k = kbdhost_keyname_to_code(key.c_str());
    if (k < 0) {
        log_write_error(kbd.log, "Could not find key `%s'!", key.c_str());
        return;
    }
    if (!next_token(&p, " \t,", &row_text) || !next_token(&p, " \t,", &col_text)) {
        return;
    }
    int row = std::atoi(row_text.c_str());
    int col = std::atoi(col_text.c_str());
    bool has_flags = next_token(&p, " \t", &flags_text);
    // The flags may be left out only for negative rows, where they have no use. An ordinary line
    // without them is passed over silently.
    if (!has_flags && row >= 0) {
        return;
    }
    int flags = has_flags ? std::atoi(flags_text.c_str()) : 0;
    if (row < 0) {
        if (row == -3 && col == 0) {
            keyboard.restore_key_1 = k;
        } else if (row == -3 && col == 1) {
            keyboard.restore_key_2 = k;
        } else if (row == -4 && col == 0) {
            keyboard.key_4080 = k;
        } else if (row == -4 && col == 1) {
            keyboard.key_caps = k;
        } else {
            log_write_error(kbd.log, "Bad row/column value (%d/%d) for keysym `%s'.", row, col, key.c_str());
        }
        return;
    }
    // Only the matrix's own rows and columns exist; anything else would index past it.
    if (!position_valid(row, col)) {
        log_write_error(kbd.log, "Bad row/column value (%d/%d) for keysym `%s'.", row, col, key.c_str());
        return;
    }
    keymap_define(k, row, col, flags);
}

void strip_line_end(char *line)
{
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
        line[--n] = 0;
    }
}

// Reads one file into the live table and calls itself through keyword_line for INCLUDE. Nothing is
// cleared first, so a file works as a patch on what is there unless it has a CLEAR line. Returns
// -1 when the file is not found, is already open in this load, or the line allowance ran out.
int keymap_read_file(const char *name, keymap_load &load)
{
    if (!name) {
        return -1;
    }
    std::string path;
    std::unique_ptr<std::FILE, file_closer> f(sysfile_open_found(name, &path, "r"));
    if (!f) {
        return -1;
    }
    std::error_code ec;
    // The canonical path lets one file reached under two names, such as "a.zkm" and "x/../a.zkm",
    // be recognised as the same. If it cannot be formed, the path as found is compared.
    std::string identity = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) {
        identity = path;
    }
    for (const std::string &open : load.open_files) {
        if (open == identity) {
            log_write_error(kbd.log, "Keymap `%s' includes itself; not included again.", path.c_str());
            return -1;
        }
    }
    log_write_message(kbd.log, "Loading keymap `%s'.", path.c_str());
    load.open_files.push_back(identity);
    char buffer[1000];
    while (std::fgets(buffer, sizeof buffer, f.get())) {
        // Exactly 100000 lines still load in full; the next one read finds 0 left, logs the
        // message and sets -1. The including files then see -1 on their next line and stop without
        // another message.
        if (load.lines_left <= 0) {
            if (load.lines_left == 0) {
                log_write_error(kbd.log, "Keymap `%s' reads more than %ld lines with its includes; the rest is not read.",
                                path.c_str(),
                                KEYMAP_MAX_LOAD_LINES);
            }
            load.lines_left = -1;  // one message per load
            break;
        }
        // Counts reads of at most 999 characters, so a longer line uses up more than one.
        --load.lines_left;
        strip_line_end(buffer);
        // Cut before the keyword test, so a '#' starts a comment anywhere in a line.
        char *hash = std::strchr(buffer, '#');
        if (hash) {
            *hash = 0;
        }
        if (!buffer[0]) {
            continue;
        }
        if (buffer[0] == '!') {
            keyword_line(buffer + 1, load);
        } else {
            key_line(buffer);
        }
    }
    // Only files still being read are listed, so the same file may be included again once it has
    // ended.
    load.open_files.pop_back();
    return load.lines_left < 0 ? -1 : 0;
}

} // namespace

// ---- Matrix -----------------------------------------------------------------------------------

int keyboard_set_key(int row, int column, int pressed)
{
    // Also keeps both shift counts below within range, since a negative or oversized shift is
    // undefined.
    if (!position_valid(row, column)) {
        return -1;
    }
    if (pressed) {
        // Row 1, column 7 sets 0x80 in pending_rows[1] and 0x02 in pending_cols[7].
        keyboard.pending_rows[row] |= 1u << column;
        keyboard.pending_cols[column] |= 1u << row;
    } else {
        keyboard.pending_rows[row] &= ~(1u << column);
        keyboard.pending_cols[column] &= ~(1u << row);
    }
    return 0;
}

// Makes the pending matrix, or on a network link the peer matrix, the one in effect. The callback
// gets a pointer to the live rows, not a copy.
void keyboard_latch_matrix()
{
    if (network_link_active()) {
        std::memcpy(keyboard.latched_rows, keyboard.peer_rows, sizeof keyboard.latched_rows);
        std::memcpy(keyboard.latched_cols, keyboard.peer_cols, sizeof keyboard.latched_cols);
    } else {
        std::memcpy(keyboard.latched_rows, keyboard.pending_rows, sizeof keyboard.latched_rows);
        std::memcpy(keyboard.latched_cols, keyboard.pending_cols, sizeof keyboard.latched_cols);
    }
    if (kbd.change_callback) {
        kbd.change_callback(keyboard.latched_rows);
    }
}

// Each stage that takes the key ends the search, so a key used by a keyset never reaches the
// matrix. During playback host keys are ignored, as they would mix with the recorded ones.
void keyboard_host_key_down(int key)
{
    if (event_is_replaying()) {
        return;
    }
    // Without a RESTORE handler the key goes on to the later stages; the 40/80 and CAPS keys below
    // are swallowed even without one.
    if (kbd.handler_restore && (key == keyboard.restore_key_1 || key == keyboard.restore_key_2)) {
        send_restore(1);
        return;
    }
    if (key == keyboard.key_4080 || key == keyboard.key_caps) {
        void (*h)(int) = key == keyboard.key_4080 ? kbd.handler_4080 : kbd.handler_caps;
        if (h) {
            h(1);
        }
        return;
    }
    for (int port = 1; port <= 2; ++port) {
        int dev = joystick_port_device(port);
        // Devices 1 to 3 are keysets, numbered 0 to 2 in the call. Port 1 is asked first.
        if (dev >= 1 && dev <= 3 && joystick_keyset_key_down(key, dev - 1, port)) {
            return;
        }
    }
    bool matched = false;
    for (const keymap_entry &e : kbd.keymap) {
        if (!entry_usable(e, key)) {
            continue;
        }
        matched = true;
        keyboard.key_row = e.row;
        keyboard.key_col = e.column;
        // Lifts both shift keys in the matrix but keeps the held flags, so that the release can
        // put them back. With left shift held and a key flagged 16, the shift bit goes off for the
        // press and returns when that key is released.
        if (e.shift == KEYMAP_NO_SHIFT || (e.shift & KEYMAP_DESHIFT)) {
            set_shift_key(keyboard.lshift_row, keyboard.lshift_col, 0);
            set_shift_key(keyboard.rshift_row, keyboard.rshift_col, 0);
        } else {
            if (e.shift & KEYMAP_VIRTUAL_SHIFT) {
                keyboard.virtual_held = 1;
            }
            if (e.shift & KEYMAP_LEFT_SHIFT) {
                keyboard.left_held = 1;
            }
            if (e.shift & KEYMAP_RIGHT_SHIFT) {
                keyboard.right_held = 1;
            }
            // The held flags of all keys decide here, not just this entry, so an entry flagged 8
            // goes through with whatever shift is already down.
            if (keyboard.left_held || (keyboard.virtual_held && keyboard.vshift == 2)) {
                set_shift_key(keyboard.lshift_row, keyboard.lshift_col, 1);
            }
            if (keyboard.right_held || (keyboard.virtual_held && keyboard.vshift == 1)) {
                set_shift_key(keyboard.rshift_row, keyboard.rshift_col, 1);
            }
        }
        // An entry flagged 32 is final unless a left or right shift is held; then the search goes
        // on and a later usable entry overrides its position.
        if (!((e.shift & KEYMAP_ALLOW_OTHER) && (keyboard.left_held || keyboard.right_held))) {
            break;
        }
    }
    if (!matched) {
        return;
    }
    // Done after the loop, so only the position of the last entry considered is pressed.
    keyboard_set_key(keyboard.key_row, keyboard.key_col, 1);
    matrix_changed();
}

// Mirrors keyboard_host_key_down stage by stage, so that a release goes to whatever took the
// press.
void keyboard_host_key_up(int key)
{
    if (event_is_replaying()) {
        return;
    }
    if (kbd.handler_restore && (key == keyboard.restore_key_1 || key == keyboard.restore_key_2)) {
        send_restore(0);
        return;
    }
    if (key == keyboard.key_4080 || key == keyboard.key_caps) {
        void (*h)(int) = key == keyboard.key_4080 ? kbd.handler_4080 : kbd.handler_caps;
        if (h) {
            h(0);
        }
        return;
    }
    for (int port = 1; port <= 2; ++port) {
        int dev = joystick_port_device(port);
        if (dev >= 1 && dev <= 3 && joystick_keyset_key_up(key, dev - 1, port)) {
            return;
        }
    }
    bool matched = false;
    for (const keymap_entry &e : kbd.keymap) {
        if (!entry_usable(e, key)) {
            continue;
        }
        matched = true;
        keyboard.key_row = e.row;
        keyboard.key_col = e.column;
        if (e.shift & KEYMAP_VIRTUAL_SHIFT) {
            keyboard.virtual_held = 0;
        }
        if (e.shift & KEYMAP_LEFT_SHIFT) {
            keyboard.left_held = 0;
        }
        if (e.shift & KEYMAP_RIGHT_SHIFT) {
            keyboard.right_held = 0;
        }
        // Works the shift keys out anew from the held flags, after this entry has cleared its own.
        // This ends a virtual shift and also restores a shift that the press had lifted.
        set_shift_key(keyboard.rshift_row, keyboard.rshift_col,
                      keyboard.right_held || (keyboard.virtual_held && keyboard.vshift == 1));
        set_shift_key(keyboard.lshift_row, keyboard.lshift_col,
                      keyboard.left_held || (keyboard.virtual_held && keyboard.vshift == 2));
        keyboard_set_key(e.row, e.column, 0);
        // Unlike the press, this does not look at the shift state, which may have changed in
        // between: the positions of all alternatives are released, so none stays stuck.
        if (!(e.shift & KEYMAP_ALLOW_OTHER)) {
            break;
        }
    }
    if (matched) {
        matrix_changed();
    }
}

// ---- Playback and netplay ---------------------------------------------------------------------

void keyboard_apply_event_matrix(const std::uint32_t *rows)
{
    std::memcpy(keyboard.pending_rows, rows, sizeof keyboard.pending_rows);
    rebuild_columns(keyboard.pending_rows, keyboard.pending_cols);
    // Latched without a delay, because recorded matrices were logged at the moment they were
    // latched.
    keyboard_latch_matrix();
}

void keyboard_apply_event_restore(int value)
{
    if (kbd.handler_restore) {
        kbd.handler_restore(value ? 1 : 0);
    }
}

void keyboard_apply_network_matrix(const std::uint32_t *rows)
{
    std::memcpy(keyboard.peer_rows, rows, sizeof keyboard.peer_rows);
    rebuild_columns(keyboard.peer_rows, keyboard.peer_cols);
    // A requested clear waits for the next peer matrix. It empties the pending and latched
    // matrices but not the peer one, so the rows just received still take effect when the alarm
    // runs.
    if (keyboard.clear_requested) {
        keyboard_clear_all();
        keyboard.clear_requested = 0;
    }
    if (kbd.latch_alarm) {
        alarm_set(kbd.latch_alarm, maincpu_clock + static_cast<CLOCK>(keyboard.net_delay));
    }
}

void keyboard_set_net_delay(int cycles)
{
    keyboard.net_delay = cycles;
}

void keyboard_request_net_clear()
{
    keyboard.clear_requested = 1;
}

void keyboard_clear_request()
{
    if (event_is_replaying()) {
        return;
    }
    // The clear is queued like a key change, and nothing is cleared here while the link is up.
    if (network_link_active()) {
        network_queue_event(EVENT_KEYBOARD_CLEAR, nullptr, 0);
        return;
    }
    keyboard_clear_all();
}

void keyboard_clear_all()
{
    std::memset(keyboard.pending_rows, 0, sizeof keyboard.pending_rows);
    std::memset(keyboard.pending_cols, 0, sizeof keyboard.pending_cols);
    std::memset(keyboard.latched_rows, 0, sizeof keyboard.latched_rows);
    std::memset(keyboard.latched_cols, 0, sizeof keyboard.latched_cols);
    joystick_clear_all();
    joystick_keyset_clear_held();
    // Held flags go with the matrix; otherwise the next key would press a shift that is no longer
    // down.
    keyboard.left_held = keyboard.right_held = keyboard.virtual_held = 0;
}

void keyboard_set_change_callback(void (*callback)(const std::uint32_t *rows))
{
    kbd.change_callback = callback;
}

void keyboard_set_4080_handler(void (*handler)(int pressed))
{
    kbd.handler_4080 = handler;
}

void keyboard_set_caps_handler(void (*handler)(int pressed))
{
    kbd.handler_caps = handler;
}

void keyboard_set_restore_handler(void (*handler)(int pressed))
{
    kbd.handler_restore = handler;
}

void keyboard_set_alternative(int flag)
{
    keyboard.alternative_enabled = flag ? 1 : 0;
}

// ---- Keymaps ----------------------------------------------------------------------------------

int keyboard_keymap_load(const char *name)
{
    keymap_load load;
    return keymap_read_file(name, load);
}

void keyboard_keymap_clear()
{
    kbd.keymap.clear();
    kbd.keymap.reserve(KEYMAP_INITIAL_CAPACITY);
}

// The pointer is good only until the table next changes, as growing may move it. An empty table
// may give null, so go by the count.
const keymap_entry *keyboard_keymap_entries(int *count)
{
    if (count) {
        *count = static_cast<int>(kbd.keymap.size());
    }
    return kbd.keymap.data();
}

int keyboard_keymap_count()
{
    return NUM_KEYMAPS;
}

// Before init only the index is recorded, and init loads it. Later the table is emptied first, so
// after a failed load it holds just what was read up to the failure, while keymap_index keeps its
// old value.
int keyboard_keymap_select(int index, void *)
{
    if (index < 0 || index >= NUM_KEYMAPS) {
        return -1;
    }
    const char *name = keymap_files[index];
    if (!keyboard.initialized) {
        keymap_index = index;
        return 0;
    }
    keyboard_keymap_clear();
    if (keyboard_keymap_load(name) < 0) {
        // A -directory without "$$" drops the program's own folders, and with them its keymaps.
        log_write_error(kbd.log, "Cannot load keymap `%s'. Keymaps are looked for in: %s (`$$' in -directory keeps "
                                 "the program's own folders).",
                        name ? name : "(null)", sysfile_search_path());
        return -1;
    }
    keymap_index = index;
    return 0;
}

int keyboard_set_keymap_index(int index, void *param)
{
    return keyboard_keymap_select(index, param);
}

// The parameter carries the slot number. The keymap is loaded again only if that slot is the one
// in use.
int keyboard_set_keymap_file(const char *name, void *param)
{
    int index = resource_param_int(param);
    if (index < 0 || index >= NUM_KEYMAPS) {
        return -1;
    }
    if (util_replace_string(&keymap_files[index], name) < 0) {
        return 0;
    }
    if (keyboard.initialized && index == keymap_index) {
        return keyboard_keymap_select(index, nullptr);
    }
    return 0;
}

int keyboard_keymap_index()
{
    return keymap_index;
}

namespace {

const char *const keymap_header[] = {
    "# ZELK keyboard mapping file",
    "#",
    "# A Keyboard map is read in as patch to the current map.",
    "#",
    "# File format:",
    "# - comment lines start with '#'",
    "# - keyword lines start with '!keyword'",
    "# - normal line has 'keysym/scancode row column shiftflag'",
    "#",
    "# Keywords and their lines are:",
    "# '!CLEAR'               clear whole table",
    "# '!INCLUDE filename'    read file as mapping file",
    "# '!LSHIFT row col'      left shift keyboard row/column",
    "# '!RSHIFT row col'      right shift keyboard row/column",
    "# '!VSHIFT shiftkey'     virtual shift key (RSHIFT or LSHIFT)",
    "# '!UNDEF keysym'        remove keysym from table",
    "#",
    "# Shiftflag can have the values:",
    "# 0      key is not shifted for this keysym/scancode",
    "# 1      key is shifted for this keysym/scancode",
    "# 2      left shift",
    "# 4      right shift",
    "# 8      key can be shifted or not with this keysym/scancode",
    "# 16     deshift key for this keysym/scancode",
    "# 32     another definition for this keysym/scancode follows",
    "# 256    key is used for an alternative keyboard mapping",
    "#",
    "# Negative row values:",
    "# 'keysym -1 n' joystick #1, direction n",
    "# 'keysym -2 n' joystick #2, direction n",
    "# 'keysym -3 0' first RESTORE key",
    "# 'keysym -3 1' second RESTORE key",
    "# 'keysym -4 0' 40/80 column key",
    "# 'keysym -4 1' CAPS (ASCII/DIN) key",
    "#",
};

} // namespace

// Writes the present table in the form keymap_read_file takes, so it can be loaded back.
int keyboard_keymap_write(const char *path)
{
    if (!path) {
        return -1;
    }
    std::unique_ptr<std::FILE, file_closer> f(std::fopen(path, "w"));
    if (!f) {
        return -1;
    }
    std::FILE *out = f.get();
    for (const char *line : keymap_header) {
        std::fprintf(out, "%s\n", line);
    }
    std::fprintf(out, "\n");
    // Loading only patches, so this line makes the written file start from an empty table. It must
    // precede VSHIFT, which CLEAR resets to 0; a virtual shift of 0 therefore needs no line.
    std::fprintf(out, "!CLEAR\n");
    std::fprintf(out, "!LSHIFT %d %d\n", keyboard.lshift_row, keyboard.lshift_col);
    std::fprintf(out, "!RSHIFT %d %d\n", keyboard.rshift_row, keyboard.rshift_col);
    if (keyboard.vshift == 1 || keyboard.vshift == 2) {
        std::fprintf(out, "!VSHIFT %s\n", keyboard.vshift == 1 ? "RSHIFT" : "LSHIFT");
    }
    std::fprintf(out, "\n");
    // Written in table order, on which the choice between several definitions of one key depends.
    for (const keymap_entry &e : kbd.keymap) {
        std::fprintf(out, "%s %d %d %d\n", kbdhost_code_to_keyname(e.key), e.row, e.column, e.shift);
    }
    std::fprintf(out, "\n");
    if (keyboard.restore_key_1 >= 0 || keyboard.restore_key_2 >= 0) {
        std::fprintf(out, "#\n# Restore key mappings\n#\n");
        if (keyboard.restore_key_1 >= 0) {
            std::fprintf(out, "%s -3 0\n", kbdhost_code_to_keyname(keyboard.restore_key_1));
        }
        if (keyboard.restore_key_2 >= 0) {
            std::fprintf(out, "%s -3 1\n", kbdhost_code_to_keyname(keyboard.restore_key_2));
        }
        std::fprintf(out, "\n");
    }
    if (keyboard.key_4080 >= 0) {
        std::fprintf(out, "#\n# 40/80 column key mapping\n#\n%s -4 0\n\n", kbdhost_code_to_keyname(keyboard.key_4080));
    }
    if (keyboard.key_caps >= 0) {
        std::fprintf(out, "#\n# CAPS (ASCII/DIN) key mapping\n#\n%s -4 1\n\n", kbdhost_code_to_keyname(keyboard.key_caps));
    }
    // The error mark stays set once any write has failed, so one test covers all lines above.
    return std::ferror(out) ? -1 : 0;
}

// ---- Life cycle -------------------------------------------------------------------------------

void keyboard_module_init()
{
    kbd.log = log_new_handle("Keyboard");
    kbd.latch_alarm = alarm_create(maincpu_alarm_queue, "Keyboard", latch_alarm_handler, nullptr);
    // Must be set before the select below, which would otherwise only note the index and load
    // nothing.
    keyboard.initialized = 1;
    keyboard_keymap_select(keymap_index, nullptr);
}

void keyboard_module_shutdown()
{
    for (char *&name : keymap_files) {
        heap_release(name);
        name = nullptr;
    }
    // The alarm belongs to the main alarm queue, which frees it. Everything else goes back to its
    // power-on value, the delay generator included, so that a new machine plays keys as the first.
    kbd = keyboard_module_state{};
    keyboard = keyboard_matrix{};
}

void keyboard_shutdown_final()
{
}

// ---- Snapshot ---------------------------------------------------------------------------------

namespace {

// Snapshot module "KEYBOARD" 1.0: the latched matrix, every row and then every column as a dword.
constexpr const char *KBD_SNAP_MODULE = "KEYBOARD";

struct keyboard_snapshot_image {
    std::uint32_t rows[KBD_ROWS] = {};
    std::uint32_t cols[KBD_COLS] = {};
};

// Used for both writing and reading, so the order and number of fields cannot differ between them:
// 16 rows and 8 columns of four bytes, 96 bytes in all.
template <class Io>
void keyboard_fields(Io &io, keyboard_snapshot_image &f)
{
    io.u32s(f.rows, KBD_ROWS);
    io.u32s(f.cols, KBD_COLS);
}

} // namespace

int keyboard_snapshot_write(snapshot_file *s)
{
    keyboard_snapshot_image f;
    std::memcpy(f.rows, keyboard.latched_rows, sizeof f.rows);
    std::memcpy(f.cols, keyboard.latched_cols, sizeof f.cols);
    return snapshot_write_module(s, KBD_SNAP_MODULE, 1, 0, [&](snapshot_writer &w) { keyboard_fields(w, f); });
}

// A snapshot without the module keeps the matrix; one cut short leaves it as it was and fails.
int keyboard_snapshot_read(snapshot_file *s)
{
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, KBD_SNAP_MODULE, &major, &minor);
    if (!m) {
        return 0;
    }
    keyboard_snapshot_image f;
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { keyboard_fields(r, f); }, KBD_SNAP_MODULE)) {
        return -1;
    }
    // Only the latched matrix is restored. The pending one is left alone, and the next latch from
    // it replaces these values.
    std::memcpy(keyboard.latched_rows, f.rows, sizeof f.rows);
    std::memcpy(keyboard.latched_cols, f.cols, sizeof f.cols);
    return snapshot_end_module(m) < 0 ? -1 : 0;
}

// Settings rows of the keymaps, declared with the machine's settings.
int keyboard_register_resources()
{
    // The parameter in each row is the slot number that keyboard_set_keymap_file reads back, so it
    // must match the keymap_files element beside it. The empty row ends the list.
    static const resource_string_decl strings[] = {
        {"KeymapSymFile", "host_sym_us.zkm", RES_EVENT_NO, nullptr, &keymap_files[0], keyboard_set_keymap_file,
         resource_param_of(0)},
        {"KeymapPosFile", "host_pos.zkm", RES_EVENT_NO, nullptr, &keymap_files[1], keyboard_set_keymap_file,
         resource_param_of(1)},
        {"KeymapSymDeFile", "host_sym_de.zkm", RES_EVENT_NO, nullptr, &keymap_files[2], keyboard_set_keymap_file,
         resource_param_of(2)},
        {},
    };
    static const resource_int_decl ints[] = {
        {"KeymapIndex", 1, RES_EVENT_NO, 0, &keymap_index, keyboard_set_keymap_index, nullptr},
        {},
    };
    if (resource_declare_strings(strings) < 0) {
        return -1;
    }
    return resource_declare_ints(ints);
}

} // namespace ktr
