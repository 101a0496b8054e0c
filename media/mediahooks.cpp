// Machine services of the media layers, with defaults for a machine without drive families, keyboard buffer or
// windows.
#include "media/mediahooks.h"

#include "core/log.h"
#include "media/serialtrap.h"

namespace ktr {

namespace {

// Keeps one table of function pointers through which media code reaches the machine and the user
// interface; callers read it by reference from mediahooks(). Installing replaces null members by
// their defaults, so no slot of that table is ever null and callers need no test before a call.
// The second table, for the true drives, is handled differently: it is copied as given, and its
// members may be null.
int no_drive_rom_peek(int, uint16_t, uint8_t *)
{
    return -1;
}

int no_drive_attach_image(disk_image_handle *, unsigned)
{
    return -1;
}

void no_drive_detach_image(disk_image_handle *, unsigned) {}

int no_keybuf_push_text(const char *)
{
    return -1;
}

// With no buffer the queue counts as empty, although pushing text fails with -1.
int no_keybuf_queue_empty()
{
    return 1;
}

int no_snapshot_load_file(const char *)
{
    return -1;
}

void no_show_drive_image_name(unsigned, const char *) {}

void no_refresh_menu_state() {}

void no_tape_line(int) {}
void no_tape_pulse() {}
void no_tape_name(const char *) {}

// The text is passed as an argument of "%s", not as the format, so a percent sign in it is printed
// as it stands.
void log_error_box(const char *text)
{
    log_write_error(LOG_DEFAULT, "%s", text);
}

// Entries match the struct's members by position, so a new or moved member must be followed here.
// no_tape_line fills five slots of the same signature: sense, present, motor, control and counter.
constexpr media_machine_hooks defaults = {
    no_drive_rom_peek,        no_drive_attach_image,  no_drive_detach_image,
    no_keybuf_push_text,      no_keybuf_queue_empty,  no_snapshot_load_file,  serial_hook_end_of_file,
    serial_hook_attention,    no_show_drive_image_name, no_refresh_menu_state, log_error_box,
    no_tape_line,             no_tape_pulse,          no_tape_name,           no_tape_line,
    no_tape_line,             no_tape_line,           no_tape_line,
};
media_machine_hooks current = defaults;
media_true_drive_hooks true_drive;

// A null member selects the default, not the hook installed before: a table with a null error_box,
// installed after one that set it, brings back log_error_box.
template <typename F>
void take(F &slot, F given, F fallback)
{
    slot = given != nullptr ? given : fallback;
}

} // namespace

void mediahooks_install(const media_machine_hooks &hooks)
{
    take(current.drive_rom_peek, hooks.drive_rom_peek, defaults.drive_rom_peek);
    take(current.drive_attach_image, hooks.drive_attach_image, defaults.drive_attach_image);
    take(current.drive_detach_image, hooks.drive_detach_image, defaults.drive_detach_image);
    take(current.keybuf_push_text, hooks.keybuf_push_text, defaults.keybuf_push_text);
    take(current.keybuf_queue_empty, hooks.keybuf_queue_empty, defaults.keybuf_queue_empty);
    take(current.snapshot_load_file, hooks.snapshot_load_file, defaults.snapshot_load_file);
    take(current.install_eof_hook, hooks.install_eof_hook, defaults.install_eof_hook);
    take(current.install_attention_hook, hooks.install_attention_hook, defaults.install_attention_hook);
    take(current.show_drive_image_name, hooks.show_drive_image_name, defaults.show_drive_image_name);
    take(current.refresh_menu_state, hooks.refresh_menu_state, defaults.refresh_menu_state);
    take(current.error_box, hooks.error_box, defaults.error_box);
    take(current.tape_set_sense, hooks.tape_set_sense, defaults.tape_set_sense);
    take(current.tape_read_pulse, hooks.tape_read_pulse, defaults.tape_read_pulse);
    take(current.show_tape_image_name, hooks.show_tape_image_name, defaults.show_tape_image_name);
    take(current.set_tape_present, hooks.set_tape_present, defaults.set_tape_present);
    take(current.set_tape_motor, hooks.set_tape_motor, defaults.set_tape_motor);
    take(current.set_tape_control, hooks.set_tape_control, defaults.set_tape_control);
    take(current.set_tape_counter, hooks.set_tape_counter, defaults.set_tape_counter);
}

void mediahooks_install_true_drive(const media_true_drive_hooks &hooks)
{
    true_drive = hooks;
}

const media_true_drive_hooks &mediahooks_true_drive()
{
    return true_drive;
}

// Restores the machine hooks alone; the true-drive table keeps what was installed.
void mediahooks_reset()
{
    current = defaults;
}

const media_machine_hooks &mediahooks()
{
    return current;
}

} // namespace ktr
