// The About box and the Help menu's text dialogs.
#include "win/uiabout.h"

#include <cstdio>
#include <string>

#include "core/cmdline.h"
#include "core/machine.h"
#include "core/version.h"
#include "host/hostui.h"
#include "win/uidialog.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// Texts of the distribution.
constexpr const char *contributors_text =
    "ktr is written by its developers.\n"
    "The Commodore ROM images it runs are not part of it.\n";
// Goes to the dialog as it stands, without the uiwin_text lookup that the other headings get.
constexpr const char *license_label = "The terms under which ktr is distributed";
constexpr const char *license_text =
    "ktr is distributed with its source code under the terms that come with that source code.\n"
    "Read them there before passing copies on.\n";
constexpr const char *warranty_text =
    "This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;\n"
    "without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n";

// The three empty texts are filled by about_proc through their ids when the dialog opens; the
// description has id 0 because nothing addresses it later.
constexpr hostui_control about_controls[] = {
    {ABOUT_NAME, hostui_control_kind::text, ""},
    {ABOUT_VERSION, hostui_control_kind::text, ""},
    {ABOUT_SECOND_VERSION, hostui_control_kind::text, ""},
    {0, hostui_control_kind::text, "An emulator of the Commodore 64 and the C64DTV."},
    {HOSTUI_IDOK, hostui_control_kind::default_button, "OK"},
};
constexpr hostui_dialog_template about_template{100, "About ZELKplus", about_controls};

// The init event fills in the texts and returns early; other events are tested for the OK button,
// which ends the dialog.
void about_proc(hostui_dialog &d, hostui_dialog_event event, int control, void *)
{
    if (event == hostui_dialog_event::init) {
        d.set_text(ABOUT_NAME, uiwin_machine_ui().about_name);
        char line[128];
        // The text looked up under 845 serves as the format, so a replacement must keep two %s,
        // version first and revision second. The line is cut after 127 characters.
        std::snprintf(line, sizeof line, uiwin_text(845, "Version %s rev %s"), KTR_VERSION_TEXT, KTR_REVISION_TEXT);
        d.set_text(ABOUT_VERSION, line);
        // __DATE__ is the day this source file was compiled, so rebuilding other files alone
        // leaves it unchanged.
        d.set_text(ABOUT_SECOND_VERSION, std::string("Built ") + __DATE__);
        return;
    }
    if (dlglib_ok_pressed(d, event, control)) {
        d.end(HOSTUI_IDOK);
    }
}

} // namespace

void uiwin_about_dialog(int owner)
{
    hostui_run_dialog(owner, about_template, about_proc, nullptr);
}

// Must accept the same ids as the switch in uiwin_help_command: a new entry there needs its id
// added here too. The accelerator flag is masked off first, so a shortcut and a menu click give
// the same answer.
bool uiwin_help_command_built(int id)
{
    const int c = id & ~HOSTUI_ACCEL_FLAG;
    return c == 102 || (c >= 250 && c <= 253);
}

bool uiwin_help_command(int owner, int id)
{
    // Masked as in uiwin_help_command_built, so 250 with the accelerator flag set still opens the
    // contributors text.
    switch (id & ~HOSTUI_ACCEL_FLAG) {
    case 102:
        uiwin_about_dialog(owner);
        return true;
    case 250:
        dlglib_show_text(owner, uiwin_text(861, "ZELKplus contributors"), uiwin_text(869, "Who made what?"),
                         contributors_text);
        return true;
    case 251:
        dlglib_show_text(owner, uiwin_text(877, "License"), license_label, license_text);
        return true;
    case 252:
        dlglib_show_text(owner, uiwin_text(885, "No warranty!"),
                         uiwin_text(893, "ZELK is distributed WITHOUT ANY WARRANTY!"), warranty_text);
        return true;
    case 253:
        // Unlike the fixed texts above, the body is fetched from option_help_text on each call.
        dlglib_show_text(owner, uiwin_text(381, "Command line options"),
                         uiwin_text(389, "Which command line options are available?"), option_help_text());
        return true;
    default:
        return false;
    }
}

} // namespace ktr
