// Keyboard buffer: text typed into the machine by placing it in the Kernal's keyboard queue in RAM
// whenever the Kernal has emptied it (-keybuf, autostart, the monitor).
#pragma once

#include <cstdint>

#include "core/mem.h"
#include "core/types.h"

namespace ktr {

inline constexpr int KEYBUF_RING_SIZE = 16384;

int keybuf_register_options();
// Queue and counter addresses, queue size, the earliest clock (0 disables the buffer) and the
// machine's memory as the processor sees it.
void keybuf_configure(std::uint16_t queue_address, std::uint16_t counter_address, int queue_size, CLOCK earliest,
                      mem_read_func read, mem_store_func write);
// 0, or -1 when disabled or when the text does not fit into the free part of the ring.
int keybuf_push_text(const char *text);
int keybuf_push_escaped_text(const char *text);
void keybuf_flush_to_machine();
int keybuf_machine_queue_empty();
void keybuf_free_pending_text();
// Characters waiting in the ring.
int keybuf_waiting();
// Text with "\XX" hexadecimal escapes turned into bytes, cut to the ring's size.
void keybuf_parse_escapes(const char *text, char *out, int *length);

} // namespace ktr
