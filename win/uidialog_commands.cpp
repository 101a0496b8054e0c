// Menu commands served by dialogs, in one place for the dispatch.
#include "win/uidialog_commands.h"

#include "win/uiabout.h"
#include "win/uicart.h"
#include "win/uimedia.h"
#include "win/uinetplay.h"
#include "win/uisnapshot.h"

namespace ktr {

// Puts five command groups behind one query and one dispatch; both ask them in the same order and
// stop at the first that answers true.
bool uidialog_command_built(int command)
{
    return uiwin_snapshot_command_built(command) || uiwin_media_command_built(command) ||
           uiwin_cartridge_command_built(command) || uiwin_netplay_command_built(command) ||
           uiwin_help_command_built(command);
}

bool uidialog_command(int window, int command)
{
    // The cartridge handler takes the command first, unlike the others; both are int, so swapped
    // arguments would compile.
    return uiwin_snapshot_command(window, command) || uiwin_media_command(window, command) ||
           uiwin_cartridge_command(command, window) || uiwin_netplay_command(window, command) ||
           uiwin_help_command(window, command);
}

} // namespace ktr
