// Keyboard host layer: key messages turned into host key codes and handed, a change per frame, to the
// emulated keyboard.
#pragma once

#include <cstdint>

#include "host/hostkeynames.h"

namespace ktr {

// The host key code of a key message's key data (scan code in bits 16-23, the extended flag in bit 24).
int kbdhost_code_from_lparam(std::intptr_t lparam);

// Key messages (virtual key, key data); a virtual key of 255 is ignored. Repeats pass like presses.
// A change reaches the emulated keyboard only once the key has kept its previous state for two
// frames, and only one change per frame (later changes wait behind it, in order), so a quick tap
// still shows in the machine's scans and Shift never changes in the same scan as its letter.
void kbdhost_key_down(int virtual_key, std::intptr_t lparam);
void kbdhost_key_up(int virtual_key, std::intptr_t lparam);
// Once per emulated frame: hands on the changes that are due.
void kbdhost_frame();
// The number of changes still waiting.
int kbdhost_waiting();
// Where the host key codes go: the emulated keyboard (installed with the machine); null: nowhere.
// Forgets the waiting changes.
void kbdhost_set_sink(void (*down)(int code), void (*up)(int code));

// Forgets the waiting changes (a new machine starts with no key in flight).
void kbdhost_init();

} // namespace ktr
