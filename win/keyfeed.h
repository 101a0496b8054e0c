// Key feed: the keys of the host's key messages, as host key codes, held back change by change until
// the emulated keyboard's scan can see them.
#pragma once

#include "host/hostkeynames.h"
#include "host/hostui.h"

namespace ktr {

// The host key code of a key (its scan code, extended keys folded into codes of their own).
int keyfeed_code(const hostui_key &key);

// A key of a key message went down or up; a usage of 255 is ignored, repeats pass like presses.
// A change reaches the emulated keyboard only once the key has kept its previous state for two
// frames, and only one change per frame (later changes wait behind it, in order), so a quick tap
// still shows in the machine's scans and Shift never changes in the same scan as its letter.
void keyfeed_key(const hostui_key &key);
// Once per emulated frame: hands on the changes that are due.
void keyfeed_frame();
// The number of changes still waiting.
int keyfeed_waiting();
// Where the host key codes go: the emulated keyboard, installed by the program when its keyboard
// comes up; null (the start): nowhere. Forgets the waiting changes (a new machine starts with no key
// in flight).
void keyfeed_set_sink(void (*down)(int code), void (*up)(int code));

} // namespace ktr
