// The file chooser: a modal dialog that lists a host folder (folders first, then the files matching
// the chosen filter), takes a typed or picked name and gives the full path; callers may add controls
// below it with a hook that sees their events.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/hostui.h"

namespace ktr {

// Control ids of the chooser's own controls.
enum : int {
    CHOOSER_FOLDER = 1150,  // edit: the folder shown
    CHOOSER_UP = 1151,      // button: the parent folder
    CHOOSER_FILES = 1120,   // list: the folder's entries
    CHOOSER_FILTER = 1136,  // combo: the filter list
    CHOOSER_NAME = 1152,    // edit: the file name
};

enum : int { CHOOSER_OPEN = 0, CHOOSER_SAVE = 1, CHOOSER_FOLDER_MODE = 2 };

struct chooser_filter {
    unsigned bit = 0;  // the filter-mask bit it stands for (0: a caller's own filter)
    std::string text;
    std::string patterns;  // ';'-separated, e.g. "*.d64;*.g64"
};

struct file_chooser;
// Sees init (after the chooser's own), every event of the extra controls, `change` of CHOOSER_FILES
// after a new selection and of CHOOSER_FOLDER after the folder changed.
using file_chooser_hook = void (*)(file_chooser &chooser, hostui_dialog &dialog, hostui_dialog_event event,
                                   int control);

struct file_chooser_request {
    std::string title;
    int mode = CHOOSER_OPEN;
    std::vector<chooser_filter> filters;
    int filter = 0;  // in: the filter shown first; out: the one chosen
    std::string folder;  // start folder; empty or missing: the working folder
    std::string name;    // start name
    std::string ok_text;  // empty: "&Open" or "&Save"
    std::vector<hostui_control> extra;  // texts must outlive the run
    file_chooser_hook hook = nullptr;
    void *hook_user = nullptr;
};

struct file_chooser {
    file_chooser_request *request = nullptr;
    std::filesystem::path folder;
    std::vector<std::string> entries;  // as listed; folders end in '/'
    std::string result;
};

// Runs the chooser; the full path chosen (any length), or nothing when cancelled.
std::optional<std::string> file_chooser_run(int owner, file_chooser_request &request);

// For hooks: the path of the name field in the shown folder ("" when the field is empty).
std::string file_chooser_current_path(file_chooser &chooser, hostui_dialog &dialog);
// Lists the shown folder again with the filter of the combo.
void file_chooser_refresh(file_chooser &chooser, hostui_dialog &dialog);
// Selects a listed file by name and puts it in the name field; false when it is not listed.
bool file_chooser_select(file_chooser &chooser, hostui_dialog &dialog, const std::string &name);
// What the OK button does (the dialog may stay open: a folder name opens the folder).
void file_chooser_press_ok(file_chooser &chooser, hostui_dialog &dialog);

// Whether a file name matches one of the ';'-separated patterns ('*' and '?', case ignored).
bool chooser_name_matches(const std::string &name, const std::string &patterns);

} // namespace ktr
