// The peripheral settings sheet: how units 8-11 are served without true drive emulation (disk image,
// host directory, real IEC device or nothing) and the emulation, driver and output of the printers.
#include <array>
#include <string>

#include "drive/drive.h"
#include "media/attach.h"
#include "media/autostart.h"
#include "media/printer.h"
#include "media/realdevice.h"
#include "win/uidialog.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;
// Builds one sheet from two kinds of page, drive units and printers, each kind sharing a single
// set of hooks. The init hooks turn settings into control states, the enable hooks grey out what
// the current choice cannot use, and the apply hooks write the result back, stopping at the first
// failure. Setting names containing %d are completed from the page's unit number, so one table
// serves several units. The printer pages also share the output file names, held in file-level
// variables that uiperipheral_settings_sheet resets around each run.
constexpr uiset_when HOOK = uiset_when::hook;

// Bit 0 of the mask from drive_bus_kinds stands for the IEC bus; other bits are ignored.
bool has_iec_bus()
{
    return (drive_bus_kinds() & 1) != 0;
}

// Both settings must agree: true drive emulation off and virtual devices on. They are read afresh
// on every call, so a change made elsewhere counts at the next enable pass.
bool virtual_devices_serve()
{
    return uiset_fetch_int("DriveTrueEmulation") == 0 && uiset_fetch_int("VirtualDevices") != 0;
}

// ---- Units 8-11 ----

constexpr uiset_row H(int id, K kind, const char *text, B bind, const char *setting)
{
    return {id, kind, text, bind, setting, 0, {}, {}, nullptr, 0, -1, HOOK};
}

// unit_init and unit_apply use rows 0 and 1 by index, for the IEC box and for the FileSystemDevice
// name, so those two must stay in front. The four radios are unbound because two of them, image
// and directory, share one stored value.
constexpr uiset_row unit_rows[] = {
    H(116, K::check, "&Use IEC Device", B::check, "IECDevice%d"),
    H(104, K::radio, "Disk &image", B::none, "FileSystemDevice%d"),
    H(106, K::radio, "&Directory", B::none, "FileSystemDevice%d"),
    H(107, K::radio, "Rea&l IEC device", B::none, "FileSystemDevice%d"),
    H(105, K::radio, "&None", B::none, "FileSystemDevice%d"),
    {110, K::edit, ""},
    {103, K::button, "&Browse..."},
    {109, K::button, "&Autostart"},
    H(115, K::check, "Attach read only", B::check, "AttachDevice%dReadonly"),
    H(111, K::edit, "", B::text, "FSDevice%dDir"),
    {108, K::button, "Bro&wse..."},
    {0, K::group, "&Options"},
    H(112, K::check, "&Read P00 files", B::check, "FSDevice%dConvertP00"),
    H(113, K::check, "&Write P00 files", B::check, "FSDevice%dSaveP00"),
    H(114, K::check, "&Hide non-P00 files", B::check, "FSDevice%dHideCBMFiles"),
};
constexpr int kind_radios[] = {104, 106, 107, 105};

// Gives 0 when no radio is checked, which unit_apply then stores just like None.
int checked_kind(hostui_dialog &d)
{
    for (int id : kind_radios) {
        if (d.check(id) != 0) {
            return id;
        }
    }
    return 0;
}

// Sets all four radios explicitly, so at most one stays checked whatever the state was before.
void check_kind(hostui_dialog &d, int radio)
{
    for (int id : kind_radios) {
        d.set_check(id, id == radio ? 1 : 0);
    }
}

void unit_init(hostui_dialog &d, const uiset_page &page)
{
    const char *image = attach_unit_image_name(static_cast<unsigned>(page.unit));
    d.set_text(110, image != nullptr ? image : "");
    const int kind = uiset_fetch_int(uiset_setting_name(page, unit_rows[1]));
    // A stored 1 covers both image and directory, and an attached image decides between them. With
    // 1 and no image the page shows Directory; 2 shows the real device, and any other value shows
    // None.
    check_kind(d, kind == 1 ? (image != nullptr ? 104 : 106) : kind == 2 ? 107 : 105);
    if (!has_iec_bus()) {
        d.set_check(116, 0);
    }
}

// Only narrows: every call combines its condition with d.enabled(id), so a control already
// disabled stays disabled here.
void unit_enable(hostui_dialog &d, const uiset_page &)
{
    const int kind = checked_kind(d);
    for (int id : {110, 103, 109, 115}) {
        d.set_enabled(id, kind == 104 && d.enabled(id));
    }
    for (int id : {111, 108, 112, 113, 114}) {
        d.set_enabled(id, kind == 106 && d.enabled(id));
    }
    const bool iec = has_iec_bus();
    d.set_enabled(116, iec && d.enabled(116));
    // The radios matter only if something serves the unit outside true drive emulation: virtual
    // devices, or the IEC box ticked on a machine with that bus. The real device additionally
    // needs the OpenCBM library to be loaded.
    const bool live = virtual_devices_serve() || (iec && d.check(116) != 0);
    for (int id : kind_radios) {
        d.set_enabled(id, live && (id != 107 || opencbm_loaded() != 0) && d.enabled(id));
    }
}

void unit_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event != hostui_dialog_event::command) {
        return;
    }
    switch (control) {
    case 104:
    case 105:
    case 106:
    case 107:
        check_kind(d, control);
        return;
    case 103:
        // The chosen name only goes into field 110; the image is attached later, in unit_apply.
        dlglib_choose_file_into(d, uiwin_text(205, "Attach disk image"), FILTER_ALL | FILTER_ZIP | FILTER_DISK,
                                DLGLIB_OPEN, 110);
        return;
    case 108:
        if (std::optional<std::string> path = dlglib_choose_file_simple(
                d.owner, uiwin_text(421, "Select file system directory"), FILTER_ALL, DLGLIB_FOLDER, 0)) {
            // Drops one trailing slash, so "/games/" becomes "/games", but the length test keeps
            // the root "/" from turning into an empty path.
            if (path->size() > 1 && path->back() == '/') {
                path->pop_back();
            }
            d.set_text(111, *path);
        }
        return;
    case 109:
        if (std::optional<std::string> path = dlglib_choose_file_simple(
                d.owner, uiwin_text(413, "Autostart disk image"), FILTER_ALL | FILTER_ZIP | FILTER_DISK, DLGLIB_OPEN, 0)) {
            d.set_text(110, *path);
            // Unlike Browse, this acts at once and does not wait for the sheet to be confirmed.
            // The field is filled first, so it shows the image even if the start fails.
            if (autostart_detect_and_start(path->c_str(), "*", 0, 0) < 0) {
                uiwin_error_box_plain(uiwin_text(173, "Cannot autostart specified file."));
            }
        }
        return;
    default:
        return;
    }
}

// The image is attached before any setting is written, so a file that cannot be attached returns
// false with the unit's settings unchanged. After that, a failed write leaves the earlier ones in
// place.
bool unit_apply(hostui_dialog &d, const uiset_page &page)
{
    const int kind = checked_kind(d);
    if (kind == 104) {
        // Counted before the attempt, so the error box can tell the messages logged by this attach
        // from older ones.
        const unsigned long since = log_message_count();
        if (attach_disk_image(page.unit, d.text(110).substr(0, 259).c_str()) < 0) {
            uiwin_error_box_with_reason(uiwin_text(69, "Cannot attach specified file"), since);
            return false;
        }
    } else if (kind == 106 && attach_unit_image_name(static_cast<unsigned>(page.unit)) != nullptr) {
        // Without the detach, unit_init would find value 1 together with an attached image and
        // show Disk image again the next time the sheet opens.
        attach_detach_disk_image(page.unit);
    }
    // Without an IEC bus, unit_init has cleared the box whatever the setting says, so writing it
    // would overwrite a stored choice the user never saw.
    if (has_iec_bus() && !uiset_write_row(d, page, unit_rows[0])) {
        return false;
    }
    // The reverse of the choice in unit_init: image and directory both store 1, the real device 2,
    // None 0.
    const int device = kind == 104 || kind == 106 ? 1 : kind == 107 ? 2 : 0;
    if (!uiset_store_int(uiset_setting_name(page, unit_rows[1]), device)) {
        return false;
    }
    for (int id : {112, 113, 114, 115, 111}) {
        if (!uiset_write_row(d, page, *uiset_find_row(page, id))) {
            return false;
        }
    }
    return true;
}

// ---- Printers 4, 5 and the userport printer ----

constexpr int USERPORT_UNIT = 3;  // the page's unit; printer index 2
constexpr const char *emulations[] = {"None", "File system", "Real IEC device"};
constexpr const char *driver_names[] = {"ASCII", "MPS803", "NL10"};
// Parallel to driver_names: the combo shows one array and the setting stores the other, so entry 1
// appears as MPS803 and is saved as "mps803".
constexpr const char *driver_values[] = {"ascii", "mps803", "nl10"};
constexpr const char *output_names[] = {"Text", "Graphics"};
constexpr const char *output_values[] = {"text", "graphics"};
constexpr const char *text_devices[] = {"1", "2", "3"};
constexpr const char *file_settings[] = {"PrinterTextDevice1", "PrinterTextDevice2", "PrinterTextDevice3"};

// The setting names in which the numbered printers and the userport printer differ. iec is null
// for the userport printer, so its row 369 must not be written.
struct printer_names {
    const char *iec;
    const char *emulation;
    const char *driver;
    const char *output;
    const char *text_device;
};

// Driver and output are unbound because their settings hold strings rather than positions;
// select_string and store_selected translate them. The file name edits are unbound because their
// text goes through shared_files.
constexpr std::array<uiset_row, 17> printer_rows(const printer_names &n)
{
    return {{
        H(369, K::check, "&Use IEC Device", B::check, n.iec),
        {0, K::text, "Printer emulation"},
        {366, K::combo, "", B::list_index, n.emulation, 0, {}, emulations, nullptr, 0, 0, HOOK},
        {371, K::button, "Send Formfeed"},
        {0, K::group, "File system printer"},
        {0, K::text, "Printer driver"},
        {367, K::combo, "", B::none, n.driver, 0, {}, driver_names},
        {0, K::text, "Output"},
        {370, K::combo, "", B::none, n.output, 0, {}, output_names},
        {0, K::text, "Output to file #"},
        {368, K::combo, "", B::list_index, n.text_device, 0, {}, text_devices, nullptr, 0, 0, HOOK},
        {0, K::text, "Output file #1 name"},
        {372, K::edit, "", B::none, file_settings[0]},
        {0, K::text, "Output file #2 name"},
        {373, K::edit, "", B::none, file_settings[1]},
        {0, K::text, "Output file #3 name"},
        {374, K::edit, "", B::none, file_settings[2]},
    }};
}
constexpr auto numbered_printer_rows =
    printer_rows({"IECDevice%d", "Printer%d", "Printer%dDriver", "Printer%dOutput", "Printer%dTextDevice"});
constexpr auto userport_printer_rows = printer_rows(
    {nullptr, "PrinterUserport", "PrinterUserportDriver", "PrinterUserportOutput", "PrinterUserportTextDevice"});

// The three output file names all printer pages edit, from the command until the sheet closes. The
// first printer page shown loads them; later pages keep what was typed on another page.
std::array<std::string, 3> shared_files;
bool shared_loaded = false;

bool printer_iec(const uiset_page &page)
{
    return page.unit != USERPORT_UNIT && has_iec_bus();
}

// If the setting holds none of the listed values, the combo's selection is left untouched.
template <std::size_t N>
void select_string(hostui_dialog &d, int id, const std::string &setting, const char *const (&values)[N])
{
    const std::string value = uiset_fetch_string(setting);
    for (std::size_t i = 0; i < N; ++i) {
        if (value == values[i]) {
            d.set_selection(id, static_cast<int>(i));
            return;
        }
    }
}

void printer_init(hostui_dialog &d, const uiset_page &page)
{
    select_string(d, 367, uiset_setting_name(page, *uiset_find_row(page, 367)), driver_values);
    select_string(d, 370, uiset_setting_name(page, *uiset_find_row(page, 370)), output_values);
    if (!printer_iec(page)) {
        d.set_check(369, 0);
    }
    // The flag is set only after the loop, so the first page loads all three names and later pages
    // skip the loop entirely. A setting that does not exist leaves its name empty.
    for (std::size_t i = 0; i < shared_files.size() && !shared_loaded; ++i) {
        if (uiset_setting_exists(file_settings[i])) {
            shared_files[i] = uiset_fetch_string(file_settings[i]).substr(0, 259);
        }
    }
    shared_loaded = true;
}

// Copies the shared names into this page's fields, so a name typed on one printer page also
// appears on the others.
void printer_activate(hostui_dialog &d, const uiset_page &)
{
    for (std::size_t i = 0; i < shared_files.size(); ++i) {
        d.set_text(372 + static_cast<int>(i), shared_files[i]);
    }
}

void printer_enable(hostui_dialog &d, const uiset_page &page)
{
    const bool iec = printer_iec(page);
    d.set_enabled(369, iec && d.enabled(369));
    // The userport printer depends on neither the virtual devices nor the IEC box, so its
    // emulation combo is not restricted here.
    const bool live = page.unit == USERPORT_UNIT || virtual_devices_serve() || (iec && d.check(369) != 0);
    if (!live) {
        d.set_enabled(366, false);
        // Falling back to None also makes the file test below false, which greys out the form feed
        // button, driver, output and file fields in the same pass.
        d.set_selection(366, 0);
    }
    const bool file = d.selection(366) == 1;
    for (int id : {371, 367, 370, 368, 372, 373, 374}) {
        d.set_enabled(id, file && d.enabled(id));
    }
}

void printer_event(hostui_dialog &d, const uiset_page &page, hostui_dialog_event event, int control)
{
    if (event == hostui_dialog_event::change && control >= 372 && control <= 374) {
        // Typed text is stored at once, not at apply time, so switching pages keeps it. Field 373,
        // for example, updates entry 1.
        shared_files[static_cast<std::size_t>(control - 372)] = d.text(control).substr(0, 259);
    } else if (event == hostui_dialog_event::command && control == 371) {
        // Printer indexes start at 0: unit 4 is 0, unit 5 is 1 and the userport printer is 2.
        printer_send_formfeed(page.unit == USERPORT_UNIT ? 2u : static_cast<unsigned>(page.unit - 4));
    }
}

// A combo with nothing selected counts as success and writes nothing, so a driver string outside
// the list is not replaced. False means that the store itself failed.
template <std::size_t N>
bool store_selected(hostui_dialog &d, const uiset_page &page, int id, const char *const (&values)[N])
{
    const int sel = d.selection(id);
    return sel < 0 || sel >= static_cast<int>(N) ||
           uiset_store_string(uiset_setting_name(page, *uiset_find_row(page, id)), values[sel]);
}

bool printer_apply(hostui_dialog &d, const uiset_page &page)
{
    if (!uiset_write_row(d, page, *uiset_find_row(page, 366)) || !store_selected(d, page, 367, driver_values) ||
        !store_selected(d, page, 370, output_values) || !uiset_write_row(d, page, *uiset_find_row(page, 368))) {
        return false;
    }
    for (std::size_t i = 0; i < shared_files.size(); ++i) {
        if (!uiset_store_string(file_settings[i], shared_files[i])) {
            return false;
        }
    }
    // The userport page stops here with success, as does any page on a machine without an IEC bus;
    // only the others write the IEC box.
    return !printer_iec(page) || uiset_write_row(d, page, *uiset_find_row(page, 369));
}

} // namespace

void uiperipheral_settings_sheet(int owner)
{
    const bool userport = uiset_setting_exists("PrinterUserport");
    // These variables outlive the sheet, so they are cleared before each run; otherwise names
    // typed in an earlier, cancelled run would show up again.
    shared_files = {};
    shared_loaded = false;
    constexpr uiset_page_hooks unit_hooks{unit_init, nullptr, unit_event, unit_enable, unit_apply, nullptr};
    constexpr uiset_page_hooks printer_hooks{printer_init, printer_activate, printer_event, printer_enable,
                                             printer_apply, nullptr};
    const uiset_page all_pages[] = {
        {uiwin_text(429, "Printer Userport"), userport_printer_rows, USERPORT_UNIT, printer_hooks},
        {uiwin_text(437, "Printer 4"), numbered_printer_rows, 4, printer_hooks},
        {uiwin_text(445, "Printer 5"), numbered_printer_rows, 5, printer_hooks},
        {uiwin_text(453, "Drive 8"), unit_rows, 8, unit_hooks},
        {uiwin_text(461, "Drive 9"), unit_rows, 9, unit_hooks},
        {uiwin_text(469, "Drive 10"), unit_rows, 10, unit_hooks},
        {uiwin_text(477, "Drive 11"), unit_rows, 11, unit_hooks},
    };
    // The userport page comes first in the array so that dropping it takes a single subspan. The
    // start page shifts with it: index 3 of the full list and index 2 of the shortened one are
    // both Drive 8.
    const std::span<const uiset_page> pages = userport ? std::span(all_pages) : std::span(all_pages).subspan(1);
    uiset_run(owner, uiwin_text(485, "Peripheral Settings"), pages, 101, userport ? 3 : 2);
    shared_files = {};
}

void uiperipheral_command(int window, int command)
{
    // The number is compared unmasked, so 276 and 277 send a form feed only with the accelerator
    // flag set.
    switch (command) {
    case 184:
        uiperipheral_settings_sheet(window);
        return;
    case 276 | HOSTUI_ACCEL_FLAG:
        printer_send_formfeed(0);
        return;
    case 277 | HOSTUI_ACCEL_FLAG:
        printer_send_formfeed(1);
        return;
    default:
        return;
    }
}

} // namespace ktr
