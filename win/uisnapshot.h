// Snapshot commands: the save and load dialogs and the quicksnapshots, up to ten snapshot files per
// machine saved and loaded with one key. Every save and load runs between two instructions.
#pragma once

#include <string>

namespace ktr {

// How the machine writes and reads its snapshot files; installed by the program that has them.
struct uisnapshot_machine {
    int (*save)(const char *path, int save_roms, int save_disks, int event_mode) = nullptr;
    int (*load)(const char *path, int event_mode) = nullptr;
};
void uisnapshot_set_machine(const uisnapshot_machine &machine);
bool uisnapshot_available();

struct quicksnap_table {
    std::string names[10];
    bool present[10] = {};
    int highest = -1;
    int count = 0;
};

// The folder of the quicksnapshots: the machine's name below the folder of the settings file.
std::string uiwin_quicksnap_folder();
quicksnap_table uiwin_quicksnap_scan(const std::string &folder);
// Makes room for the next quicksnapshot: renames and deletes as needed and gives the file name of
// the slot to write. A rename or delete that fails stops the rotation: false, with the reason.
bool uiwin_quicksnap_rotate(const std::string &folder, quicksnap_table &table, std::string *slot_name,
                            std::string *error);

// The work of the commands, run inside the trap (or directly by tests). 0 or -1 (reported).
int uiwin_quicksnap_save_now();
int uiwin_quicksnap_load_now();

// The menu commands: 216 quicksave, 217 quickload, 169 save dialog, 168 load dialog (and their
// accelerator forms). False for any other id.
bool uiwin_snapshot_command(int window, int id);
bool uiwin_snapshot_command_built(int id);

void uiwin_snapshot_save_dialog(int owner);
void uiwin_snapshot_load_dialog(int owner);
// Program start: the save dialog's boxes off.
void uisnapshot_forget();

} // namespace ktr
