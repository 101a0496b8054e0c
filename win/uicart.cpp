// Cartridge menu commands: the attach table and its chooser, default, detach.
#include "win/uicart.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "host/hostui.h"
#include "win/uidialog.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// Maps cartridge menu ids to cartridge types and hands the chosen image file to the machine
// through a set of callbacks. A command is first checked against the table and the callbacks, then
// either sets the default, detaches, or opens a file chooser and inserts the result.
// uicart_set_machine must supply the callbacks before any command is accepted.
constexpr unsigned CRT_MASK = FILTER_CRT | FILTER_ALL;
constexpr unsigned RAW_MASK = FILTER_RAW_CART | FILTER_ALL;

// Each row holds command id, cartridge type, title text id, fallback title and file filter;
// command 137, for example, inserts as type 1. Lookup is by id, so rows need not be sorted, but
// the zero row must stay last because it ends the search.
constexpr cartridge_menu_entry entries[] = {
    {134, 0, 693, "Attach CRT cartridge image", CRT_MASK},
    {135, -3, 701, "Attach raw 8KB cartridge image", RAW_MASK},
    {136, -2, 709, "Attach raw 16KB cartridge image", RAW_MASK},
    {137, 1, 717, "Attach Action Replay cartridge image", RAW_MASK},
    {138, -29, 725, "Attach Action Replay III cartridge image", RAW_MASK},
    {139, 30, 733, "Attach Action Replay 4 cartridge image", RAW_MASK},
    {140, 31, 741, "Attach StarDOS cartridge image", RAW_MASK},
    {141, 9, 749, "Attach Atomic Power cartridge image", RAW_MASK},
    {142, 10, 757, "Attach Epyx fastload cartridge image", RAW_MASK},
    {143, -11, 765, "Attach IEEE interface cartridge image", RAW_MASK},
    {144, -5, 773, "Attach Retro Replay cartridge image", RAW_MASK},
    {147, -7, 781, "Attach IDE64 interface cartridge image", RAW_MASK},
    {145, -4, 789, "Attach Super Snapshot 4 cartridge image", RAW_MASK},
    {146, 20, 797, "Attach Super Snapshot 5 cartridge image", RAW_MASK},
    {154, 22, 805, "Attach Structured Basic cartridge image", RAW_MASK},
    {0, 0, 0, nullptr, 0},
};

uicart_machine port;

const cartridge_menu_entry *entry_of(int id, std::span<const cartridge_menu_entry> table)
{
    for (const cartridge_menu_entry &e : table) {
        if (e.command == 0) {
            break;
        }
        if (e.command == id) {
            return &e;
        }
    }
    return nullptr;
}

// The four callbacks the commands rely on must all be set; attached_type is optional and tested
// where it is used.
bool has_port()
{
    return port.insert != nullptr && port.remove != nullptr && port.set_default != nullptr && port.loadable != nullptr;
}

} // namespace

void uicart_set_machine(const uicart_machine &machine)
{
    port = machine;
}

std::span<const cartridge_menu_entry> uiwin_cartridge_entries()
{
    // The span includes the closing zero row, so a caller walking it has to stop at command 0.
    return entries;
}

bool uiwin_cartridge_command_built(int id)
{
    const int c = id & ~HOSTUI_ACCEL_FLAG;
    if (!has_port()) {
        return false;
    }
    if (const cartridge_menu_entry *e = entry_of(c, entries)) {
        return port.loadable(e->type);
    }
    // No Expert cartridge and no freeze button yet; a cartridge is detached only from a port that
    // holds one.
    if (c == 156) {
        // Without an attached_type callback detaching is always offered; with one, a negative type
        // means the port is empty.
        return port.attached_type == nullptr || port.attached_type() >= 0;
    }
    return c == 155;
}

// The id is compared as given, so the accelerator flag must already be removed. The table is a
// parameter, so a caller can pass its own, closed by a zero row or by the end of the span.
void uiwin_cartridge_attach(int id, int owner, std::span<const cartridge_menu_entry> table)
{
    const cartridge_menu_entry *e = entry_of(id, table);
    if (e == nullptr) {
        uiwin_error_box("%s", uiwin_text(237, "Bad cartridge config in UI!"));
        return;
    }
    const std::optional<std::string> file =
        dlglib_choose_file_simple(owner, uiwin_text(e->title_id, e->title), e->mask, DLGLIB_OPEN, 4);
    // A cancelled chooser gives no file and ends quietly; a negative result from insert brings up
    // the error box.
    if (file && has_port() && port.insert(e->type, file->c_str()) < 0) {
        uiwin_error_box("%s", uiwin_text(245, "Invalid cartridge image"));
    }
}

bool uiwin_cartridge_command(int id, int owner)
{
    // This check also guarantees that the callbacks used below are set, and that an id reaching
    // the default case has a row in entries.
    if (!uiwin_cartridge_command_built(id)) {
        return false;
    }
    const int c = id & ~HOSTUI_ACCEL_FLAG;
    switch (c) {
    case 155:
        port.set_default();
        return true;
    case 156:
        port.remove();
        return true;
    default:
        uiwin_cartridge_attach(c, owner, entries);
        return true;
    }
}

} // namespace ktr
