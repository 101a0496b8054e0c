// Host key codes: their names, keymap-file text and the default joystick key set.
#include "host/hostkeynames.h"

#include <cstdio>
#include <cstdlib>

namespace ktr {

namespace {

// Turns a key message's scan code into a flat key code, and key codes into names or decimal text
// and back. A plain scan code is its own key code, while an extended one is looked up in a small
// table; both give 0 when there is no key. Key codes index the name table, so the order of the
// names is the numbering itself. Decimal text comes out of one static buffer, so a caller that
// needs two results must copy the first.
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

} // namespace

int kbdhost_code_from_scan(int scan, bool extended)
{
    // The low eight bits count. Scan 0x48 gives 72, "Numpad 8"; with the extended flag the table
    // turns it into 90, "Up".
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
    // The number must reach the end of the text, so "12a" gives -1. The result is not limited to
    // 0-107; kbdhost_key_name answers "None" beyond that.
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
    // 100 is Right Ctrl; the others are numpad 1, 2, 3, 4, 6, 7, 8 and 9.
    static constexpr int keys[9] = {100, 79, 80, 81, 75, 77, 71, 72, 73};
    for (int i = 0; i < 9; ++i) {
        codes[i] = keys[i];
    }
}

} // namespace ktr
