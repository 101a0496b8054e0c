// The table-driven settings dialogs and property sheets.
#include "win/uisettings.h"

#include "core/translate.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>

#include "core/resources.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// Runs table-driven settings dialogs, from building the controls to storing the values. uiset_run
// turns the rows of each page into a control list and then runs the host's dialog once per page
// visit, with sheet_proc handling the events. A first visit reads the settings into the controls;
// later visits restore the values kept in sheet_state, which lives for the whole run. Values go
// back through uiset_write_row and the store functions at a change, on leaving the page or on OK,
// as the row and page say. A refused value stops the writing and keeps or reopens the page
// concerned.
constexpr std::size_t TEXT_MAX = 259;

// Takes the first source that is present: fixed texts, then values, then a count. A count of 3
// with value 8 and no format gives "8", "9" and "10", the same offset that list_index adds when it
// stores the selection. A format must take exactly one int, and a formatted entry is cut at 63
// characters.
std::vector<std::string> list_entries(const uiset_row &row)
{
    std::vector<std::string> out;
    char buffer[64];
    if (!row.entries.empty()) {
        for (const char *e : row.entries) {
            out.emplace_back(lang_translate(e));
        }
    } else if (!row.values.empty()) {
        for (int v : row.values) {
            std::snprintf(buffer, sizeof buffer, row.format != nullptr ? lang_translate(row.format) : "%d", v);
            out.emplace_back(buffer);
        }
    } else {
        for (int i = 0; i < row.count; ++i) {
            std::snprintf(buffer, sizeof buffer, row.format != nullptr ? lang_translate(row.format) : "%d", i + row.value);
            out.emplace_back(buffer);
        }
    }
    return out;
}

bool is_list(uiset_bind b)
{
    return b == uiset_bind::list_index || b == uiset_bind::list_value;
}

// Rows without a setting, such as labels and buttons, count as available.
bool available(const uiset_page &page, const uiset_row &row)
{
    return row.setting == nullptr || uiset_setting_exists(uiset_setting_name(page, row));
}

// What the runner keeps of a page between its visits.
struct page_state {
    // Set once the page has been initialised; from then on the saved values replace a fresh read
    // of the settings.
    bool visited = false;
    std::vector<hostui_dialog::value> values;
};

struct sheet_state {
    std::span<const uiset_page> pages;
    std::vector<page_state> saved;
    std::vector<std::vector<hostui_control>> controls;
    std::vector<hostui_dialog_template> templates;
    // The templates keep pointers into these strings. A deque does not move its elements when it
    // grows at the end, whereas a growing vector would leave those pointers dangling.
    std::deque<std::string> labels;  // label texts without their mnemonic marks
    int current = 0;
    bool ok = false;
};

// Writes the rows due at the page's apply until one is refused; the rest are then skipped, but
// those already written stay written. Rows marked now or hook are written elsewhere, and a flip
// row changed its setting when it was clicked.
void write_all(hostui_dialog &d, const uiset_page &page, bool *ok)
{
    auto write = [&](const uiset_row &row) {
        if (*ok && row.when != uiset_when::now && row.when != uiset_when::hook && row.bind != uiset_bind::flip && available(page, row)) {
            *ok = uiset_write_row(d, page, row);
        }
    };
    if (page.write_order.empty()) {
        for (const uiset_row &row : page.rows) {
            write(row);
        }
    } else {
        // With an explicit order, a row whose id is not listed is not written here, and a listed
        // id without a row is passed over.
        for (int id : page.write_order) {
            if (const uiset_row *row = uiset_find_row(page, id)) {
                write(*row);
            }
        }
    }
}

// The page's writes at its apply (or when it is left); false when a value was refused.
bool apply_page(hostui_dialog &d, const uiset_page &page, uiset_when when)
{
    // A page that writes at the other moment has nothing to do now, which counts as success. This
    // lets OK ask for both moments without writing a page twice.
    if (page.writes != when) {
        return true;
    }
    bool ok = true;
    write_all(d, page, &ok);
    // The hook runs only after all the rows were accepted, so it can rely on their settings being
    // stored.
    if (ok && page.hooks.apply != nullptr) {
        ok = page.hooks.apply(d, page);
    }
    return ok;
}

void init_page(hostui_dialog &d, const uiset_page &page)
{
    std::string missing;
    for (const uiset_row &row : page.rows) {
        // Lists are filled before their row is read, because uiset_read_row checks a list_index
        // selection against the number of items. A combo without a binding gets its entries too,
        // though no selection is read for it.
        if (is_list(row.bind) || (row.kind == hostui_control_kind::combo && row.bind == uiset_bind::none)) {
            d.set_items(row.id, list_entries(row), -1);
        }
        if (!available(page, row)) {
            // The reason line has room for one name, so the first missing setting stands for all
            // of them.
            if (missing.empty()) {
                missing = uiset_setting_name(page, row);
            }
            continue;
        }
        uiset_read_row(d, page, row);
    }
    if (!missing.empty()) {
        char reason[256];
        std::snprintf(reason, sizeof reason, lang_translate("Greyed: this program has no setting \"%s\" (not built in)."),
                      missing.c_str());
        d.set_text(UISET_REASON, reason);
    }
}

// Unchecks the other radios of the same setting. Comparing the raw names is enough, since all rows
// of a page share one unit. Radios without a setting are left alone.
void radio_clicked(hostui_dialog &d, const uiset_page &page, const uiset_row &row)
{
    for (const uiset_row &other : page.rows) {
        if (other.bind == uiset_bind::radio && other.setting != nullptr && row.setting != nullptr &&
            std::string(other.setting) == row.setting) {
            d.set_check(other.id, other.id == row.id ? 1 : 0);
        }
    }
}

// Handles the events of whichever page is shown, with s.current telling which one that is. Page
// buttons, OK and Cancel are dealt with first and return early, so the event hook does not see
// those commands.
void sheet_proc(hostui_dialog &d, hostui_dialog_event event, int control, void *user)
{
    sheet_state &s = *static_cast<sheet_state *>(user);
    const uiset_page &page = s.pages[static_cast<std::size_t>(s.current)];
    page_state &saved = s.saved[static_cast<std::size_t>(s.current)];
    switch (event) {
    case hostui_dialog_event::init:
        // A return visit restores the edited values instead of reading the settings, which would
        // lose changes not yet written. The init hook is also skipped then, while activate runs on
        // each visit.
        if (saved.visited) {
            d.values = saved.values;
        } else {
            init_page(d, page);
            if (page.hooks.init != nullptr) {
                page.hooks.init(d, page);
            }
            saved.visited = true;
        }
        if (page.hooks.activate != nullptr) {
            page.hooks.activate(d, page);
        }
        // Comes last because enabling depends on the check boxes that the steps above have set.
        uiset_enable(d, page);
        return;
    case hostui_dialog_event::close:
        // Ends without running the cancel hooks and without further writes. Settings stored
        // earlier, by rows marked now or by pages already left, remain.
        d.end(HOSTUI_IDCANCEL);
        return;
    case hostui_dialog_event::command:
    case hostui_dialog_event::change:
    case hostui_dialog_event::double_click:
    case hostui_dialog_event::key:
        break;
    }
    // Page button ids count up from UISET_PAGE_BASE: three pages use 9900 to 9902. The ids reach
    // UISET_REASON at 9990, so a sheet can have at most 90 pages without a clash.
    if (event == hostui_dialog_event::command && control >= UISET_PAGE_BASE &&
        control < UISET_PAGE_BASE + static_cast<int>(s.pages.size())) {
        if (control - UISET_PAGE_BASE == s.current) {
            return;
        }
        if (!apply_page(d, page, uiset_when::leave)) {
            return;
        }
        // The values must be saved before the dialog ends, since the next visit runs in a new
        // dialog. The button's id becomes the run's result, from which uiset_run picks the next
        // page.
        saved.values = d.values;
        d.end(control);
        return;
    }
    if (event == hostui_dialog_event::command && control == HOSTUI_IDOK) {
        // The shown page gets its leave writes first, because OK also leaves it. Its values are
        // then saved like those of the pages left earlier.
        if (!apply_page(d, page, uiset_when::leave)) {
            return;
        }
        saved.values = d.values;
        // The pages that write on the sheet's OK, in page order; a refusal opens that page again.
        for (std::size_t i = 0; i < s.pages.size(); ++i) {
            // A page that was never shown has no control values, so writing it would replace its
            // settings with blanks.
            if (!s.saved[i].visited) {
                continue;
            }
            hostui_dialog other;
            hostui_dialog *target = &d;
            // Pages not on screen are written through a temporary dialog made from their template
            // and saved values, so rows and apply hooks can read their controls as usual.
            if (static_cast<int>(i) != s.current) {
                other.tmpl = &s.templates[i];
                other.owner = d.owner;
                other.values = s.saved[i].values;
                target = &other;
            }
            if (!apply_page(*target, s.pages[i], uiset_when::ok)) {
                // The values are copied back in case the apply hook changed them, and the refusing
                // page is opened again. If it is the page on screen, the dialog simply stays open.
                // Pages written before it keep their new settings.
                if (target != &d) {
                    s.saved[i].values = other.values;
                    d.end(UISET_PAGE_BASE + static_cast<int>(i));
                }
                return;
            }
        }
        s.ok = true;
        d.end(HOSTUI_IDOK);
        return;
    }
    if (event == hostui_dialog_event::command && control == HOSTUI_IDCANCEL) {
        // Runs the hook of each page visited, the current one included. The dialog passed is the
        // one on screen, so a hook may be given controls that belong to another page.
        for (std::size_t i = 0; i < s.pages.size(); ++i) {
            if (s.saved[i].visited && s.pages[i].hooks.cancel != nullptr) {
                s.pages[i].hooks.cancel(d, s.pages[i]);
            }
        }
        d.end(HOSTUI_IDCANCEL);
        return;
    }
    if (const uiset_row *row = uiset_find_row(page, control)) {
        // The checks are updated before any write, because uiset_write_row stores a radio's value
        // only when its box is checked.
        if (row->bind == uiset_bind::radio && event == hostui_dialog_event::command) {
            radio_clicked(d, page, *row);
        }
        if (available(page, *row)) {
            // The setting is toggled directly and then read back, so the box shows what the
            // setting holds even if the toggle did not take effect.
            if (row->bind == uiset_bind::flip && event == hostui_dialog_event::command) {
                resource_flip_bool(uiset_setting_name(page, *row).c_str(), nullptr);
                uiset_read_row(d, page, *row);
            } else if (row->when == uiset_when::now && row->bind != uiset_bind::none) {
                uiset_write_row(d, page, *row);
            }
        }
    }
    // Runs after the table's own handling, so it sees the new settings, and also for controls that
    // have no row.
    if (page.hooks.event != nullptr) {
        page.hooks.event(d, page, event, control);
    }
    // The hook may have ended the dialog, in which case there is nothing left to enable.
    if (!d.ended) {
        uiset_enable(d, page);
    }
}

} // namespace

// The setting text is used as a printf format with the unit as its argument: "Item%dSize" on a
// page with unit 2 gives "Item2Size". A name without "%d" comes out unchanged, so any other
// percent sign in a name must be doubled. A row without a setting gives an empty name.
std::string uiset_setting_name(const uiset_page &page, const uiset_row &row)
{
    if (row.setting == nullptr) {
        return {};
    }
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, row.setting, page.unit);
    return buffer;
}

bool uiset_setting_exists(const std::string &name)
{
    return resource_declared_name(name.c_str()) != nullptr;
}

// An undeclared setting counts as success, so one missing feature does not block the rest of a
// page.
bool uiset_store_int(const std::string &name, int value)
{
    if (!uiset_setting_exists(name)) {
        return true;
    }
    if (resource_assign_int(name.c_str(), value) < 0) {
        uiwin_error_box("The value %d of \"%s\" was refused.", value, name.c_str());
        return false;
    }
    return true;
}

bool uiset_store_string(const std::string &name, const std::string &text)
{
    if (!uiset_setting_exists(name)) {
        return true;
    }
    // Longer text is cut to the limit without a message, before the setter sees it.
    const std::string value = text.substr(0, TEXT_MAX);
    if (resource_assign_string(name.c_str(), value.c_str()) < 0) {
        uiwin_error_box("The value \"%s\" of \"%s\" was refused.", value.c_str(), name.c_str());
        return false;
    }
    return true;
}

// The fallback is returned for an undeclared setting and for a failed read alike.
int uiset_fetch_int(const std::string &name, int fallback)
{
    int v = fallback;
    if (!uiset_setting_exists(name) || resource_fetch_int(name.c_str(), &v) != 0) {
        return fallback;
    }
    return v;
}

// Returns a copy, so the caller does not depend on how long the resource layer keeps its text. A
// missing, failed or null value becomes an empty string.
std::string uiset_fetch_string(const std::string &name)
{
    const char *t = nullptr;
    if (!uiset_setting_exists(name) || resource_fetch_string(name.c_str(), &t) != 0 || t == nullptr) {
        return {};
    }
    return t;
}

// Gives thousandths: "1.5" becomes 1500. Text after the number is ignored, so "2.5x" gives 2500,
// and the value is left untouched when no number is found.
bool uiset_parse_decimal(const std::string &text, int *value)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // Read as a float, as the field always was: 1.2345 is then 1234.5 and rounds up.
    const float v = std::strtof(begin, &end);
    if (end == begin) {
        return false;
    }
    *value = static_cast<int>(static_cast<double>(v) * 1000.0 + 0.5);
    return true;
}

void uiset_read_row(hostui_dialog &d, const uiset_page &page, const uiset_row &row)
{
    const std::string name = uiset_setting_name(page, row);
    char buffer[64];
    switch (row.bind) {
    case uiset_bind::check:
    case uiset_bind::flip:
        d.set_check(row.id, uiset_fetch_int(name) != 0 ? 1 : 0);
        return;
    // A radio is checked when its value equals the setting. If no radio of the group matches, the
    // one with fallback 1 is checked instead: with radios for 0 and 1 and a setting of 5, only
    // that one is.
    case uiset_bind::radio: {
        const int v = uiset_fetch_int(name);
        bool matched = false;
        for (const uiset_row &other : page.rows) {
            if (other.bind == uiset_bind::radio && other.setting != nullptr && std::string(other.setting) == row.setting &&
                other.value == v) {
                matched = true;
            }
        }
        d.set_check(row.id, row.value == v || (!matched && row.fallback == 1) ? 1 : 0);
        return;
    }
    case uiset_bind::list_index: {
        // Reverses the offset used for storing: with value 8 and four entries, a setting of 10
        // selects index 2. A setting of 12 gives index 4, which is out of range, so the fallback
        // is selected. The list must already hold its items.
        const int index = uiset_fetch_int(name) - row.value;
        const int n = static_cast<int>(d.find(row.id) != nullptr ? d.find(row.id)->items.size() : 0);
        d.set_selection(row.id, index >= 0 && index < n ? index : row.fallback);
        return;
    }
    case uiset_bind::list_value: {
        const int v = uiset_fetch_int(name);
        int selection = row.fallback;
        // The first match wins when a value is listed twice.
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            if (row.values[i] == v) {
                selection = static_cast<int>(i);
                break;
            }
        }
        d.set_selection(row.id, selection);
        return;
    }
    case uiset_bind::text:
        d.set_text(row.id, uiset_fetch_string(name));
        return;
    case uiset_bind::decimal:
        std::snprintf(buffer, sizeof buffer, "%.3f", uiset_fetch_int(name) / 1000.0);
        d.set_text(row.id, buffer);
        return;
    case uiset_bind::number:
        d.set_text(row.id, std::to_string(uiset_fetch_int(name)));
        return;
    case uiset_bind::none:
        return;
    }
}

// Returns false only when a value was refused or could not be read as a number, with the user
// already told. A control that has nothing to store returns true.
bool uiset_write_row(hostui_dialog &d, const uiset_page &page, const uiset_row &row)
{
    const std::string name = uiset_setting_name(page, row);
    switch (row.bind) {
    case uiset_bind::check:
        return uiset_store_int(name, d.check(row.id) != 0 ? 1 : 0);
    case uiset_bind::radio:
        // An unchecked radio writes nothing, so a group's setting is stored once, by its checked
        // member.
        return d.check(row.id) == 0 || uiset_store_int(name, row.value);
    case uiset_bind::list_index: {
        const int sel = d.selection(row.id);
        // No selection leaves the setting as it was. This keeps an unmatched value from being
        // overwritten just because the page was opened and confirmed.
        return sel < 0 || uiset_store_int(name, sel + row.value);
    }
    case uiset_bind::list_value: {
        const int sel = d.selection(row.id);
        return sel < 0 || sel >= static_cast<int>(row.values.size()) ||
               uiset_store_int(name, row.values[static_cast<std::size_t>(sel)]);
    }
    case uiset_bind::text:
        return uiset_store_string(name, d.text(row.id));
    case uiset_bind::decimal: {
        int v = 0;
        if (!uiset_parse_decimal(d.text(row.id), &v)) {
            uiwin_error_box("\"%s\" is not a number.", d.text(row.id).c_str());
            return false;
        }
        return uiset_store_int(name, v);
    }
    case uiset_bind::number: {
        std::string text = d.text(row.id);
        // The text is cut before it is parsed: with a limit of 3, "12345" is stored as 123.
        // Parsing stops at the first character that is not a digit, so "12ab" gives 12.
        if (row.value > 0) {
            text = text.substr(0, static_cast<std::size_t>(row.value));
        }
        char *end = nullptr;
        const long v = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str()) {
            uiwin_error_box("\"%s\" is not a number.", text.c_str());
            return false;
        }
        return uiset_store_int(name, static_cast<int>(v));
    }
    case uiset_bind::flip:
    case uiset_bind::none:
        return true;
    }
    return true;
}

const uiset_row *uiset_find_row(const uiset_page &page, int id)
{
    for (const uiset_row &row : page.rows) {
        // Id 0 is shared by controls that need no addressing, so it does not match any row.
        if (row.id == id && id != 0) {
            return &row;
        }
    }
    return nullptr;
}

void uiset_enable(hostui_dialog &d, const uiset_page &page)
{
    for (const uiset_row &row : page.rows) {
        bool on = available(page, row);
        // The sign chooses the condition: 120 enables the control while box 120 is checked, -120
        // while it is not. A control whose setting is missing stays disabled either way.
        if (row.enabled_by != 0) {
            const int box = row.enabled_by > 0 ? row.enabled_by : -row.enabled_by;
            on = on && ((d.check(box) != 0) == (row.enabled_by > 0));
        }
        if (row.id != 0) {
            d.set_enabled(row.id, on);
        }
    }
    // The hook comes last so that it can override what the table decided.
    if (page.hooks.enable != nullptr) {
        page.hooks.enable(d, page);
    }
}

// Needs at least one page; a start page out of range falls back to the first. All templates are
// built before the first run, because OK may have to write pages that are not on screen.
int uiset_run(int owner, const char *caption, std::span<const uiset_page> pages, int template_id, int start_page)
{
    sheet_state s;
    s.current = start_page >= 0 && start_page < static_cast<int>(pages.size()) ? start_page : 0;
    s.pages = pages;
    s.saved.resize(pages.size());
    s.controls.resize(pages.size());
    s.templates.resize(pages.size());
    const bool sheet = pages.size() > 1;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::vector<hostui_control> &c = s.controls[i];
        if (sheet) {
            for (std::size_t j = 0; j < pages.size(); ++j) {
                c.push_back({UISET_PAGE_BASE + static_cast<int>(j), hostui_control_kind::button, pages[j].title});
            }
        }
        bool has_ok = false;
        bool has_cancel = false;
        for (const uiset_row &row : pages[i].rows) {
            const char *text = row.text;
            // A label's mnemonic belongs to the control after it; the label shows the plain text (of its
            // translation, which is found by the wording with the mark).
            if ((row.kind == hostui_control_kind::text || row.kind == hostui_control_kind::group) && text != nullptr) {
                text = lang_translate(text);
                std::string plain;
                // Drops single marks and reduces a doubled one to a plain character: "&Width"
                // becomes "Width" and "R&&D" becomes "R&D".
                for (const char *t = text; *t != 0; ++t) {
                    if (*t != '&' || t[1] == '&') {
                        plain += *t;
                    } else if (t[1] == 0) {
                        break;
                    }
                }
                text = s.labels.emplace_back(std::move(plain)).c_str();
            }
            c.push_back({row.id, row.kind, text});
            has_ok = has_ok || row.id == HOSTUI_IDOK;
            has_cancel = has_cancel || row.id == HOSTUI_IDCANCEL;
        }
        // The reason line is on every page and stays empty unless init_page finds a missing
        // setting.
        c.push_back({UISET_REASON, hostui_control_kind::text, ""});
        // A page that brings its own OK or Cancel row keeps it, and no second button with the same
        // id is added.
        if (!has_ok && pages[i].ok_text != nullptr) {
            c.push_back({HOSTUI_IDOK, hostui_control_kind::default_button, pages[i].ok_text});
        }
        if (!has_cancel) {
            c.push_back({HOSTUI_IDCANCEL, hostui_control_kind::button, "Cancel"});
        }
        s.templates[i] = {template_id, caption, c};
    }
    for (;;) {
        const int r = hostui_run_dialog(owner, s.templates[static_cast<std::size_t>(s.current)], sheet_proc, &s);
        // A page id as the result means a switch, or a page reopened after a refusal, so the loop
        // runs that page next. Any other result ends the sheet.
        if (r >= UISET_PAGE_BASE && r < UISET_PAGE_BASE + static_cast<int>(pages.size())) {
            s.current = r - UISET_PAGE_BASE;
            continue;
        }
        // The answer comes from the flag that only a completed OK sets, not from the dialog's own
        // result.
        return s.ok ? HOSTUI_IDOK : HOSTUI_IDCANCEL;
    }
}

} // namespace ktr
