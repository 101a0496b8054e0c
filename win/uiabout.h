// The Help menu: the About box and the read-only text dialogs (contributors, licence, warranty,
// command-line options).
#pragma once

namespace ktr {

// Controls of the About box.
enum : int { ABOUT_SECOND_VERSION = 100, ABOUT_VERSION = 101, ABOUT_NAME = 102 };

// 102, 250, 251, 252, 253; false for other ids.
bool uiwin_help_command(int owner, int id);
bool uiwin_help_command_built(int id);
void uiwin_about_dialog(int owner);

} // namespace ktr
