// Host key codes (0-107: the PC keyboard's scan codes with the extended keys folded into codes of
// their own), their names, their text in keymap files and the default joystick key set. Plain
// tables, so the emulated keyboard and joysticks can read and write keymaps without the window layer.
#pragma once

namespace ktr {

inline constexpr int KBDHOST_NUM_CODES = 108;

// The host key code of a scan code as a key message reports it; 0 (no key) for an extended scan code
// without a code of its own.
int kbdhost_code_from_scan(int scan, bool extended);

// The key's name, e.g. "Numpad 8"; "None" for 0 and for codes out of range.
const char *kbdhost_key_name(int code);
// The decimal number in the text; -1 when the text is not a decimal number.
int kbdhost_keyname_to_code(const char *text);
// The code as decimal text, in a buffer that the next call overwrites.
const char *kbdhost_code_to_keyname(int code);
// Fire, south-west, south, south-east, west, east, north-west, north, north-east.
void kbdhost_default_keyset(int codes[9]);

} // namespace ktr
