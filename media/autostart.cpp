// Autostart: probes the file, attaches it, resets the machine and types LOAD and RUN when the screen is ready.
#include "media/autostart.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/interrupt.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/network.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/util.h"
#include "media/attach.h"
#include "media/fsdevice.h"
#include "media/hostfile.h"
#include "media/imagecontents.h"
#include "media/datasette.h"
#include "media/mediahooks.h"
#include "media/tap.h"
#include "media/tape.h"
#include "media/tapeimage.h"
#include "media/vdrive.h"

namespace ktr {

namespace {

// Starts a program by typing at the emulated machine as a user would. autostart_detect_and_start
// tries the file as disk, tape, snapshot and plain program; the kind that fits is made ready, and
// prepare_reset notes the name and the state and asks for a reset. autostart_frame_step then
// watches the screen and types the commands when the text it waits for appears. A disk load
// through the virtual devices goes on in attention_hook and finish. The record below carries the
// state between these steps, and autostart_module_init has to fill it with a nonzero start clock
// first.
struct {
    bool enabled = false;
    CLOCK earliest_start = 0;
    int handles_true_drive = 0;
    uint16_t blink_address = 0;
    uint16_t line_pointer_address = 0;
    uint16_t column_address = 0;
    int line_length_location = 0;
    int state = AUTOSTART_NONE;
    // Heap text owned by this record; null means that no name was given. For a snapshot it holds
    // the host path instead.
    char *program_name = nullptr;
    int run_mode = 0;
    // Set for the reset that prepare_reset asks for, so that this one does not cancel the
    // autostart it belongs to.
    bool ignore_next_reset = false;
    // Holds the frame step back until the clock has been seen below earliest_start. Without it a
    // READY. left on the screen from before the reset could be answered with LOAD.
    bool waiting_for_reset = false;
    int saved_true_drive = -1;
} as;

log_handle autostart_log = LOG_ERR;
bool log_opened = false;

constexpr const char *TRUE_DRIVE = "DriveTrueEmulation";

void forget_name()
{
    heap_release(as.program_name);
    as.program_name = nullptr;
}

// The old text is freed before the new one is copied, so the name must not point into
// as.program_name. Empty text is kept as null.
void keep_name(const char *name)
{
    forget_name();
    if (name != nullptr && name[0] != '\0') {
        as.program_name = heap_copy_string(name);
    }
}

int true_drive_setting()
{
    int value = 0;
    if (resource_fetch_int(TRUE_DRIVE, &value) < 0) {
        return 0;
    }
    return value;
}

void set_true_drive(int value)
{
    resource_assign_int(TRUE_DRIVE, value);
    mediahooks().refresh_menu_state();
}

void type_text(const char *text)
{
    mediahooks().keybuf_push_text(text);
}

// For GAME this types LOAD"GAME",8,1: and Return. The fixed 8 is why disk and program starts both
// prepare unit 8.
void type_load_command(const char *name)
{
    std::string line = "LOAD\"";
    line += name != nullptr ? name : "*";
    line += "\",8,1:\r";
    type_text(line.c_str());
}

void give_up()
{
    if (!as.enabled) {
        return;
    }
    as.state = AUTOSTART_ERROR;
    forget_name();
    log_write_error(autostart_log, "Turned off.");
}

void finish()
{
    if (as.handles_true_drive && as.saved_true_drive >= 0) {
        if (as.saved_true_drive) {
            log_write_message(autostart_log, "Turning true drive emulation on.");
            // The disk ID and the last block the virtual drive read are fetched before the switch
            // and then poked into the true drive, so that it takes over with the header and sector
            // data of the disk just loaded from.
            uint8_t id[2] = {0, 0};
            attach_get_disk_id(8, id);
            int track = 0;
            int sector = 0;
            const uint8_t *buffer = nullptr;
            vdrive_last_read_block(attach_unit_vdrive(8), &track, &sector, &buffer);
            set_true_drive(as.saved_true_drive);
            const media_true_drive_hooks &drives = mediahooks_true_drive();
            if (true_drive_setting() && drives.poke_disk_header != nullptr && drives.poke_last_sector != nullptr) {
                drives.poke_disk_header(id, track, sector, 0);
                drives.poke_last_sector(track, sector, buffer, 0);
            }
        } else {
            set_true_drive(0);
        }
    }
    if (as.state != AUTOSTART_NONE) {
        log_write_message(autostart_log, as.run_mode ? "Program loaded." : "Starting program.");
    }
    as.state = AUTOSTART_DONE;
    mediahooks().install_eof_hook(nullptr);
}

void attention_hook()
{
    if (!as.run_mode) {
        // It waits in the keyboard buffer until the load has ended.
        type_text("RUN:\r");
    }
    // Each hook serves once: this one removes itself and hands over to finish, which in turn
    // removes itself.
    mediahooks().install_attention_hook(nullptr);
    mediahooks().install_eof_hook(finish);
}

void restore_snapshot(uint16_t, void *)
{
    if (as.program_name != nullptr && mediahooks().snapshot_load_file(as.program_name) < 0) {
        mediahooks().error_box("Cannot load snapshot file.");
    }
    mediahooks().refresh_menu_state();
}

void prepare_reset(const char *name, int state, int run_mode)
{
    if (!as.enabled) {
        return;
    }
    log_write_message(autostart_log, "Resetting the machine to autostart '%s'", name != nullptr ? name : "*");
    if (mem_map.power_up_fill != nullptr) {
        mem_map.power_up_fill();
    }
    // Raised before the request, so that it is in place whenever the reset hook runs.
    as.ignore_next_reset = true;
    keep_name(name);
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
    as.state = state;
    as.run_mode = run_mode;
    as.waiting_for_reset = true;
}

// The machine's reset hook has no result.
void cancel_hook()
{
    autostart_cancel_on_reset();
}

void step_disk_ready(int screen)
{
    if (screen == AUTOSTART_SCREEN_FOUND) {
        if (as.program_name != nullptr) {
            log_write_message(autostart_log, "Loading program '%s'", as.program_name);
        } else {
            log_write_message(autostart_log, "Loading program '*'");
        }
        as.saved_true_drive = true_drive_setting();
        int virtual_devices = 1;
        if (as.handles_true_drive) {
            if (resource_fetch_int("VirtualDevices", &virtual_devices) < 0) {
                virtual_devices = 0;
            }
            // With virtual devices the load runs with true drive emulation off, and finish puts
            // the saved setting back. Without them the true drive has to do the load, so it is
            // switched on.
            if (virtual_devices) {
                if (as.saved_true_drive) {
                    log_write_message(autostart_log, "Turning true drive emulation off.");
                }
                set_true_drive(0);
            } else {
                if (!as.saved_true_drive) {
                    log_write_message(autostart_log, "Turning true drive emulation on.");
                }
                set_true_drive(1);
            }
        }
        type_load_command(as.program_name);
        if (virtual_devices) {
            as.state = AUTOSTART_LOADINGDISK;
            mediahooks().install_attention_hook(attention_hook);
        } else {
            // No hook follows on this path, so RUN goes in right behind LOAD and waits in the
            // keyboard buffer, and the state is final already.
            if (!as.run_mode) {
                type_text("RUN:\r");
            }
            as.state = AUTOSTART_DONE;
        }
        forget_name();
    } else if (screen == AUTOSTART_SCREEN_OTHER) {
        as.saved_true_drive = true_drive_setting();
        give_up();
    }
}

} // namespace

int autostart_module_init(CLOCK earliest_start, int handles_true_drive, uint16_t blink_address,
                          uint16_t line_pointer_address, uint16_t column_address, int line_length_location)
{
    as.earliest_start = earliest_start;
    as.handles_true_drive = handles_true_drive;
    as.blink_address = blink_address;
    as.line_pointer_address = line_pointer_address;
    as.column_address = column_address;
    as.line_length_location = line_length_location;
    // A start clock of 0 turns autostart off for this machine.
    as.enabled = earliest_start != 0;
    if (!log_opened) {
        autostart_log = log_new_handle("AUTOSTART");
        log_opened = true;
    }
    machine_hooks.autostart_cancel = cancel_hook;
    return 0;
}

void autostart_module_shutdown()
{
    forget_name();
}

int autostart_current_state()
{
    return as.state;
}

int autostart_check_screen(const char *text, int on_cursor_line)
{
    unsigned address = mem_read(as.line_pointer_address) |
                       (mem_read(static_cast<uint16_t>(as.line_pointer_address + 1)) << 8);
    unsigned column = mem_read(as.column_address);
    // A negative location is the length itself, so -40 gives 40. Otherwise the byte at that
    // address is the last column, and 39 gives 39 + 1, also 40.
    unsigned line_length = as.line_length_location < 0
                               ? static_cast<unsigned>(-as.line_length_location)
                               : mem_read(static_cast<uint16_t>(as.line_length_location)) + 1u;
    // Queued keys will still change the screen, so a READY. from before them must not count as the
    // answer to them.
    if (!mediahooks().keybuf_queue_empty()) {
        return AUTOSTART_SCREEN_NOT_YET;
    }
    // After printing READY. the machine puts the cursor at the start of the next line, so the text
    // stands one line up: a line pointer of 0x0478 less 40 gives 0x0450.
    if (!on_cursor_line) {
        if (column != 0) {
            return AUTOSTART_SCREEN_NOT_YET;
        }
        if (as.blink_address != 0 && mem_read(as.blink_address) != 0) {
            return AUTOSTART_SCREEN_NOT_YET;
        }
        address -= line_length;
    }
    for (unsigned i = 0; text[i] != '\0'; i++) {
        auto c = static_cast<uint8_t>(text[i]);
        // Screen memory holds screen codes, not character codes: 'R' is 0x52, and 0x52 & 0x3F
        // gives 0x12.
        uint8_t expected = c < 128 ? static_cast<uint8_t>(c & 0x3F) : static_cast<uint8_t>(c - ((c + 0x3F) & 0xC0));
        uint8_t shown = mem_read(static_cast<uint16_t>(address + i));
        if (shown != expected) {
            // A space means the text may still be on its way, so the caller waits; another
            // character makes it give up. With 'R' expected, 0x20 is "not yet" and 0x13 is
            // "other".
            return shown == 0x20 ? AUTOSTART_SCREEN_NOT_YET : AUTOSTART_SCREEN_OTHER;
        }
    }
    return AUTOSTART_SCREEN_FOUND;
}

void autostart_frame_step()
{
    if (!as.enabled) {
        return;
    }
    // Read here so that a failed tape or snapshot start, which does not read the setting itself,
    // has a value to put back.
    if (as.saved_true_drive == -1) {
        as.saved_true_drive = true_drive_setting();
    }
    if (maincpu_clock < as.earliest_start) {
        as.waiting_for_reset = false;
        return;
    }
    if (as.waiting_for_reset) {
        return;
    }
    switch (as.state) {
    case AUTOSTART_HASTAPE: {
        int screen = autostart_check_screen("READY.", 0);
        if (screen == AUTOSTART_SCREEN_FOUND) {
            log_write_message(autostart_log, "Loading file.");
            if (as.program_name != nullptr) {
                std::string line = "LOAD\"";
                line += as.program_name;
                line += "\":\r";
                type_text(line.c_str());
            } else {
                type_text("LOAD:\r");
            }
            // A TAP image needs the play key, so the machine's prompt is awaited first; other tape
            // images go straight to waiting for the load to end.
            as.state = tape_image_is_tap() ? AUTOSTART_PRESSPLAYONTAPE : AUTOSTART_LOADINGTAPE;
            forget_name();
        } else if (screen == AUTOSTART_SCREEN_OTHER) {
            give_up();
        }
        break;
    }
    case AUTOSTART_PRESSPLAYONTAPE: {
        int screen = autostart_check_screen("PRESS PLAY ON TAPE", 1);
        if (screen == AUTOSTART_SCREEN_FOUND) {
            as.state = AUTOSTART_LOADINGTAPE;
            datasette_issue_command(DATASETTE_CONTROL_START);
        } else if (screen == AUTOSTART_SCREEN_OTHER) {
            give_up();
        }
        break;
    }
    case AUTOSTART_LOADINGTAPE: {
        int screen = autostart_check_screen("READY.", 0);
        if (screen == AUTOSTART_SCREEN_FOUND) {
            log_write_message(autostart_log, "Starting program.");
            type_text("RUN:\r");
            as.state = AUTOSTART_DONE;
        } else if (screen == AUTOSTART_SCREEN_OTHER) {
            give_up();
        }
        break;
    }
    case AUTOSTART_HASDISK:
        step_disk_ready(autostart_check_screen("READY.", 0));
        break;
    case AUTOSTART_HASSNAPSHOT: {
        int screen = autostart_check_screen("READY.", 0);
        if (screen == AUTOSTART_SCREEN_FOUND) {
            log_write_message(autostart_log, "Restoring snapshot.");
            // The restore is left to a trap instead of being done inside the frame step. The name
            // is not forgotten here because the trap still needs it as the path.
            interrupt_request_main_trap(restore_snapshot, nullptr);
            as.state = AUTOSTART_DONE;
        } else if (screen == AUTOSTART_SCREEN_OTHER) {
            give_up();
        }
        break;
    }
    // Idle, finished, failed and disk-loading states leave here, so the restore below runs once,
    // in the call that has just failed.
    default:
        return;
    }
    if (as.state == AUTOSTART_ERROR && as.handles_true_drive) {
        log_write_message(autostart_log, "Now turning true drive emulation %s.", as.saved_true_drive ? "on" : "off");
        set_true_drive(as.saved_true_drive);
    }
}

int autostart_cancel_on_reset()
{
    if (!as.enabled) {
        return 0;
    }
    if (as.ignore_next_reset) {
        as.ignore_next_reset = false;
        return 0;
    }
    switch (as.state) {
    case AUTOSTART_NONE:
    case AUTOSTART_ERROR:
        break;
    case AUTOSTART_DONE:
        as.state = AUTOSTART_NONE;
        forget_name();
        log_write_message(autostart_log, "Turned off.");
        break;
    default:
        // finish is called for its clean-up of the true drive setting and the end-of-file hook.
        // Clearing the state first keeps it from logging a start, and since it leaves
        // AUTOSTART_DONE behind, the state is cleared again afterwards.
        as.state = AUTOSTART_NONE;
        finish();
        as.state = AUTOSTART_NONE;
        forget_name();
        log_write_message(autostart_log, "Turned off.");
        break;
    }
    return 0;
}

int autostart_disk(const char *file, const char *program, unsigned number, int run_mode)
{
    if (network_link_active() || file == nullptr || !as.enabled) {
        return -1;
    }
    std::string name;
    if (program == nullptr && number != 0) {
        char *listed = dirlist_file_name_by_number(1, file, 0, number);
        if (listed == nullptr) {
            as.state = AUTOSTART_ERROR;
            return -1;
        }
        name = listed;
        heap_release(listed);
    } else {
        name = program != nullptr ? program : "*";
    }
    // Disk directories pad names with 0xA0. GAME followed by such bytes is cut to GAME, so that
    // the padding is not typed into the LOAD command.
    std::size_t fill = name.find('\xA0');
    if (fill != std::string::npos) {
        name.resize(fill);
    }
    if (attach_disk_image(8, file) < 0) {
        as.state = AUTOSTART_ERROR;
        forget_name();
        return -1;
    }
    log_write_message(autostart_log, "Attached file `%s' as a disk image.", file);
    prepare_reset(name.c_str(), AUTOSTART_HASDISK, run_mode);
    return 0;
}

int autostart_tape(const char *file, const char *program, unsigned number, int run_mode)
{
    if (network_link_active() || file == nullptr || !as.enabled) {
        return -1;
    }
    std::string name;
    if (program == nullptr && number != 0) {
        char *listed = dirlist_file_name_by_number(2, file, 0, number);
        if (listed != nullptr) {
            name = listed;
            heap_release(listed);
        }
    } else if (program != nullptr) {
        name = program;
    }
    // Tried quietly first: a file that is no tape image is the next probe's, not an error.
    tape_image_handle probe;
    probe.name = heap_copy_string(file);
    probe.read_only = 1;
    const bool is_tape = tape_image_open(&probe) == 0;
    if (is_tape) {
        tape_image_close(&probe);
    }
    heap_release(probe.name);
    if (!is_tape || tape_request_attach(1, file) < 0) {
        as.state = AUTOSTART_ERROR;
        forget_name();
        return -1;
    }
    log_write_message(autostart_log, "Attached file `%s' as a tape image.", file);
    if (tape_image_is_tap()) {
        tape_image_handle *tape = tape_image_attached();
        // Files count from 1 and the seek from 0, so number 3 becomes index 2. The name is cleared
        // so that a plain LOAD takes the file that comes next on the tape.
        if (number != 0) {
            name.clear();
            tape_image_seek_to_file(tape, static_cast<int>(number) - 1);
        } else {
            tape_image_rewind(tape);
        }
    }
    resource_assign_int("VirtualDevices", 1);
    prepare_reset(name.empty() ? nullptr : name.c_str(), AUTOSTART_HASTAPE, run_mode);
    return 0;
}

// True from prepare_reset until the reset hook has seen that reset.
bool autostart_ignores_next_reset()
{
    return as.ignore_next_reset;
}

int autostart_snapshot(const char *file)
{
    if (network_link_active() || file == nullptr || !as.enabled) {
        return -1;
    }
    forget_name();
    uint8_t major = 0;
    uint8_t minor = 0;
    // Opened just to check that this is a C64 snapshot. The contents are read after the reset
    // through the kept path, so the file must still be there then.
    snapshot_file *s = snapshot_file_open(file, &major, &minor, "C64");
    if (s == nullptr) {
        as.state = AUTOSTART_ERROR;
        return -1;
    }
    log_write_message(autostart_log, "Loading snapshot file `%s'.", file);
    snapshot_file_close(s);
    prepare_reset(file, AUTOSTART_HASSNAPSHOT, 0);
    return 0;
}

int autostart_program(const char *file, int run_mode)
{
    if (network_link_active() || file == nullptr) {
        return -1;
    }
    host_file_handle *h =
        hostfile_open(file, nullptr, HOSTFILE_FLAG_P00 | HOSTFILE_FLAG_RAW, HOSTFILE_MODE_HOST_NAME, 0);
    if (h == nullptr) {
        log_write_error(autostart_log, "Cannot open `%s'.", file);
        return -1;
    }
    char *folder = nullptr;
    util_split_path(file, &folder, nullptr);
    std::string directory = ".";
    if (folder != nullptr) {
        // An absolute path keeps the folder valid if the current folder changes before the load.
        // When it cannot be formed, the folder is used as given.
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
        directory = ec ? std::string(folder) : absolute.string();
        heap_release(folder);
    }
    fsdevice_set_directory(directory.c_str(), 8);
    resource_assign_int(TRUE_DRIVE, 0);
    as.saved_true_drive = 0;
    resource_assign_int("VirtualDevices", 1);
    resource_assign_int("FSDevice8ConvertP00", 1);
    // With no image left in unit 8, the detach puts the host directory back on the bus for a unit
    // of type 1, and that is where LOAD finds the file.
    attach_detach_disk_image(8);
    mediahooks().refresh_menu_state();
    // The name belongs to the handle, and prepare_reset copies it, so the handle may be closed
    // after this call but not before.
    prepare_reset(h->name.c_str(), AUTOSTART_HASDISK, run_mode);
    hostfile_close(h);
    log_write_message(autostart_log, "Preparing to load PRG file `%s'.", file);
    return 0;
}

int autostart_detect_and_start(const char *file, const char *program, unsigned number, int run_mode)
{
    if (network_link_active() || file == nullptr) {
        return -1;
    }
    if (!as.enabled) {
        log_write_error(autostart_log, "Autostart is not available on this setup.");
        return -1;
    }
    log_write_message(autostart_log, "Autodetecting image type of `%s'.", file);
    // The plain program comes last because it is opened raw with no check of its contents here, so
    // it would claim files that the other probes recognize. A failed probe can leave the error
    // state behind; the next one that succeeds overwrites it in prepare_reset.
    if (autostart_disk(file, program, number, run_mode) == 0) {
        log_write_message(autostart_log, "`%s' recognized as disk image.", file);
        return 0;
    }
    if (autostart_tape(file, program, number, run_mode) == 0) {
        log_write_message(autostart_log, "`%s' recognized as tape image.", file);
        return 0;
    }
    if (autostart_snapshot(file) == 0) {
        log_write_message(autostart_log, "`%s' recognized as snapshot image.", file);
        return 0;
    }
    if (autostart_program(file, run_mode) == 0) {
        log_write_message(autostart_log, "`%s' recognized as program/p00 file.", file);
        return 0;
    }
    log_write_error(autostart_log, "`%s' is not a valid file.", file);
    return -1;
}

} // namespace ktr
