// Quicksnapshots: up to ten machine snapshots "quicksnap0.zsf" to "quicksnap9.zsf" in the machine's
// folder ("C64" or "C64DTV") beside the settings file, saved and loaded with one key, newest highest.
#pragma once

#include <string>

namespace ktr {

struct uiwin_quicksnap_table {
    std::string names[10];
    bool present[10] = {};
    int highest = -1;
    int count = 0;
};

// The folder of this machine's quicksnapshots.
std::string uiwin_quicksnap_folder();
// The quicksnapshot files of the folder (other names, and names whose slot is no digit, are left out).
uiwin_quicksnap_table uiwin_quicksnap_scan(const std::string &folder);
// Makes room as a quicksave does (the oldest of ten dropped, gaps closed) and gives the file name to
// write, in the folder. Empty, with the reason, when a file could not be renamed or deleted: the
// rotation then stops there and nothing may be written over a file that did not move.
std::string uiwin_quicksnap_prepare(const std::string &folder, uiwin_quicksnap_table &table, std::string *error);

// Commands 216 and 217: the work is done at the next instruction boundary.
void uiwin_quicksnap_save(int window);
void uiwin_quicksnap_load(int window);
// What those traps do (0, or -1 after an error box).
int uiwin_quicksnap_save_now();
int uiwin_quicksnap_load_now();
// Whether the machine can write and read snapshots.
bool uiwin_quicksnap_available();

} // namespace ktr
