// Keyboard host layer: key messages to host key codes, names and keymap-file text of the codes, and
// the default key set.
#include "win/kbdhost.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "c64/keyboard.h"

namespace ktr {

namespace {

constexpr const char *key_names[KBDHOST_NUM_CODES] = {
    "None", "Esc", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "Backspace", "Tab",
    "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "{", "}", "Enter", "Left Ctrl", "A", "S",
    "D", "F", "G", "H", "J", "K", "L", ";", "'", "`", "Left Shift", "\\", "Z", "X", "C", "V",
    "B", "N", "M", ",", ".", "/", "Right Shift", "Numpad *", "Left Alt", "Space", "Caps Lock", "F1", "F2", "F3",
    "F4", "F5", "F6", "F7", "F8", "F9", "F10", "Num Lock", "Scroll Lock", "Numpad 7", "Numpad 8", "Numpad 9",
    "Numpad -", "Numpad 4", "Numpad 5", "Numpad 6", "Numpad +", "Numpad 1", "Numpad 2", "Numpad 3", "Numpad 0",
    "Numpad .", "SysReq", "85", "86", "F11", "F12", "Home", "Up", "PgUp", "Left", "Right", "End", "Down",
    "PgDown", "Ins", "Del", "Numpad Enter", "Right Ctrl", "Pause", "PrtScr", "Numpad /", "Right Alt", "Break",
    "Left Win95", "Right Win95",
};

// Extended scan codes with a code of their own; every other extended key is no key.
struct extended_row {
    int scan;
    int code;
};
constexpr extended_row extended_keys[] = {
    {0x1C, 99}, {0x1D, 100}, {0x35, 103}, {0x45, 69}, {0x47, 89}, {0x48, 90}, {0x49, 91}, {0x4B, 92},
    {0x4D, 93}, {0x4F, 94},  {0x50, 95},  {0x51, 96}, {0x52, 97}, {0x53, 98}, {0x5B, 106}, {0x5C, 107},
};

char name_buffer[20];

void (*sink_down)(int) = keyboard_host_key_down;
void (*sink_up)(int) = keyboard_host_key_up;

// The machine scans its keyboard about every 1/60 s and latches the matrix a little late, so a key
// pressed and released between two scans would never be seen. Key changes therefore wait, in order,
// until the key they change has kept its last state for this many frames.
constexpr int HOLD_FRAMES = 2;

struct key_change {
    int code;
    bool down;
    bool changes_state;  // false for a repeated press of a held key: it needs no waiting
};

// A ring of waiting changes; no typist gets this far ahead of two frames per key.
constexpr std::size_t QUEUE_SIZE = 256;

struct key_queue {
    std::array<key_change, QUEUE_SIZE> ring{};
    std::size_t head = 0;
    std::size_t count = 0;
    long frame = 0;
    std::array<long, KBDHOST_NUM_CODES> changed_at{};  // frame of the last change delivered per key
    std::array<bool, KBDHOST_NUM_CODES> queued_down{}; // state after every change queued so far

    void clear()
    {
        head = 0;
        count = 0;
        frame = 0;
        changed_at.fill(-HOLD_FRAMES);
        queued_down.fill(false);
    }
};

key_queue &queue()
{
    static key_queue q = [] {
        key_queue k;
        k.clear();
        return k;
    }();
    return q;
}

void deliver(const key_change &c)
{
    void (*sink)(int) = c.down ? sink_down : sink_up;
    if (sink != nullptr) {
        sink(c.code);
    }
}

// Hands on every waiting change whose key has kept its state long enough, oldest first.
void deliver_due()
{
    key_queue &q = queue();
    while (q.count > 0) {
        const key_change &c = q.ring[q.head];
        const std::size_t code = static_cast<std::size_t>(c.code);
        if (c.changes_state && q.frame - q.changed_at[code] < HOLD_FRAMES) {
            return;
        }
        if (c.changes_state) {
            q.changed_at[code] = q.frame;
        }
        const key_change now = c;
        q.head = (q.head + 1) % QUEUE_SIZE;
        --q.count;
        deliver(now);
    }
}

void enqueue(int code, bool down)
{
    key_queue &q = queue();
    if (q.count == QUEUE_SIZE) {
        // Far behind: the oldest change goes now rather than getting lost.
        const key_change oldest = q.ring[q.head];
        q.head = (q.head + 1) % QUEUE_SIZE;
        --q.count;
        q.changed_at[static_cast<std::size_t>(oldest.code)] = q.frame;
        deliver(oldest);
    }
    const std::size_t index = static_cast<std::size_t>(code);
    const bool changes = q.queued_down[index] != down;
    q.queued_down[index] = down;
    q.ring[(q.head + q.count) % QUEUE_SIZE] = {code, down, changes};
    ++q.count;
    deliver_due();
}

} // namespace

int kbdhost_code_from_scan(int scan, bool extended)
{
    scan &= 0xFF;
    if (!extended) {
        // Scan codes beyond the table name no key of their own.
        return scan < KBDHOST_NUM_CODES ? scan : 0;
    }
    for (const extended_row &r : extended_keys) {
        if (r.scan == scan) {
            return r.code;
        }
    }
    return 0;
}

int kbdhost_code_from_lparam(std::intptr_t lparam)
{
    return kbdhost_code_from_scan(static_cast<int>((lparam >> 16) & 0xFF), ((lparam >> 24) & 1) != 0);
}

void kbdhost_key_down(int virtual_key, std::intptr_t lparam)
{
    if (virtual_key == 255) {
        return;
    }
    enqueue(kbdhost_code_from_lparam(lparam), true);
}

void kbdhost_key_up(int virtual_key, std::intptr_t lparam)
{
    if (virtual_key == 255) {
        return;
    }
    enqueue(kbdhost_code_from_lparam(lparam), false);
}

void kbdhost_frame()
{
    ++queue().frame;
    deliver_due();
}

int kbdhost_waiting()
{
    return static_cast<int>(queue().count);
}

void kbdhost_set_sink(void (*down)(int code), void (*up)(int code))
{
    sink_down = down;
    sink_up = up;
    queue().clear();
}

const char *kbdhost_key_name(int code)
{
    if (code < 0 || code >= KBDHOST_NUM_CODES) {
        return key_names[0];
    }
    return key_names[code];
}

int kbdhost_keyname_to_code(const char *text)
{
    if (!text || !*text) {
        return -1;
    }
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end || v < 0 || v > 0x7FFFFFFF) {
        return -1;
    }
    return static_cast<int>(v);
}

const char *kbdhost_code_to_keyname(int code)
{
    std::snprintf(name_buffer, sizeof name_buffer, "%li", static_cast<long>(code));
    return name_buffer;
}

void kbdhost_default_keyset(int codes[9])
{
    static constexpr int keys[9] = {100, 79, 80, 81, 75, 77, 71, 72, 73};
    for (int i = 0; i < 9; ++i) {
        codes[i] = keys[i];
    }
}

void kbdhost_init()
{
    queue().clear();
}

} // namespace ktr
