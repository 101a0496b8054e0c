// The shutdown list run when the session closes: every module in a fixed order, none skipped.
#include "app/shutdown.h"

#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "core/cmdline.h"
#include "drive/drive.h"
#include "core/event.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/network.h"
#include "core/resources.h"
#include "core/resources_file.h"
#include "core/romset.h"
#include "core/sysfile.h"
#include "core/translate.h"
#include "core/zfile.h"
#include "core/traps.h"
#include "drive/drive.h"
#include "host/winhost.h"
#include "media/attach.h"
#include "media/autostart.h"
#include "media/diskimage.h"
#include "media/fliplist.h"
#include "media/printer.h"
#include "media/fsdevice.h"
#include "media/tape.h"
#include "sound/sound.h"
#include "win/console.h"
#include "win/joyhost.h"
#include "win/statusbar.h"
#include "win/uires.h"

namespace ktr {

namespace {

// Null means no tracing; machine_release_all tests it before each step, so a normal end makes no
// call through it.
void (*trace_hook)(int, const char *) = nullptr;
bool settings_held = false;

void destroy_consoles()
{
    console_destroy_all();
}

// Every normal end saves the settings when asked to (the window's close, the monitor's quit, a signal in
// console mode): here, once, while the settings store still holds what the user left.
void save_settings_if_asked()
{
    int save = 0;
    // The tests run left to right and stop at the first that fails. A hold skips even the lookup,
    // and a failed lookup or a zero setting ends here silently, so the error is logged only when a
    // save was tried and returned a negative value.
    if (!settings_held && resource_fetch_int("SaveResourcesOnExit", &save) == 0 && save != 0 && resource_save_config(nullptr) < 0) {
        log_write_error(LOG_DEFAULT, "Cannot save settings.");
    }
}

void machine_shutdown()
{
    // An end that comes before a machine is chosen finds none here, and the step does nothing.
    if (machine_current != nullptr) {
        machine_current->shutdown();
    }
}

// Kept apart from machine_shutdown because the two run far apart: that one is step 2, this one
// step 30, after the settings store is torn down in step 18. machine_current is read afresh here,
// so it must still point to a valid record this late in the list.
void machine_free_resources()
{
    if (machine_current != nullptr) {
        machine_current->free_resources();
    }
}

// Steps without an action belong to modules that are not part of this build yet.
const shutdown_step steps[] = {
    {"detach all disk images", attach_detach_all_at_exit},
    {"machine shutdown", machine_shutdown},
    {"autostart shutdown", autostart_module_shutdown},
    {"host joystick shutdown", joyhost_shutdown},
    {"close the sound devices", sound_close_devices},
    {"printer shutdown", printer_module_shutdown},
    {"release the graphics output drivers", nullptr},
    {"free the fliplist's current image", fliplist_free_current_image},
    {"attach layer shutdown", attach_module_shutdown},
    {"free the file-system device unit buffers", fsdevice_free_unit_buffers},
    {"release the tape image slot", tape_release_image_slot},
    {"free the trap list", trap_free_list},
    {"free the pending keyboard-buffer text", keybuf_free_pending_text},
    {"keyboard shutdown", keyboard_module_shutdown},
    {"free the monitor's processor types", nullptr},
    {"destroy all console windows", destroy_consoles},
    {"free the option registry", option_registry_free},
    {"free the settings store", resource_teardown},
    {"drive shutdown", drive_shutdown_all},
    {"free the main alarm queue, clock guard and monitor interface", maincpu_free_alarm_queue_and_guard},
    {"free the main interrupt status", maincpu_free_int_status},
    {"video shutdown", nullptr},
    {"delete the user interface's brushes", uiwin_delete_brushes},
    {"free the system-file search paths", sysfile_teardown},
    {"free the log name table", log_close_all},
    {"event history shutdown", event_shutdown},
    {"netplay shutdown", network_shutdown},
    {"free the file-system device settings", fsdevice_free_resources},
    {"disk image layer shutdown", diskimage_module_shutdown},
    {"free the machine's string settings", machine_free_resources},
    {"free the system-file setting", sysfile_free_resources},
    {"forget all compressed-file records", zfile_forget_all},
    {"user-interface resources shutdown", uires_shutdown},
    {"free the log file name setting", log_free_resources},
    {"fliplist shutdown", fliplist_module_shutdown},
    {"free the ROM set settings", romset_free_resources},
    {"host shutdown", winhost_shutdown},
    {"final keyboard hook", keyboard_shutdown_final},
};

} // namespace

// The span views the constant array itself, so it stays valid for the whole program. It includes
// the steps with a null action; a caller that runs them itself must test for that.
std::span<const shutdown_step> shutdown_steps()
{
    return steps;
}

// The flag is read once, at the start of machine_release_all, so a hold has to be set before that
// call; setting it from a step or the trace is too late.
void shutdown_hold_settings(bool hold)
{
    settings_held = hold;
}

// Replaces the hook set before; nullptr turns tracing off.
void shutdown_set_trace(void (*trace)(int step, const char *label))
{
    trace_hook = trace;
}

// Actions return nothing and the loop has no early exit, so a step cannot report a failure that
// would keep later ones from running.
void machine_release_all()
{
    // Before any module lets go of its settings.
    save_settings_if_asked();
    int n = 0;
    for (const shutdown_step &s : steps) {
        // Steps without an action are counted too, so a number always matches the place in the
        // list: the graphics output drivers are traced as step 7 although nothing is called for
        // them.
        ++n;
        if (trace_hook != nullptr) {
            // Called ahead of the action, so when a step hangs or crashes the last label traced
            // names it.
            trace_hook(n, s.label);
        }
        if (s.action != nullptr) {
            s.action();
        }
    }
}

} // namespace ktr
