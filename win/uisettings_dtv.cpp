// The C64DTV's own dialogs: the DTV settings (revision and the Hummer's userport joystick), attaching
// a flash image and creating a blank one.
#include "win/uidialog.h"

#include "core/translate.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;

constexpr const char *revisions[] = {"DTV2", "DTV3"};
constexpr const char *joy_ports[] = {"Joy1", "Joy2"};
// The number after the setting name is the value of the first list entry: DTV2 is stored as 2 and
// DTV3 as 3, while the joyport list starts at 1.
constexpr uiset_row dtv_rows[] = {
    {716, K::text, "DTV Revision"},
    {717, K::combo, "", B::list_index, "DtvRevision", 2, {}, revisions, nullptr, 0, 0},
    {0, K::group, "HUMMER"},
    {718, K::check, "Enable &Hummer Userport Joystick", B::check, "HummerUserportJoy"},
    {719, K::text, "Joyport mapped to userport"},
    {720, K::combo, "", B::list_index, "HummerUserportJoyPort", 1, {}, joy_ports, nullptr, 0, 0},
};
// The userport joystick goes first: its setter turns the Hummer's converter off.
constexpr int dtv_order[] = {718, 717, 720};

constexpr uiset_row rom_rows[] = {
    {0, K::group, "DTV ROM"},
    {723, K::text, "DTV ROM &image File"},
    {724, K::button, "Browse..."},
    {725, K::edit, "", B::text, "c64dtvromfilename"},
    {726, K::check, "Enable &writes to DTV ROM image", B::check, "c64dtvromrw"},
};

// The name and the copy box are bound to no setting. create_init fills them and create_apply reads
// them straight from the controls.
constexpr uiset_row create_rows[] = {
    {0, K::group, "DTV ROM Creation"},
    {723, K::text, "DTV ROM &image File"},
    {724, K::button, "Browse..."},
    {725, K::edit, ""},
    {721, K::check, "Copy C64 ROMS into image"},
};

// Null until ui_c64dtv_set_image_creator is called. The create dialog tests it before use and
// keeps OK greyed while it is null.
void (*image_creator)(const char *name, int copy_roms) = nullptr;

// Serves both the attach and the create dialog, so both row tables must keep 724 for the button
// and 725 for the file name.
void browse_rom_file(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event == hostui_dialog_event::command && control == 724) {
        dlglib_choose_file_into(d, "Select file for C64DTV ROM", FILTER_ALL, DLGLIB_SAVE, 725);
    }
}

// With no setting behind these controls, each opening starts with an empty name and the copy box
// checked.
void create_init(hostui_dialog &d, const uiset_page &)
{
    d.set_text(725, "");
    d.set_check(721, 1);
}

void create_enable(hostui_dialog &d, const uiset_page &)
{
    d.set_enabled(HOSTUI_IDOK, image_creator != nullptr);
    if (image_creator == nullptr) {
        d.set_text(UISET_REASON, lang_translate("Greyed: this program cannot make flash images."));
    }
}

bool create_apply(hostui_dialog &d, const uiset_page &)
{
    if (image_creator != nullptr) {
        // The name is cut to 259 characters. It lives in a temporary that ends with this
        // statement, so a creator that needs the name later must copy it.
        image_creator(d.text(725).substr(0, 259).c_str(), d.check(721) != 0 ? 1 : 0);
    }
    // The creator returns nothing, so there is no result to pass on and the hook reports success
    // in either case.
    return true;
}

} // namespace

void ui_c64dtv_settings_dialog(int owner)
{
    const uiset_page page{"", dtv_rows, 0, {}, dtv_order};
    uiset_run(owner, "C64DTV Settings", {&page, 1}, 684);
}

void ui_c64dtv_rom_dialog(int owner)
{
    const uiset_page page{"", rom_rows, 0, {nullptr, nullptr, browse_rom_file, nullptr, nullptr, nullptr}};
    uiset_run(owner, "Attach DTV Flash Image", {&page, 1}, 700);
}

void ui_c64dtv_create_rom_dialog(int owner)
{
    const uiset_page page{"", create_rows, 0, {create_init, nullptr, browse_rom_file, create_enable, create_apply, nullptr},
                          {}, "Create"};
    uiset_run(owner, "Create DTV Flash Image", {&page, 1}, 692);
}

// The pointer is read whenever the dialog's hooks run, so the creator must be set before the
// dialog opens for OK to be enabled. Passing null greys it again.
void ui_c64dtv_set_image_creator(void (*create)(const char *name, int copy_roms))
{
    image_creator = create;
}

} // namespace ktr
