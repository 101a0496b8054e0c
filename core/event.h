// Event history: what input modules and machine control ask of the recorder and player.
#pragma once

#include <cstddef>

namespace ktr {

// Non-zero while a history is being recorded or played back.
int event_is_recording();
int event_is_replaying();
// Appends an entry to the history while recording; otherwise nothing.
void event_log(unsigned type, const void *data, std::size_t size);
// Called by machine control on every machine reset.
void event_reset_hook();

} // namespace ktr
