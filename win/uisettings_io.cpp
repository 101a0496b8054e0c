// The expansion-port and userport dialogs: REU, GEORAM, RAMCART, 256K, PLUS60K, PLUS256K, DIGIMAX,
// IDE64, MMC64, Ethernet, ACIA and the userport RS232.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "core/lib.h"
#include "host/rawnet.h"
#include "win/uidialog.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;

// ---- The expansion family: an enable box, a size or address list, an image file ----

constexpr int reu_sizes[] = {128, 256, 512, 1024, 2048, 4096, 8192, 16384};
constexpr int georam_sizes[] = {64, 128, 256, 512, 1024, 2048, 4096};
constexpr int ramcart_sizes[] = {64, 128};
// The row format "$%X" shows these as hexadecimal addresses, so 0xDE80 reads "$DE80".
constexpr int c256k_bases[] = {0xDE00, 0xDE80, 0xDF00, 0xDF80};
constexpr int plus60k_bases[] = {0xD040, 0xD100};
// Runs parallel to digimax_entries: both have 17 entries and the position ties them together, so
// 0xDD00 is shown as "Userport" and 0xDE00 as "$DE00". Add or remove entries in both.
constexpr int digimax_bases[] = {0xDD00, 0xDE00, 0xDE20, 0xDE40, 0xDE60, 0xDE80, 0xDEA0, 0xDEC0, 0xDEE0,
                                 0xDF00, 0xDF20, 0xDF40, 0xDF60, 0xDF80, 0xDFA0, 0xDFC0, 0xDFE0};

// The last column names the control a row depends on, here the enable box 280. The list stores the
// size itself and not its position: the third entry reads "512 kB" and stands for 512.
constexpr uiset_row reu_rows[] = {
    {280, K::check, "&Enable REU", B::check, "REU"},
    {281, K::text, "REU size"},
    {282, K::combo, "", B::list_value, "REUsize", 0, reu_sizes, {}, "%d kB", 0, 0, uiset_when::ok, 280},
    {283, K::text, "REU file"},
    {285, K::button, "&Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 280},
    {284, K::edit, "", B::text, "REUfilename", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 280},
};
constexpr uiset_row georam_rows[] = {
    {286, K::check, "&Enable GEORAM", B::check, "GEORAM"},
    {0, K::text, "GEORAM size"},
    {287, K::combo, "", B::list_value, "GEORAMsize", 0, georam_sizes, {}, "%d kB", 0, 0, uiset_when::ok, 286},
    {0, K::text, "GEORAM file"},
    {289, K::button, "&Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 286},
    {288, K::edit, "", B::text, "GEORAMfilename", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 286},
};
// The read-only box hangs on the enable box 290 just as the size and the file name do.
constexpr uiset_row ramcart_rows[] = {
    {290, K::check, "&Enable RAMCART", B::check, "RAMCART"},
    {296, K::check, "&Read Only", B::check, "RAMCART_RO", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 290},
    {291, K::text, "RAMCART size"},
    {292, K::combo, "", B::list_value, "RAMCARTsize", 0, ramcart_sizes, {}, "%d kB", 0, 0, uiset_when::ok, 290},
    {293, K::text, "RAMCART file"},
    {295, K::button, "&Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 290},
    {294, K::edit, "", B::text, "RAMCARTfilename", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 290},
};
constexpr uiset_row c256k_rows[] = {
    {666, K::check, "&Enable 256K", B::check, "C64_256K"},
    {667, K::text, "256K base address"},
    {668, K::combo, "", B::list_value, "C64_256Kbase", 0, c256k_bases, {}, "$%X", 0, 0, uiset_when::ok, 666},
    {669, K::text, "256K file"},
    {671, K::button, "&Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 666},
    {670, K::edit, "", B::text, "C64_256Kfilename", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 666},
};
constexpr uiset_row plus60k_rows[] = {
    {656, K::check, "&Enable PLUS60K", B::check, "PLUS60K"},
    {657, K::text, "PLUS60K base address"},
    {658, K::combo, "", B::list_value, "PLUS60Kbase", 0, plus60k_bases, {}, "$%X", 0, 0, uiset_when::ok, 656},
    {659, K::text, "PLUS60K file"},
    {661, K::button, "&Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 656},
    {660, K::edit, "", B::text, "PLUS60Kfilename", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 656},
};
constexpr uiset_row plus256k_rows[] = {
    {662, K::check, "&Enable PLUS256K", B::check, "PLUS256K"},
    {663, K::text, "PLUS256K file"},
    {665, K::button, "&Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 662},
    {664, K::edit, "", B::text, "PLUS256Kfilename", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 662},
};
constexpr const char *digimax_entries[] = {"Userport", "$DE00", "$DE20", "$DE40", "$DE60", "$DE80",
                                           "$DEA0",    "$DEC0", "$DEE0", "$DF00", "$DF20", "$DF40",
                                           "$DF60",    "$DF80", "$DFA0", "$DFC0", "$DFE0"};
// This list has its own entry texts because the first address is shown as a word, which a number
// format could not do.
constexpr uiset_row digimax_rows[] = {
    {707, K::check, "&Enable digimax", B::check, "DIGIMAX"},
    {708, K::text, "Digimax base address"},
    {709, K::combo, "", B::list_value, "DIGIMAXbase", 0, digimax_bases, digimax_entries, nullptr, 0, 0,
     uiset_when::ok, 707},
};

// One line ties a menu command to its rows, its template and the pair of controls used for
// choosing a file. A new expansion of this kind needs a row table and a line in expansions, with
// no hook of its own.
struct expansion_dialog {
    int command;
    const char *caption;
    std::span<const uiset_row> rows;
    int template_id;
    // The button that opens the file chooser, or 0 for a dialog without a file, in which case
    // field is 0 and browse_title is null.
    int browse;
    int field;
    const char *browse_title;
};
constexpr expansion_dialog expansions[] = {
    {232, "REU Settings", reu_rows, 252, 285, 284, "Select file for REU"},
    {233, "GEORAM Settings", georam_rows, 253, 289, 288, "Select file for GEORAM"},
    {234, "RAMCART Settings", ramcart_rows, 261, 295, 294, "Select file for RAMCART"},
    {331, "256K Settings", c256k_rows, 657, 671, 670, "Select file for 256K"},
    {329, "PLUS60K Settings", plus60k_rows, 655, 661, 660, "Select file for PLUS60K"},
    {330, "PLUS256K Settings", plus256k_rows, 656, 665, 664, "Select file for PLUS256K"},
    {334, "Digimax Settings", digimax_rows, 675, 0, 0, nullptr},
};
// Tells expansion_event which dialog is running. uiexpansion_settings_dialog sets it before the
// dialog starts, and the hook reads it without a null test. It points into the constant table, so
// it stays valid after the dialog closes.
const expansion_dialog *open_expansion = nullptr;

void expansion_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    // The test against 0 keeps a dialog without a file, such as Digimax, from opening a chooser
    // with a null title when an event carries control 0.
    if (event == hostui_dialog_event::command && open_expansion->browse != 0 && control == open_expansion->browse) {
        dlglib_choose_file_into(d, open_expansion->browse_title, FILTER_ALL, DLGLIB_SAVE, open_expansion->field);
    }
}

// ---- IDE64 ----

constexpr uiset_row ide64_rows[] = {
    {502, K::text, "&HD image file"},
    {503, K::button, "&Browse..."},
    {504, K::edit, "", B::text, "IDE64Image"},
    {506, K::group, "&Geometry"},
    {505, K::check, "&Autodetect", B::check, "IDE64AutodetectSize"},
    {507, K::text, "Cylinders"},
    {508, K::combo, "", B::list_index, "IDE64Cylinders", 1, {}, {}, "%d", 1024, -1, uiset_when::ok, -505},
    {509, K::text, "Heads"},
    {510, K::combo, "", B::list_index, "IDE64Heads", 1, {}, {}, "%d", 16, -1, uiset_when::ok, -505},
    {511, K::text, "Sectors"},
    {512, K::combo, "", B::list_index, "IDE64Sectors", 0, {}, {}, "%d", 64, -1, uiset_when::ok, -505},
    {513, K::text, ""},
};

// Works out the size from the positions in the three lists, not from their texts. It must
// therefore agree with the first values given in ide64_rows: 1 for cylinders and heads, 0 for
// sectors.
void ide64_total(hostui_dialog &d)
{
    // Position 0 means one cylinder. With nothing selected the position is -1, which gives 0 here
    // and so a total of 0.
    const int c = d.selection(508) + 1;
    const int h = d.selection(510) + 1;
    // The sector list starts at 0, so the position is already the count and nothing is added.
    const int s = d.selection(512);
    char text[96];
    // Two sectors of 512 bytes make a kilobyte, hence the division by 2: 1024 cylinders, 16 heads
    // and 63 sectors give 516096 KB. The translated text must keep exactly one integer conversion,
    // since it is used as the format.
    std::snprintf(text, sizeof text, uiwin_text(1503, "Total size: %iKB"), c > 0 && h > 0 && s > 0 ? c * h * s / 2 : 0);
    d.set_text(513, text);
}

void ide64_init(hostui_dialog &d, const uiset_page &)
{
    // The size label is empty in the row table, so it is filled once here before any list is
    // touched.
    ide64_total(d);
}

void ide64_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    // Any event from a geometry list refreshes the total, whereas the browse button below answers
    // to a command alone.
    if (control == 508 || control == 510 || control == 512) {
        ide64_total(d);
    } else if (control == 503 && event == hostui_dialog_event::command) {
        dlglib_choose_file_into(d, uiwin_text(1504, "Select HD image file"), FILTER_ALL, DLGLIB_SAVE, 504);
    }
}

// ---- MMC64 ----

constexpr const char *mmc64_revisions[] = {"Rev A", "Rev B"};
constexpr uiset_row mmc64_rows[] = {
    {297, K::check, "&Enable MMC64", B::check, "MMC64"},
    {298, K::text, "BIOS Revision"},
    {299, K::combo, "", B::list_index, "MMC64_revision", 0, {}, mmc64_revisions, nullptr, 0, -1, uiset_when::ok, 297},
    {300, K::check, "Enable BIOS &Flash Jumper", B::check, "MMC64_flashjumper", 0, {}, {}, nullptr, 0, -1,
     uiset_when::ok, 297},
    {301, K::check, "&Save BIOS when changed", B::check, "MMC64_bios_write", 0, {}, {}, nullptr, 0, -1,
     uiset_when::ok, 297},
    {302, K::text, "&BIOS File"},
    {304, K::button, "Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 297},
    {303, K::edit, "", B::text, "MMC64BIOSfilename", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 297},
    {305, K::check, "MMC/SD Image read-only", B::check, "MMC64_RO", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 297},
    {306, K::text, "MMC/SD &Image File"},
    {308, K::button, "Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 297},
    {307, K::edit, "", B::text, "MMC64imagefilename", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 297},
};
// The order in which the bound controls are written: both file names go before the enable box, and
// the BIOS revision comes last. The list has to name each of the seven bound rows.
constexpr int mmc64_order[] = {303, 307, 297, 300, 301, 305, 299};

// Two browse buttons share this hook: 304 fills the BIOS name in 303, and 308 fills the card image
// name in 307.
void mmc64_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event == hostui_dialog_event::command && control == 304) {
        dlglib_choose_file_into(d, "Select file for MMC64 BIOS", FILTER_ALL, DLGLIB_SAVE, 303);
    } else if (event == hostui_dialog_event::command && control == 308) {
        dlglib_choose_file_into(d, "Select file for MMC64 image", FILTER_ALL, DLGLIB_SAVE, 307);
    }
}

// ---- Ethernet ----

constexpr const char *tfe_modes[] = {"Disabled", "TFE", "RR Net"};
// No row here is bound, because one mode list covers two settings and the interface list comes
// from the host. tfe_init loads the controls and tfe_apply stores them. The two empty texts show
// the chosen adapter's name and description.
constexpr uiset_row tfe_rows[] = {
    {360, K::text, "&Ethernet", B::none, "ETHERNET_ACTIVE"},
    {361, K::combo, "", B::none, "ETHERNET_AS_RR", 0, {}, tfe_modes},
    {362, K::text, "&Interface"},
    {363, K::combo, "", B::none, "ETHERNET_INTERFACE"},
    {364, K::text, ""},
    {365, K::text, ""},
};

struct adapter {
    std::string name;
    std::string description;
};

// Every adapter the host packet layer lists now; empty when the listing cannot be opened.
std::vector<adapter> host_adapters()
{
    std::vector<adapter> out;
    // A result of 0 means the list did not open, so there is nothing to close on this path.
    if (TfeEnumAdapterOpen() == 0) {
        return out;
    }
    char *name = nullptr;
    char *description = nullptr;
    while (tfearch_next_adapter(&name, &description) != 0) {
        // A std::string must not be built from a null pointer, so a missing name or description
        // becomes an empty string.
        out.push_back({name != nullptr ? name : "", description != nullptr ? description : ""});
        // Both strings belong to this function once they are handed out. They are released here,
        // after the vector has its own copies.
        heap_release(name);
        heap_release(description);
        // Cleared so that the next call does not start with pointers to released memory.
        name = nullptr;
        description = nullptr;
    }
    tfearch_close_adapter_list();
    return out;
}

void tfe_init(hostui_dialog &d, const uiset_page &)
{
    // The RR Net setting is tested first and wins: it gives position 2, an active plain adapter
    // gives 1, and neither gives 0. tfe_apply turns the position back into the two settings.
    d.set_selection(361, uiset_fetch_int("ETHERNET_AS_RR") != 0 ? 2 : uiset_fetch_int("ETHERNET_ACTIVE") != 0 ? 1 : 0);
    const std::string configured = uiset_fetch_string("ETHERNET_INTERFACE");
    std::vector<std::string> names;
    // Stays -1 when the configured adapter is not among those of the host, and the list then opens
    // with nothing selected.
    int selection = -1;
    for (const adapter &a : host_adapters()) {
        if (a.name == configured) {
            // The size before the push is the position this name is about to get. If two adapters
            // had the same name, the later one would be selected.
            selection = static_cast<int>(names.size());
        }
        names.push_back(a.name);
    }
    d.set_items(363, std::move(names), selection);
}

// Works in two steps: the mode list and OK need Ethernet support to exist and not be disabled,
// while the interface list also needs a mode other than Disabled.
void tfe_enable(hostui_dialog &d, const uiset_page &)
{
    const bool there = uiset_setting_exists("ETHERNET_ACTIVE");
    const bool disabled = uiset_fetch_int("ETHERNET_DISABLED") != 0;
    const bool on = there && !disabled && d.selection(361) > 0;
    d.set_enabled(360, there && !disabled);
    d.set_enabled(361, there && !disabled);
    d.set_enabled(HOSTUI_IDOK, there && !disabled);
    d.set_enabled(362, on);
    d.set_enabled(363, on);
    // Cleared before the early return, so that no old adapter details remain when the mode goes
    // back to Disabled.
    d.set_text(364, "");
    d.set_text(365, "");
    if (!on) {
        return;
    }
    // Listed anew: the labels tell what the host has now under the chosen position.
    const std::vector<adapter> adapters = host_adapters();
    const int chosen = d.selection(363);
    // The new listing may be shorter than the one that filled the list, so the position is checked
    // against it. Out of range, or -1 for no choice, leaves both labels blank.
    if (chosen >= 0 && chosen < static_cast<int>(adapters.size())) {
        d.set_text(364, adapters[static_cast<std::size_t>(chosen)].name);
        d.set_text(365, adapters[static_cast<std::size_t>(chosen)].description);
    }
}

// Mode 0 stores 0 and 0, mode 1 stores 1 and 0, mode 2 stores 1 and 1. The chain stops at the
// first setting that is refused, and those stored before it keep their new values. The interface
// name is cut to 254 characters.
bool tfe_apply(hostui_dialog &d, const uiset_page &)
{
    const int mode = d.selection(361);
    return uiset_store_int("ETHERNET_ACTIVE", mode > 0 ? 1 : 0) && uiset_store_int("ETHERNET_AS_RR", mode == 2 ? 1 : 0) &&
           uiset_store_string("ETHERNET_INTERFACE", d.selected_text(363).substr(0, 254));
}

// ---- ACIA ----

constexpr const char *rs232_devices[] = {"RS232 device 1", "RS232 device 2", "RS232 device 3", "RS232 device 4"};
constexpr const char *acia_irqs[] = {"None", "IRQ", "NMI"};
constexpr const char *acia_modes[] = {"Normal", "Swiftlink", "Turbo232"};
constexpr uiset_row acia_rows[] = {
    {569, K::check, "&Enable ACIA", B::none, "Acia1Enable"},
    {570, K::text, "ACIA device"},
    {571, K::combo, "", B::list_index, "Acia1Dev", 0, {}, rs232_devices},
    {572, K::text, "ACIA location"},
    {573, K::combo, ""},
    {574, K::text, "ACIA interrupt"},
    {575, K::combo, "", B::none, "Acia1Irq", 0, {}, acia_irqs},
    {576, K::text, "ACIA mode"},
    {577, K::combo, "", B::none, "Acia1Mode", 0, {}, acia_modes},
};
// Which ACIA controls the caller's machine offers. A missing one is greyed, and its setting is
// neither read nor written by the hooks.
struct acia_flags {
    bool enable, location, irq, mode;
};
// The hooks receive only the dialog and the page, so the flags reach them through this variable.
// uiacia_settings_dialog must set it before running the dialog.
acia_flags acia{};

void acia_init(hostui_dialog &d, const uiset_page &)
{
    // Without an enable setting the box is shown checked, in line with acia_enable, which then
    // treats the ACIA as on.
    d.set_check(569, acia.enable ? (uiset_fetch_int("Acia1Enable") != 0 ? 1 : 0) : 1);
    d.set_selection(575, acia.irq ? uiset_fetch_int("Acia1Irq") : -1);
    d.set_selection(577, acia.mode ? uiset_fetch_int("Acia1Mode") : -1);
    // An interrupt or mode list that does not apply is emptied as well as left without a
    // selection, so the greyed control shows no choices.
    if (!acia.irq) {
        d.set_items(575, {});
    }
    if (!acia.mode) {
        d.set_items(577, {});
    }
}

void acia_enable(hostui_dialog &d, const uiset_page &)
{
    const bool there = uiset_setting_exists("Acia1Dev");
    // Where there is no enable setting, the unchecked state of the box does not count and the
    // other controls depend on the ACIA device setting alone.
    const bool on = there && (!acia.enable || d.check(569) != 0);
    d.set_enabled(569, there && acia.enable);
    d.set_enabled(571, on);
    d.set_enabled(573, on && acia.location);
    d.set_enabled(575, on && acia.irq);
    d.set_enabled(577, on && acia.mode);
}

// Writes enable, device, interrupt and mode in that order and gives up at the first refusal. What
// was stored before the refusal is not taken back.
bool acia_apply(hostui_dialog &d, const uiset_page &)
{
    if (acia.enable && !uiset_store_int("Acia1Enable", d.check(569) != 0 ? 1 : 0)) {
        return false;
    }
    // A negative position means nothing is selected. It is skipped and not stored, so the old
    // device stays.
    if (d.selection(571) >= 0 && !uiset_store_int("Acia1Dev", d.selection(571))) {
        return false;
    }
    if (acia.irq && d.selection(575) >= 0 && !uiset_store_int("Acia1Irq", d.selection(575))) {
        return false;
    }
    // A machine without the mode setting, or a list without a selection, counts as success.
    // Otherwise the result of the store decides.
    return !acia.mode || d.selection(577) < 0 || uiset_store_int("Acia1Mode", d.selection(577));
}
// No ACIA row has id 0, so this order names none of the controls. That covers the device list too,
// which is bound but written by acia_apply.
constexpr int acia_order[] = {0};  // the hook writes, as the flags allow

// ---- RS232 userport ----

constexpr int baud_rates[] = {300, 600, 1200, 2400, 4800, 9600};
// The device is stored by its position in the list, but the baud rate by its value: the fourth
// entry stores 2400, not 3.
constexpr uiset_row rsuser_rows[] = {
    {578, K::check, "&Enable RS232 userport", B::check, "RsUserEnable"},
    {579, K::text, "Userport device"},
    {580, K::combo, "", B::list_index, "RsUserDev", 0, {}, rs232_devices, nullptr, 0, -1, uiset_when::ok, 578},
    {581, K::text, "Userport baud rate"},
    {582, K::combo, "", B::list_value, "RsUserBaud", 0, baud_rates, {}, "%d", 0, 0, uiset_when::ok, 578},
};

} // namespace

// Looks up the command in the expansions table. A command that is not listed opens nothing and
// reports nothing.
void uiexpansion_settings_dialog(int owner, int command)
{
    for (const expansion_dialog &e : expansions) {
        if (e.command == command) {
            // Must come before uiset_run, because the event hook reads it while the dialog is
            // open.
            open_expansion = &e;
            const uiset_page page{"", e.rows, 0, {nullptr, nullptr, expansion_event, nullptr, nullptr, nullptr}};
            uiset_run(owner, e.caption, {&page, 1}, e.template_id);
            return;
        }
    }
}

void uiide64_settings_dialog(int owner)
{
    const uiset_page page{"", ide64_rows, 0, {ide64_init, nullptr, ide64_event, nullptr, nullptr, nullptr}};
    uiset_run(owner, uiwin_text(1496, "IDE64 Settings"), {&page, 1}, 484);
}

void uimmc64_settings_dialog(int owner)
{
    const uiset_page page{"", mmc64_rows, 0, {nullptr, nullptr, mmc64_event, nullptr, nullptr, nullptr}, mmc64_order};
    uiset_run(owner, "MMC64 Settings", {&page, 1}, 262);
}

void uitfe_settings_dialog(int owner)
{
    const uiset_page page{"", tfe_rows, 0, {tfe_init, nullptr, nullptr, tfe_enable, tfe_apply, nullptr}};
    // The notice replaces the dialog when Ethernet is marked as disabled. If that setting does not
    // exist, the dialog still opens and tfe_enable decides what can be used.
    if (uiset_setting_exists("ETHERNET_DISABLED") && uiset_fetch_int("ETHERNET_DISABLED") != 0) {
        uiwin_message_box("TFE/RR-Net support is not available on your system,\n"
                          "there is some important part missing. Please have a\n"
                          "look at the ZELK knowledge base support page\n\n"
                          "      https://zelk.invalid/support/ethernet\n\n"
                          "for possible reasons and to activate networking with ZELK.",
                          "TFE/RR-Net support", HOSTUI_MB_OK | HOSTUI_MB_ICONINFORMATION);
        return;
    }
    uiset_run(owner, uiwin_text(1684, "Ethernet Settings"), {&page, 1}, 370);
}

void uiacia_settings_dialog(int owner, bool has_enable, bool has_location, bool has_irq, bool has_mode)
{
    // Set before uiset_run, since the init, enable and apply hooks all read these flags.
    acia = {has_enable, has_location, has_irq, has_mode};
    const uiset_page page{"", acia_rows, 0, {acia_init, nullptr, nullptr, acia_enable, acia_apply, nullptr}, acia_order};
    uiset_run(owner, uiwin_text(1426, "ACIA Settings"), {&page, 1}, 597);
}

void uirs232user_settings_dialog(int owner)
{
    const uiset_page page{"", rsuser_rows};
    uiset_run(owner, uiwin_text(1687, "RS232 Userport Settings"), {&page, 1}, 598);
}

} // namespace ktr
