// The ROM settings sheet: ROM sets (a set file or an archive of named sets), the computer's ROM image
// names and the drives' DOS ROM names, and the choice of names a ROM set keeps.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/romset.h"
#include "win/uidialog.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;

// Drives the ROM sheet from a table with one entry per ROM, giving its kind (0 for the computer, 1
// for a drive), its setting and its control ids. page_rows turns the table into the two pages of
// file names, browse_rom looks up a pressed button in it, and select_dialog builds the keep-in-set
// checkboxes from it. While a sheet runs, the file-level pointer sheet gives these hooks their
// table. Loading, saving and describing a set file go through machine_ops, which uirom_set_machine
// fills in. An entry with a null name ends each table.
constexpr uirom_row c64_rom_table[] = {
    {0, "Kernal", "KernalName", 382, 383, 388},       {0, "Basic", "BasicName", 384, 385, 389},
    {0, "Character", "ChargenName", 386, 387, 390},   {1, "1541", "DosName1541", 514, 515, 538},
    {1, "1541-II", "DosName1541ii", 516, 517, 539},   {1, "1570", "DosName1570", 520, 521, 541},
    {1, "1571", "DosName1571", 522, 523, 542},        {1, "1581", "DosName1581", 526, 527, 544},
    {1, "2031", "DosName2031", 528, 529, 545},        {1, "2040", "DosName2040", 530, 531, 546},
    {1, "3040", "DosName3040", 532, 533, 547},        {1, "4040", "DosName4040", 534, 535, 548},
    {1, "1001", "DosName1001", 536, 537, 549},        {0, nullptr, nullptr, 0, 0, 0},
};

// The C64DTV has no IEEE-488 drives.
constexpr uirom_row c64dtv_rom_table[] = {
    {0, "Kernal", "KernalName", 382, 383, 388},       {0, "Basic", "BasicName", 384, 385, 389},
    {0, "Character", "ChargenName", 386, 387, 390},   {1, "1541", "DosName1541", 514, 515, 538},
    {1, "1541-II", "DosName1541ii", 516, 517, 539},   {1, "1570", "DosName1570", 520, 521, 541},
    {1, "1571", "DosName1571", 522, 523, 542},        {1, "1581", "DosName1581", 526, 527, 544},
    {0, nullptr, nullptr, 0, 0, 0},
};

// Dialog templates indexed by ROM kind, computer first and then drive. A 0 means that the kind has
// no such dialog, and select_dialog returns at once.
constexpr int rom_select_templates[3] = {403, 533, 0};

// Every function pointer is null until uirom_set_machine is called, so each use tests its pointer
// first.
uirom_machine machine_ops{};

// romset_enable switches these controls by id range, 552 to 559 for the archive and 560 to 563 for
// the file. A new control needs an id in the range of the source it belongs to.
constexpr uiset_row romset_rows[] = {
    {550, K::radio, "Romset archive", B::radio, "RomsetSourceFile", 0},
    {552, K::edit, "", B::text, "RomsetArchiveName"},
    {553, K::button, "Browse"},
    {554, K::button, "Load archive"},
    {555, K::button, "Save archive"},
    {0, K::group, "&Configuration"},
    {556, K::list, ""},
    {557, K::button, "Apply"},
    {558, K::button, "New"},
    {559, K::button, "Delete"},
    {551, K::radio, "Romset file", B::radio, "RomsetSourceFile", 1},
    {560, K::edit, "", B::text, "RomsetFileName"},
    {561, K::button, "Browse"},
    {562, K::button, "Load romset"},
    {563, K::button, "Save romset"},
    {564, K::text_box, ""},
    {565, K::button, "Computer"},
    {566, K::button, "Drive"},
};

// The source first, as the page has always written it.
constexpr int romset_order[] = {550, 551, 552, 560};

// The sheet being shown: its table, the templates of its ROM-set dialogs and the rows made from it.
struct rom_sheet {
    std::span<const uirom_row> table;
    int select_templates[3] = {};
    // A deque leaves its strings in place when one is added. In a vector, growth could move them
    // and leave the c_str() pointers in kind_rows dangling.
    std::deque<std::string> names;  // "Romset" + setting, kept for the rows that point at them
    std::vector<uiset_row> kind_rows[2];
};
// Null when no sheet is open. It points at a local variable of uirom_settings_sheet, so it is
// valid only during that call.
rom_sheet *sheet = nullptr;

// Cuts the table before its terminating entry, or at the end of the span if there is none. The C64
// table yields 13 rows and the C64DTV table 8.
std::span<const uirom_row> table_rows(std::span<const uirom_row> table)
{
    std::size_t n = 0;
    while (n < table.size() && table[n].display_name != nullptr) {
        ++n;
    }
    return table.first(n);
}

// The text follows the source radio: the archive's contents for 550, otherwise the machine's own
// description, or nothing if the machine supplies none.
void refresh_description(hostui_dialog &d)
{
    if (d.check(550) != 0) {
        d.set_text(564, romset_archive_as_text());
    } else {
        d.set_text(564, machine_ops.describe != nullptr ? machine_ops.describe() : std::string());
    }
}

void refill_entries(hostui_dialog &d)
{
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < romset_archive_size(); ++i) {
        if (const char *name = romset_archive_entry_name(i)) {
            entries.emplace_back(name);
        }
    }
    // Sorting comes before the search because the position found is used directly as the list
    // selection.
    std::sort(entries.begin(), entries.end());
    const std::string active = uiset_fetch_string("RomsetArchiveActive");
    const auto found = std::find(entries.begin(), entries.end(), active);
    // An empty list selects nothing (-1), and an active name missing from the archive selects the
    // first entry. This is worked out before entries is moved into the list, while the iterator is
    // still valid.
    const int selection = entries.empty() ? -1 : found != entries.end() ? static_cast<int>(found - entries.begin()) : 0;
    d.set_items(556, std::move(entries), selection);
    refresh_description(d);
}

void romset_init(hostui_dialog &d, const uiset_page &)
{
    refill_entries(d);
}

void romset_enable(hostui_dialog &d, const uiset_page &)
{
    // A source counts only if its radio is both checked and enabled, so disabling the radio also
    // disables everything under it.
    const bool archive = d.check(550) != 0 && d.enabled(550);
    const bool file = d.check(551) != 0 && d.enabled(551);
    for (int id = 552; id <= 559; ++id) {
        d.set_enabled(id, archive && d.enabled(id));
    }
    for (int id = 560; id <= 563; ++id) {
        d.set_enabled(id, file && d.enabled(id));
    }
    // New, Load and Save for set files need a function from the machine, so each stays grey while
    // its pointer is null.
    d.set_enabled(558, machine_ops.archive_add != nullptr && d.enabled(558));
    d.set_enabled(562, machine_ops.load_file != nullptr && d.enabled(562));
    d.set_enabled(563, machine_ops.save_file != nullptr && d.enabled(563));
}

// The ROM-set dialog of a page kind: which of its ROM names a saved set keeps.
void select_dialog(int owner, int kind)
{
    if (sheet == nullptr || sheet->select_templates[kind] == 0) {
        return;
    }
    std::vector<uiset_row> &rows = sheet->kind_rows[kind];
    // The rows are rebuilt on each opening. Older strings stay in names until the sheet closes,
    // which costs a little memory but leaves no row pointing at a freed string.
    rows.clear();
    rows.push_back({0, K::group, kind == 0 ? "Computer resources saved to romset" : "Drive resources saved to romset"});
    for (const uirom_row &r : table_rows(sheet->table)) {
        if (r.kind == kind) {
            sheet->names.push_back(std::string("Romset") + r.setting);
            rows.push_back({r.romset_box_id, K::check, r.display_name, B::check, sheet->names.back().c_str()});
        }
    }
    const uiset_page page{"", rows};
    uiset_run(owner, kind == 0 ? "Computer resources" : "Drive resources", {&page, 1}, sheet->select_templates[kind]);
}

void romset_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event != hostui_dialog_event::command) {
        return;
    }
    // Both names come from the fields as typed, cut to 259 characters, so Load and Save work on
    // text that has not been stored in the settings yet.
    const std::string archive = d.text(552).substr(0, 259);
    const std::string file = d.text(560).substr(0, 259);
    switch (control) {
    case 550:
    case 551:
        // Changing the source refreshes the list as well as the description, since refill_entries
        // ends by calling refresh_description.
        refill_entries(d);
        return;
    case 553:
        dlglib_choose_file_into(d, uiwin_text(517, "Select romset archive"), FILTER_ROMSET_ARCHIVE, DLGLIB_SAVE, 552);
        return;
    case 554:
        if (romset_archive_read_file(archive.c_str(), 0) < 0) {
            uiwin_error_box_plain(uiwin_text(525, "Cannot load romset archive!"));
        }
        // Runs after a failed load too, so the list shows whatever the archive holds now.
        refill_entries(d);
        return;
    case 555:
        if (romset_archive_write_file(archive.c_str()) < 0) {
            uiwin_error_box_plain(uiwin_text(533, "Cannot save romset archive!"));
        }
        return;
    case 557:
        if (d.selection(556) >= 0) {
            romset_archive_activate(d.selected_text(556).c_str());
            // Activating an entry leaves the set of names unchanged, so only the description is
            // refreshed; adding or deleting one needs a full refill.
            refresh_description(d);
        }
        return;
    case 558: {
        static const hostui_control controls[] = {
            {0, K::text, "Enter configuration name"},
            {568, K::edit, ""},
            {HOSTUI_IDOK, K::default_button, "OK"},
            {HOSTUI_IDCANCEL, K::button, "Cancel"},
        };
        static const hostui_dialog_template tmpl{589, "New configuration", controls};
        text_input_request request;
        request.owner = d.owner;
        request.tmpl = &tmpl;
        request.edit_id = 568;
        dlglib_ask_text(request);
        // Cancelling or confirming an empty name adds nothing.
        if (request.confirmed && request.buffer[0] != '\0' && machine_ops.archive_add != nullptr) {
            machine_ops.archive_add(request.buffer.data());
            refill_entries(d);
        }
        return;
    }
    case 559:
        if (d.selection(556) >= 0) {
            romset_archive_drop_entry(d.selected_text(556).c_str());
            refill_entries(d);
        }
        return;
    case 561:
        dlglib_choose_file_into(d, uiwin_text(557, "Select romset file"), FILTER_ROMSET, DLGLIB_SAVE, 560);
        return;
    case 562:
        // A missing function is reported just like a failed load, and the test must come first
        // because the call would go through a null pointer.
        if (machine_ops.load_file == nullptr || machine_ops.load_file(file.c_str()) < 0) {
            uiwin_error_box_plain(uiwin_text(541, "Cannot load romset file!"));
        }
        refresh_description(d);
        return;
    case 563:
        if (machine_ops.save_file == nullptr || machine_ops.save_file(file.c_str()) < 0) {
            uiwin_error_box_plain(uiwin_text(549, "Cannot save romset file!"));
        }
        return;
    case 565:
    case 566:
        // Turns the button id into the ROM kind: 565 gives 0 for the computer, 566 gives 1 for the
        // drives.
        select_dialog(d.owner, control - 565);
        refresh_description(d);
        return;
    default:
        return;
    }
}

void browse_rom(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event != hostui_dialog_event::command || sheet == nullptr) {
        return;
    }
    for (const uirom_row &r : table_rows(sheet->table)) {
        // In the C64 table, button 515 matches the 1541 entry, so the title names 1541 and the
        // chosen file goes into field 514.
        if (r.browse_id == control) {
            char title[128];
            // The text from uiwin_text is the format string, so any wording it returns must
            // contain exactly one %s. A longer title is cut to fit the buffer.
            std::snprintf(title, sizeof title, uiwin_text(509, "Load %s ROM image"), r.display_name);
            dlglib_choose_file_into(d, title, FILTER_ALL, DLGLIB_OPEN, r.field_id);
            return;
        }
    }
}

// Each matching ROM gives three rows: label, field and button. The C64 table makes 9 rows for the
// computer and 30 for the drives. The rows keep the table's string pointers, so the table must
// outlive them.
std::vector<uiset_row> page_rows(std::span<const uirom_row> table, int kind)
{
    std::vector<uiset_row> rows;
    for (const uirom_row &r : table_rows(table)) {
        if (r.kind == kind) {
            rows.push_back({0, K::text, r.display_name});
            rows.push_back({r.field_id, K::edit, "", B::text, r.setting});
            rows.push_back({r.browse_id, K::button, "Browse..."});
        }
    }
    return rows;
}

} // namespace

void uirom_settings_sheet(int owner, const int (&select_templates)[3], std::span<const uirom_row> table)
{
    rom_sheet state;
    state.table = table;
    std::copy(std::begin(select_templates), std::end(select_templates), state.select_templates);
    // Remembers the sheet already open, if any, so that a nested call hands the pointer back when
    // it ends.
    rom_sheet *const outer = sheet;
    sheet = &state;
    // Both vectors must live until uiset_run returns, because the pages refer to their rows.
    const std::vector<uiset_row> computer = page_rows(table, 0);
    const std::vector<uiset_row> drive = page_rows(table, 1);
    constexpr uiset_when LEAVE = uiset_when::leave;
    constexpr uiset_page_hooks romset_hooks{romset_init, nullptr, romset_event, romset_enable, nullptr, nullptr};
    constexpr uiset_page_hooks rom_hooks{nullptr, nullptr, browse_rom, nullptr, nullptr, nullptr};
    const uiset_page pages[] = {
        {uiwin_text(565, "Romset"), romset_rows, 0, romset_hooks, romset_order, "OK", LEAVE},
        {uiwin_text(573, "Computer"), computer, 0, rom_hooks, {}, "OK", LEAVE},
        {uiwin_text(581, "Drive"), drive, 0, rom_hooks, {}, "OK", LEAVE},
    };
    uiset_run(owner, uiwin_text(589, "ROM settings"), pages, 581);
    sheet = outer;
}

void uic64_rom_settings_sheet(int owner)
{
    uirom_settings_sheet(owner, rom_select_templates, c64_rom_table);
}

void uic64dtv_rom_settings_sheet(int owner)
{
    uirom_settings_sheet(owner, rom_select_templates, c64dtv_rom_table);
}

// Replaces the whole set of functions at once: any pointer left null in ops disables its feature,
// even if an earlier call had supplied it.
void uirom_set_machine(const uirom_machine &ops)
{
    machine_ops = ops;
}

} // namespace ktr
