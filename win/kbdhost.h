// Keyboard host layer: host key codes (0-107, the PC keyboard's scan codes with the extended keys
// folded into codes of their own), key messages turned into them, their names, their text in keymap
// files and the default key set.
#pragma once

#include <cstdint>

namespace ktr {

inline constexpr int KBDHOST_NUM_CODES = 108;

// The host key code of a scan code as a key message reports it (bits 16-23 of its key data, the
// extended flag in bit 24).
int kbdhost_code_from_scan(int scan, bool extended);
int kbdhost_code_from_lparam(std::intptr_t lparam);

// Key messages (virtual key, key data); a virtual key of 255 is ignored. Repeats pass like presses.
// A change reaches the emulated keyboard only once the key has kept its previous state for two
// frames (later changes wait behind it, in order), so a quick tap still shows in the machine's scans.
void kbdhost_key_down(int virtual_key, std::intptr_t lparam);
void kbdhost_key_up(int virtual_key, std::intptr_t lparam);
// Once per emulated frame: hands on the changes that are due.
void kbdhost_frame();
// The number of changes still waiting.
int kbdhost_waiting();
// Where the host key codes go: the emulated keyboard (installed with the machine); null: nowhere.
// Forgets the waiting changes.
void kbdhost_set_sink(void (*down)(int code), void (*up)(int code));

// The key's name, e.g. "Numpad 8"; "None" for 0 and for codes out of range.
const char *kbdhost_key_name(int code);
// The decimal number in the text; -1 when the text is not a decimal number.
int kbdhost_keyname_to_code(const char *text);
// The code as decimal text, in a buffer that the next call overwrites.
const char *kbdhost_code_to_keyname(int code);
// Fire, south-west, south, south-east, west, east, north-west, north, north-east.
void kbdhost_default_keyset(int codes[9]);
void kbdhost_init();

} // namespace ktr
