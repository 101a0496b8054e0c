// What the media layers need of the machine, its drive families and the user interface, installed by the machine
// glue. Until something is installed, every hook answers as a machine without drive families, keyboard buffer
// or windows would.
#pragma once

#include <cstdint>

namespace ktr {

struct disk_image_handle;

struct media_machine_hooks {
    // A byte of the drive ROM of a drive type (1541, 1571, 1581, 2040, 1001) (c64_drive_rom_peek); 0 or -1.
    int (*drive_rom_peek)(int drive_type, uint16_t address, uint8_t *out);
    // Offers an attached image to the machine's drive families (c64_drive_attach_image); 0 when one took it.
    int (*drive_attach_image)(disk_image_handle *image, unsigned unit);
    // Withdraws it (c64_drive_detach_image).
    void (*drive_detach_image)(disk_image_handle *image, unsigned unit);
    // Types text into the machine (keybuf_push_text); -1 when it does not fit or there is no buffer.
    int (*keybuf_push_text)(const char *text);
    // 1 when the Kernal's keyboard queue is empty (keybuf_machine_queue_empty).
    int (*keybuf_queue_empty)();
    // Restores the machine from a snapshot file (c64_snapshot_load_file); negative on failure.
    int (*snapshot_load_file)(const char *name);
    // Installs the serial-bus end-of-file and attention hooks (c64_bus_install_eof_hook, ..._attention_hook).
    void (*install_eof_hook)(void (*hook)());
    void (*install_attention_hook)(void (*hook)());
    // The status bar's image name of a unit (index unit - 8; empty when detached).
    void (*show_drive_image_name)(unsigned index, const char *name);
    // Lets the menus follow settings changed behind their back.
    void (*refresh_menu_state)();
    // Shows an error to the user.
    void (*error_box)(const char *text);
    // The cassette port: the sense line at the processor port (c64_tape_set_sense) and a read pulse into
    // CIA1's FLAG input (c64_tape_read_pulse).
    void (*tape_set_sense)(int pressed);
    void (*tape_read_pulse)();
    // The status bar's tape parts: image name (null when detached), deck present, motor, deck key, counter.
    void (*show_tape_image_name)(const char *name);
    void (*set_tape_present)(int flag);
    void (*set_tape_motor)(int flag);
    void (*set_tape_control)(int state);
    void (*set_tape_counter)(int counter);
};

// The true drives' part in attaching, autostarting and the virtual drive, installed by the drive core when it
// registers its settings; until then (null members) images stay with the virtual drive alone.
struct media_true_drive_hooks {
    int (*mount)(disk_image_handle *image, unsigned unit) = nullptr; // 0 when a true drive took the image
    int (*unmount)(disk_image_handle *image, unsigned unit) = nullptr;
    void (*poke_disk_header)(const std::uint8_t id[2], int track, int sector, unsigned unit_index) = nullptr;
    void (*poke_last_sector)(int track, int sector, const std::uint8_t *buffer, unsigned unit_index) = nullptr;
    void (*flush_gcr_all)() = nullptr; // writes the drives' GCR data back to their images
};
void mediahooks_install_true_drive(const media_true_drive_hooks &hooks);
const media_true_drive_hooks &mediahooks_true_drive();

// Installs the hooks; null members keep their defaults.
void mediahooks_install(const media_machine_hooks &hooks);
// Restores the defaults.
void mediahooks_reset();
const media_machine_hooks &mediahooks();

} // namespace ktr
