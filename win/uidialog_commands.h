// The menu commands served by dialogs: snapshot, media, cartridge, netplay and help items.
#pragma once

namespace ktr {

// True when the command (menu id, or with the accelerator flag) has an action here.
bool uidialog_command_built(int command);
// Runs it; false when it is none of these.
bool uidialog_command(int window, int command);

} // namespace ktr
