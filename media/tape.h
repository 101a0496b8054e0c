// The tape attached to the datasette (device 1): attach and detach through the front doors, the Kernal tape
// traps that serve T64 images (and an empty deck) without pulses, and the tape's snapshot modules.
//
// Kernal locations the traps use come from the machine: the tape-buffer pointer, ST, the verify flag, an IRQ
// save word, the load start and end pointers and the keyboard buffer with its count.
#pragma once

#include <cstdint>

namespace ktr {

struct snapshot_file;
struct tap_image;
struct tape_image_handle;
struct trap_record;

struct tape_init_t {
    std::uint16_t buffer_pointer_addr;
    std::uint16_t st_addr;
    std::uint16_t verify_flag_addr;
    std::uint16_t irqtmp;  // 0: none
    int irqval;
    std::uint16_t stal_addr;
    std::uint16_t eal_addr;
    std::uint16_t kbd_buf_addr;
    std::uint16_t kbd_buf_pending_addr;
    const trap_record *trap_list;  // ended by a row without handler
    int pulse_short_min, pulse_short_max, pulse_middle_min, pulse_middle_max, pulse_long_min, pulse_long_max;
    // The Kernal's header type for programs.
    int (*header_type)();
};

int tape_module_init(const tape_init_t *init);
void tape_release_image_slot();
// The attached handle (its name is null when nothing is attached).
tape_image_handle *tape_image_attached();
int tape_image_is_tap();
int tape_request_attach(unsigned unit, const char *name);
int tape_attach_now(unsigned unit, const char *name);
int tape_request_detach(unsigned unit);
int tape_detach_now(unsigned unit);
int tape_apply_event(int unit, const char *name);

// Trap handlers.
int tape_find_header_trap();
int tape_receive_trap();

int tape_snapshot_write(snapshot_file *s, int save_image);
int tape_snapshot_read(snapshot_file *s);

} // namespace ktr
