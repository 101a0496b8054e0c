// Settings dialogs and property sheets from tables: each control row names the setting it shows, how
// its value maps to the control and when it is written; pages add hooks for what a table cannot say.
// A row whose setting this program does not have is greyed with the reason beside it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "host/hostui.h"

namespace ktr {

// How a control stands for its setting.
enum class uiset_bind : unsigned char {
    none,        // labels, group boxes, buttons
    check,       // 1 checked, 0 not
    flip,        // a click toggles the setting; the box is not read
    radio,       // the checked radio of a setting writes its value
    list_index,  // the selected index plus `value`
    list_value,  // the entry of `values` at the selected index
    text,        // a string setting, at most 259 characters written
    decimal,     // setting / 1000 shown "%.3f"; written as text x 1000 rounded half up
    number,      // a decimal integer, at most `value` characters read (0: all)
};

// When a page writes: on the dialog's OK (the page's apply) or whenever the page is left (which
// includes OK). A row written `now` writes as soon as it is changed instead; a row written by `hook`
// is read by the table and written by the page's apply hook, in the order that hook needs.
enum class uiset_when : unsigned char { ok, now, leave, hook };

struct uiset_row {
    int id;
    hostui_control_kind kind;
    const char *text;
    uiset_bind bind = uiset_bind::none;
    const char *setting = nullptr;  // "%d" in it takes the page's unit
    int value = 0;                  // radio: its value; list_index: added to the index; number: characters read
    std::span<const int> values = {};            // list_value: the value of each entry
    std::span<const char *const> entries = {};   // list texts (else `format` of each value, or of index + value)
    const char *format = nullptr;   // list entries made from the values (or, with `count`, from index + value)
    int count = 0;                  // list_index entries made with `format`
    int fallback = -1;              // list: entry selected when no entry matches (-1 none); radio: 1 checked then
    uiset_when when = uiset_when::ok;
    int enabled_by = 0;             // a check box that enables this control while checked (negative: while not)
};

struct uiset_page;
// Hooks of a page; the page's own rules beyond the table.
struct uiset_page_hooks {
    void (*init)(hostui_dialog &d, const uiset_page &page) = nullptr;           // after the rows are read
    void (*activate)(hostui_dialog &d, const uiset_page &page) = nullptr;       // each time the page is shown
    void (*event)(hostui_dialog &d, const uiset_page &page, hostui_dialog_event event, int control) = nullptr;
    void (*enable)(hostui_dialog &d, const uiset_page &page) = nullptr;         // after the table's enabling
    bool (*apply)(hostui_dialog &d, const uiset_page &page) = nullptr;          // after the rows; false keeps it open
    void (*cancel)(hostui_dialog &d, const uiset_page &page) = nullptr;         // Cancel (not the close box)
};

struct uiset_page {
    const char *title;
    std::span<const uiset_row> rows;
    int unit = 0;
    uiset_page_hooks hooks = {};
    std::span<const int> write_order = {};  // ids in the order they write; empty: table order
    const char *ok_text = "OK";             // null: the page has no OK button (its procedure ends it)
    uiset_when writes = uiset_when::ok;     // ok or leave
};

// Controls the runner adds: the line that says why controls are greyed, and the page buttons.
enum : int { UISET_REASON = 9990, UISET_PAGE_BASE = 9900 };

// Runs a dialog (one page, no page buttons) or a sheet (page buttons over the page shown) modally
// over the owner. Each visit of a page is one run of the host's dialog. The result: HOSTUI_IDOK or
// HOSTUI_IDCANCEL. A sheet opens at `start_page`.
int uiset_run(int owner, const char *caption, std::span<const uiset_page> pages, int template_id, int start_page = 0);

// The setting name of a row on a page (its unit filled in).
std::string uiset_setting_name(const uiset_page &page, const uiset_row &row);
// Whether this program has the setting.
bool uiset_setting_exists(const std::string &name);
// Writes through the setting's setter; a refusal is reported with the value and gives false.
bool uiset_store_int(const std::string &name, int value);
bool uiset_store_string(const std::string &name, const std::string &text);
int uiset_fetch_int(const std::string &name, int fallback = 0);
std::string uiset_fetch_string(const std::string &name);
// Reads and writes of one row as the table says (for hooks that write out of turn).
bool uiset_write_row(hostui_dialog &d, const uiset_page &page, const uiset_row &row);
void uiset_read_row(hostui_dialog &d, const uiset_page &page, const uiset_row &row);
const uiset_row *uiset_find_row(const uiset_page &page, int id);
// The table's enabling again (controls of missing settings stay greyed).
void uiset_enable(hostui_dialog &d, const uiset_page &page);
// The decimal field's text as a stored value; false when it is no number.
bool uiset_parse_decimal(const std::string &text, int *value);

} // namespace ktr
