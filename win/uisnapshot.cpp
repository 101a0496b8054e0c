// Snapshot commands: quicksnapshot scan and rotation, the save dialog with its two boxes, the load
// chooser; the commands request a processor trap and the work runs inside it.
#include "win/uisnapshot.h"

#include "core/translate.h"

#include <cctype>
#include <filesystem>
#include <strings.h>
#include <system_error>

#include "core/interrupt.h"
#include "core/machine.h"
#include "core/resources.h"
#include "core/resources_file.h"
#include "core/framesync.h"
#include "host/hostui.h"
#include "win/uidialog.h"
#include "win/uiwin.h"

namespace ktr {

namespace fs = std::filesystem;

namespace {

// Turns the snapshot menu commands into calls of two installed callbacks, one that writes a
// snapshot file and one that reads it. The command handler picks the action by id and, except for
// loading while paused, hands it to a main trap whose small adapter calls the public worker. A
// quicksave scans the folder into a table, lets the rotation free a digit and writes there; a
// quickload scans again and takes the highest digit, which the rotation keeps for the newest file.
// The callbacks and the state of the two boxes are shared by these functions.
uisnapshot_machine machine_snapshot;

// The save dialog's boxes, kept for the program's lifetime.
struct save_boxes {
    int disks = 0;
    int roms = 0;
};
save_boxes boxes;

// The control list of the save dialog and save_hook both use these ids, so they have to stay the
// same in both places.
enum : int { SAVE_DISKS = 143, SAVE_ROMS = 144 };

std::string with_digit(const std::string &name, int digit)
{
    std::string out = name;
    // The digit stands just before the four characters of ".zsf": in "quicksnap3.zsf", 14
    // characters long, that is index 9. The name needs at least five characters and the digit must
    // be 0 to 9. The spelling of the rest, upper or lower case, is kept.
    out[out.size() - 5] = static_cast<char>('0' + digit);
    return out;
}

// Compares the length and the fixed parts without regard to case. The character at index 9 is not
// looked at here; the scan tests it for a digit.
bool is_quicksnap_name(const std::string &name)
{
    return name.size() == 14 && strncasecmp(name.c_str(), "quicksnap", 9) == 0 &&
           strcasecmp(name.c_str() + 10, ".zsf") == 0;
}

// Renames without ever replacing a file that is there.
bool move_file(const fs::path &from, const fs::path &to, std::string *error)
{
    std::error_code ec;
    // std::filesystem::rename replaces an existing target file, so the name has to be tested
    // before it is called.
    if (fs::exists(to, ec)) {
        *error = lang_format("Cannot rename %s to %s: the name is taken.", from.string().c_str(), to.string().c_str());
        return false;
    }
    fs::rename(from, to, ec);
    if (ec) {
        *error = lang_format("Cannot rename %s to %s: %s", from.string().c_str(), to.string().c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

void save_trap(std::uint16_t, void *)
{
    uiwin_quicksnap_save_now();
}

void load_trap(std::uint16_t, void *)
{
    uiwin_quicksnap_load_now();
}

void save_dialog_trap(std::uint16_t, void *data)
{
    uiwin_snapshot_save_dialog(static_cast<int>(reinterpret_cast<std::intptr_t>(data)));
}

void load_dialog_trap(std::uint16_t, void *data)
{
    uiwin_snapshot_load_dialog(static_cast<int>(reinterpret_cast<std::intptr_t>(data)));
}

// On init the remembered states go into the boxes. Later events from either box read both back at
// once, so the states are up to date when the chooser returns, and they stay changed even if the
// dialog is cancelled.
void save_hook(file_chooser &, hostui_dialog &d, hostui_dialog_event event, int control)
{
    if (event == hostui_dialog_event::init) {
        d.set_check(SAVE_DISKS, boxes.disks);
        d.set_check(SAVE_ROMS, boxes.roms);
        return;
    }
    if (control == SAVE_DISKS || control == SAVE_ROMS) {
        boxes.disks = d.check(SAVE_DISKS);
        boxes.roms = d.check(SAVE_ROMS);
    }
}

// Packs the window id into the trap's data pointer itself; the two dialog traps unpack it the same
// way. Nothing is allocated, so nothing has to be freed.
void *owner_data(int owner)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(owner));
}

} // namespace

void uisnapshot_set_machine(const uisnapshot_machine &machine)
{
    machine_snapshot = machine;
}

bool uisnapshot_available()
{
    // Both callbacks must be there; with only one installed the commands count as not built.
    return machine_snapshot.save != nullptr && machine_snapshot.load != nullptr;
}

void uisnapshot_forget()
{
    boxes = save_boxes{};
}

std::string uiwin_quicksnap_folder()
{
    const fs::path settings(resource_default_config_path());
    // Without a machine the folder is named "C64".
    const char *name = machine_current != nullptr ? machine_current->name : "C64";
    return (settings.parent_path() / name).string();
}

// Builds the table from the file names alone, indexed by their digit. A folder that is missing or
// cannot be opened gives an empty table, with highest -1 and count 0, not an error.
quicksnap_table uiwin_quicksnap_scan(const std::string &folder)
{
    quicksnap_table t;
    std::error_code ec;
    // The error code forms keep the iterator from throwing; an error in the middle ends the scan
    // with what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_quicksnap_name(name) || !std::isdigit(static_cast<unsigned char>(name[name.size() - 5]))) {
            continue;
        }
        const int d = name[name.size() - 5] - '0';
        // The name is stored as spelled on disk, since later renames and loads need the exact
        // spelling on a file system that tells case apart.
        t.names[d] = name;
        t.present[d] = true;
        t.highest = std::max(t.highest, d);
        ++t.count;
    }
    return t;
}

// Picks the slot in one of four ways: the first digit for an empty folder, the digit after the
// highest, a shift of all ten, or closing the gaps. Files are renamed at once and the names and
// present marks follow, but highest and count keep their scanned values, so scan again before
// another rotation.
bool uiwin_quicksnap_rotate(const std::string &folder, quicksnap_table &t, std::string *slot_name, std::string *error)
{
    const fs::path dir(folder);
    if (t.highest < 0) {
        *slot_name = "quicksnap0.zsf";
        return true;
    }
    // Gaps below the highest digit are left alone here: with 0 and 3 present the next slot is 4,
    // so the highest stays the newest.
    if (t.highest < 9) {
        *slot_name = with_digit(t.names[t.highest], t.highest + 1);
        return true;
    }
    if (t.count == 10) {
        std::error_code ec;
        // remove returns false without an error code when the file was already gone, which is why
        // the message has two forms.
        if (!fs::remove(dir / t.names[0], ec) || ec) {
            const std::string path = (dir / t.names[0]).string();
            *error = ec ? lang_format("Cannot delete %s: %s", path.c_str(), ec.message().c_str())
                        : lang_format("Cannot delete %s", path.c_str());
            return false;
        }
        t.present[0] = false;
        // Goes upwards so that each target name has just been freed: 0 was deleted, 1 becomes 0,
        // then 2 becomes 1. In the other direction move_file would find the target taken. names[9]
        // is not cleared and serves as the slot name afterwards.
        for (int n = 1; n <= 9; ++n) {
            const std::string target = with_digit(t.names[n], n - 1);
            if (!move_file(dir / t.names[n], dir / target, error)) {
                return false;
            }
            t.names[n - 1] = target;
            t.present[n - 1] = true;
            t.present[n] = false;
        }
        *slot_name = t.names[9];
        return true;
    }
    int i = 0;
    // Digit 9 is in use but there are gaps. i is the lowest free digit, and the files above it
    // move down in order, so their age order holds. With 0, 2 and 9 present, i starts at 1, 2
    // becomes 1, 9 becomes 2, and the slot is 3.
    while (i < 10 && t.present[i]) {
        ++i;
    }
    for (int k = i + 1; k < 10; ++k) {
        if (!t.present[k]) {
            continue;
        }
        const std::string target = with_digit(t.names[k], i);
        if (!move_file(dir / t.names[k], dir / target, error)) {
            return false;
        }
        t.names[i] = target;
        t.present[i] = true;
        t.present[k] = false;
        ++i;
    }
    *slot_name = with_digit(t.names[0].empty() ? std::string("quicksnap0.zsf") : t.names[0], i);
    return true;
}

int uiwin_quicksnap_save_now()
{
    if (!uisnapshot_available()) {
        return -1;
    }
    const std::string folder = uiwin_quicksnap_folder();
    std::error_code ec;
    // The error code is not looked at; a folder that could not be made shows up as a failed write
    // below.
    fs::create_directories(folder, ec);
    quicksnap_table t = uiwin_quicksnap_scan(folder);
    std::string slot;
    std::string error;
    if (!uiwin_quicksnap_rotate(folder, t, &slot, &error)) {
        // Writing now would overwrite a quicksnapshot that could not be moved aside.
        uiwin_error_box("%s", error.c_str());
        return -1;
    }
    // The three zeros mean that a quicksnapshot takes neither ROMs nor disks, whatever the boxes
    // of the save dialog say.
    if (machine_snapshot.save((fs::path(folder) / slot).string().c_str(), 0, 0, 0) < 0) {
        uiwin_error_box("%s", uiwin_text(493, "Can't write snapshot file."));
        return -1;
    }
    return 0;
}

int uiwin_quicksnap_load_now()
{
    if (!uisnapshot_available()) {
        return -1;
    }
    const std::string folder = uiwin_quicksnap_folder();
    const quicksnap_table t = uiwin_quicksnap_scan(folder);
    // No quicksnapshot counts as success and shows no box. It also keeps highest, then -1, from
    // being used as an index.
    if (t.count == 0) {
        return 0;
    }
    if (machine_snapshot.load((fs::path(folder) / t.names[t.highest]).string().c_str(), 0) < 0) {
        uiwin_error_box("%s", uiwin_text(501, "Cannot read snapshot image"));
        return -1;
    }
    return 0;
}

void uiwin_snapshot_save_dialog(int owner)
{
    static const hostui_control extra[] = {
        {SAVE_DISKS, hostui_control_kind::check, "Save currently attached &disks images"},
        {SAVE_ROMS, hostui_control_kind::check, "Save currently loaded &ROM images"},
    };
    file_chooser_request request;
    request.title = uiwin_text(597, "Save snapshot image");
    request.mode = CHOOSER_SAVE;
    request.filters = {{FILTER_SNAPSHOT, uiwin_text(1037, "ZELK snapshot files (*.zsf)"), "*.zsf"}};
    const char *folder = nullptr;
    if (resource_fetch_string("InitialSnapshotDir", &folder) == 0 && folder != nullptr) {
        request.folder = folder;
    }
    request.extra.assign(std::begin(extra), std::end(extra));
    request.hook = save_hook;
    framesync_pause_speed_eval();
    const std::optional<std::string> chosen = file_chooser_run(owner, request);
    if (!chosen || !uisnapshot_available()) {
        return;
    }
    std::string name = *chosen;
    // Any other extension is kept and the new one added: "game" becomes "game.zsf" and "game.d64"
    // becomes "game.d64.zsf".
    if (fs::path(name).extension() != ".zsf") {
        name += ".zsf";
    }
    // The callback takes the ROM flag before the disk flag, the reverse of the boxes' order in the
    // dialog.
    if (machine_snapshot.save(name.c_str(), boxes.roms, boxes.disks, 0) < 0) {
        uiwin_error_box(uiwin_text(605, "Cannot write snapshot file `%s'."), name.c_str());
    }
}

void uiwin_snapshot_load_dialog(int owner)
{
    const std::optional<std::string> chosen =
        dlglib_choose_file_simple(owner, uiwin_text(613, "Load snapshot image"), FILTER_ALL | FILTER_SNAPSHOT,
                                  DLGLIB_OPEN, 5);
    if (chosen && uisnapshot_available() && machine_snapshot.load(chosen->c_str(), 0) < 0) {
        uiwin_error_box("%s", uiwin_text(501, "Cannot read snapshot image"));
    }
}

bool uiwin_snapshot_command_built(int id)
{
    // The accelerator form of a command differs only by this flag, so it is masked off before the
    // compare.
    const int c = id & ~HOSTUI_ACCEL_FLAG;
    return (c == 168 || c == 169 || c == 216 || c == 217) && uisnapshot_available();
}

bool uiwin_snapshot_command(int window, int id)
{
    if (!uiwin_snapshot_command_built(id)) {
        return false;
    }
    switch (id & ~HOSTUI_ACCEL_FLAG) {
    case 216:
        interrupt_request_main_trap(save_trap, nullptr);
        return true;
    case 217:
        // Looks before asking for a trap, so that an empty folder costs nothing. The command still
        // counts as handled; the trap scans again when it runs.
        if (uiwin_quicksnap_scan(uiwin_quicksnap_folder()).count > 0) {
            interrupt_request_main_trap(load_trap, nullptr);
        }
        return true;
    case 169:
        interrupt_request_main_trap(save_dialog_trap, owner_data(window));
        return true;
    case 168:
        // A paused machine does not get on to the point where a trap is taken, so the load dialog
        // runs directly, without an owner window.
        if (uiwin_is_paused() != 0) {
            uiwin_snapshot_load_dialog(0);
        } else {
            interrupt_request_main_trap(load_dialog_trap, owner_data(window));
        }
        return true;
    default:
        return false;
    }
}

} // namespace ktr
