// The video settings sheet: the fullscreen display mode, the video chip's palette (built-in or a palette file), gamma and the PAL
// emulation's shade, blur, mode, tint and odd-line values, and the colour values.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/resources.h"

#include "core/translate.h"

#include "win/uidialog.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"
#include "win/uiwin_fullscreen.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;

// ---- Fullscreen page: a display mode from the host's list ----

constexpr uiset_row fullscreen_rows[] = {
    {0, K::text, "Driver:"},
    {276, K::combo, "", B::none, "FullscreenDevice"},
    {0, K::text, "Bitdepth:"},
    {278, K::combo, "", B::none, "FullscreenBitdepth"},
    {0, K::text, "Resolution:"},
    {277, K::combo, "", B::none, "FullscreenWidth"},
    {0, K::text, "Refreshrate:"},
    {279, K::combo, "", B::none, "FullscreenRefreshRate"},
    {347, K::check, "VBLANK synchronization", B::none, "VBLANKSync"},
    {348, K::check, "Render straight to the display's surface", B::none, "DXPrimarySurfaceRendering"},
};

// The page's copies of the settings, and the values behind the entries of its lists.
struct fullscreen_copies {
    // The index into fullscreen_devices(), which is also the value stored in FullscreenDevice.
    int device = 0;
    int bits = 0;
    int width = 0;
    int height = 0;
    // 0 stands for the list's "Default" entry.
    int refresh = 0;
    int vblank = 0;
    int primary = 0;
    // The three lists are sorted and free of duplicates, and run parallel to the texts of boxes
    // 278, 277 and 279, so a selection can be used as an index here.
    std::vector<int> depths;
    std::vector<std::pair<int, int>> sizes;
    std::vector<int> rates;
};
// Shared by the page's hooks: fullscreen_init loads it, fullscreen_event changes it,
// fullscreen_fill corrects and shows it, and fullscreen_apply stores it. Until then the settings
// stay untouched.
fullscreen_copies fsp;

// Brings the copies to a mode the list has (each value only when the list has none such), then
// fills the lists from the modes of the chosen device, depth and size.
void fullscreen_fill(hostui_dialog &d)
{
    const std::vector<fullscreen_mode> &modes = fullscreen_modes();
    // Gives the first listed mode that passes the test, or null.
    const auto first = [&](auto matches) -> const fullscreen_mode * {
        const auto it = std::find_if(modes.begin(), modes.end(), matches);
        return it != modes.end() ? &*it : nullptr;
    };
    // The three tests nest, and they read fsp at the time of the call, so a value corrected below
    // already counts in the next test.
    const auto of_device = [&](const fullscreen_mode &m) { return m.device == fsp.device; };
    const auto of_depth = [&](const fullscreen_mode &m) { return of_device(m) && m.bits == fsp.bits; };
    const auto of_size = [&](const fullscreen_mode &m) {
        return of_depth(m) && m.width == fsp.width && m.height == fsp.height;
    };
    // The order is device, depth, size, refresh rate, and each step relies on the one before: once
    // the device is known to be listed, first(of_device) cannot be null. An empty list would make
    // front() and these dereferences invalid.
    if (!modes.empty()) {
        if (first(of_device) == nullptr) {
            fsp.device = modes.front().device;
        }
        // For example, if the device lists only 32-bit modes and the copy says 16, the depth
        // becomes 32 and the size is then checked against the 32-bit modes.
        if (first(of_depth) == nullptr) {
            fsp.bits = first(of_device)->bits;
        }
        if (first(of_size) == nullptr) {
            fsp.width = first(of_depth)->width;
            fsp.height = first(of_depth)->height;
        }
        if (first([&](const fullscreen_mode &m) { return of_size(m) && m.refresh == fsp.refresh; }) == nullptr) {
            // An unlisted rate falls back to "Default" instead of to another mode's rate.
            fsp.refresh = 0;
        }
    }
    fsp.depths.clear();
    fsp.sizes.clear();
    // Starts with 0 so that "Default" is offered even when no mode matches.
    fsp.rates = {0};
    for (const fullscreen_mode &m : modes) {
        if (of_device(m)) {
            fsp.depths.push_back(m.bits);
        }
        if (of_depth(m)) {
            fsp.sizes.emplace_back(m.width, m.height);
        }
        if (of_size(m) && m.refresh != 0) {
            fsp.rates.push_back(m.refresh);
        }
    }
    const auto distinct = [](auto &v) {
        std::sort(v.begin(), v.end());
        // std::unique removes only neighbouring duplicates, hence the sort before it. Modes that
        // differ in just the refresh rate would otherwise repeat their depth and size.
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    distinct(fsp.depths);
    distinct(fsp.sizes);  // width first, then height: the order of width x 65536 + height
    distinct(fsp.rates);
    const auto index_of = [](const auto &v, const auto &value) {
        const auto it = std::find(v.begin(), v.end(), value);
        // -1, no selection, is what the depth and size boxes get when the display lists no modes.
        return it != v.end() ? static_cast<int>(it - v.begin()) : -1;
    };
    std::vector<std::string> texts;
    for (const fullscreen_device &device : fullscreen_devices()) {
        texts.push_back(device.description);
    }
    // Counted before the texts are moved away, as the selection test in the same call needs the
    // number.
    const int devices = static_cast<int>(texts.size());
    d.set_items(276, std::move(texts), fsp.device >= 0 && fsp.device < devices ? fsp.device : -1);
    // A moved-from vector has no specified content, so it is cleared before it is filled again.
    texts.clear();
    for (int bits : fsp.depths) {
        texts.push_back(std::to_string(bits));
    }
    d.set_items(278, std::move(texts), index_of(fsp.depths, fsp.bits));
    texts.clear();
    // Large enough for two ints of up to 11 characters, the "x" and the closing null.
    char size[32];
    for (const auto &[w, h] : fsp.sizes) {
        std::snprintf(size, sizeof size, "%dx%d", w, h);
        texts.emplace_back(size);
    }
    d.set_items(277, std::move(texts), index_of(fsp.sizes, std::pair{fsp.width, fsp.height}));
    texts = {"Default"};
    // Starts at 1 because entry 0 is the rate 0, already shown as "Default". This keeps the
    // positions of texts and rates the same.
    for (std::size_t i = 1; i < fsp.rates.size(); ++i) {
        texts.push_back(std::to_string(fsp.rates[i]));
    }
    d.set_items(279, std::move(texts), index_of(fsp.rates, fsp.refresh));
    d.set_check(347, fsp.vblank != 0 ? 1 : 0);
    d.set_check(348, fsp.primary != 0 ? 1 : 0);
}

void fullscreen_init(hostui_dialog &d, const uiset_page &)
{
    // Also drops the lists left from an earlier opening of the sheet.
    fsp = {};
    fsp.device = uiset_fetch_int("FullscreenDevice");
    fsp.bits = uiset_fetch_int("FullscreenBitdepth");
    fsp.width = uiset_fetch_int("FullscreenWidth");
    fsp.height = uiset_fetch_int("FullscreenHeight");
    fsp.refresh = uiset_fetch_int("FullscreenRefreshRate");
    fsp.vblank = uiset_fetch_int("VBLANKSync");
    fsp.primary = uiset_fetch_int("DXPrimarySurfaceRendering");
    // This may replace a stored mode that the display does not list. The page then shows the
    // replacement, and it reaches the settings only through fullscreen_apply.
    fullscreen_fill(d);
    if (fullscreen_modes().empty()) {
        d.set_text(UISET_REASON, lang_translate("The display lists no modes: fullscreen keeps the display's own mode."));
    }
}

void fullscreen_enable(hostui_dialog &d, const uiset_page &)
{
    // Without listed modes there is nothing to choose from.
    for (int id : {278, 277, 279}) {
        // Combined with the present state, so a box greyed for another reason stays grey.
        d.set_enabled(id, d.enabled(id) && !fullscreen_modes().empty());
    }
    // SDL shows every frame through its renderer: there is no surface of the display to draw on
    // directly, so the choice would change nothing.
    d.set_enabled(348, false);
    const char *why = "Greyed: SDL shows every frame through its renderer; there is no display surface to render to.";
    const std::string reason = d.text(UISET_REASON);
    // The hook can run many times while the page is open; the search keeps the sentence from being
    // added again. An earlier reason, such as the one about missing modes, is kept on the line
    // above.
    if (reason.find(why) == std::string::npos) {
        d.set_text(UISET_REASON, reason.empty() ? std::string(why) : reason + "\n" + why);
    }
}

// Takes a choice into the copies and refills the whole page, because a new device or depth changes
// what the other lists may offer.
void fullscreen_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event != hostui_dialog_event::command) {
        return;
    }
    const int sel = d.selection(control);
    // With no selection, or one past the end of the list, the copy keeps its value.
    const auto at = [sel](const auto &v) { return sel >= 0 && sel < static_cast<int>(v.size()); };
    switch (control) {
    case 276:
        if (sel >= 0 && sel < static_cast<int>(fullscreen_devices().size())) {
            fsp.device = sel;
        }
        break;
    case 278:
        if (at(fsp.depths)) {
            fsp.bits = fsp.depths[static_cast<std::size_t>(sel)];
        }
        break;
    case 277:
        if (at(fsp.sizes)) {
            fsp.width = fsp.sizes[static_cast<std::size_t>(sel)].first;
            fsp.height = fsp.sizes[static_cast<std::size_t>(sel)].second;
        }
        break;
    case 279:
        if (at(fsp.rates)) {
            fsp.refresh = fsp.rates[static_cast<std::size_t>(sel)];
        }
        break;
    case 347:
        // The copy is flipped here, and the check box is drawn from it by fullscreen_fill.
        fsp.vblank = fsp.vblank != 0 ? 0 : 1;
        break;
    case 348:
        fsp.primary = fsp.primary != 0 ? 0 : 1;
        break;
    default:
        // Other controls leave without the refill.
        return;
    }
    fullscreen_fill(d);
}

bool fullscreen_apply(hostui_dialog &, const uiset_page &)
{
    const std::pair<const char *, int> writes[] = {
        {"FullscreenDevice", fsp.device}, {"FullscreenBitdepth", fsp.bits},   {"FullscreenWidth", fsp.width},
        {"FullscreenHeight", fsp.height}, {"FullscreenRefreshRate", fsp.refresh}, {"VBLANKSync", fsp.vblank},
        {"DXPrimarySurfaceRendering", fsp.primary},
    };
    // Stops at the first value that is refused; those already stored stay stored.
    for (const auto &[name, value] : writes) {
        if (!uiset_store_int(name, value)) {
            return false;
        }
    }
    // Reached only after all seven values were stored.
    fullscreen_forget_refresh();
    return true;
}

// ---- Palette pages ----

struct uivideo_chip_row {
    // The names offered in box 341; any other name can be typed or browsed for.
    std::span<const char *const> palettes;
    const char *palette_setting;
    const char *external_setting;  // or null
    // Selects the short page with just the file box, and keeps that box usable whatever the
    // external flag says.
    bool palette_only;
    const char *title;
};
constexpr const char *vicii_palettes[] = {"default", "c64hq", "c64s", "ccs64", "frodo", "godot", "pc64", "zelk"};
// Indexed by the chip number given to uivideo_settings_sheet.
constexpr uivideo_chip_row chip_rows[] = {
    {vicii_palettes, "VICIIPaletteFile", "VICIIExternalPalette", false, "VICII Palette"},
};

constexpr const char *pal_modes[] = {"Fast PAL", "Old PAL Emulation", "New PAL Emulation"};

constexpr uiset_row palette_rows[] = {
    {0, K::text, "Gamma (0..2)"},
    {335, K::edit, "", B::decimal, "ColorGamma"},
    {0, K::text, "Phase (0..2)"},
    {336, K::edit, "N/A"},
    {0, K::text, "PAL Shade (0..1)"},
    {344, K::edit, "", B::decimal, "PALScanLineShade"},
    {0, K::text, "PAL Blur (0..1)"},
    {345, K::edit, "", B::decimal, "PALBlur"},
    {0, K::text, "PAL Mode"},
    {346, K::combo, "", B::list_index, "PALMode", 0, {}, pal_modes},
    {340, K::check, "External Palette:"},
    {341, K::edit, ""},
    {342, K::button, "&Browse..."},
};
// The palette page stores its values itself, in its own order.
constexpr int written_by_hook[] = {0};

constexpr uiset_row pal_rows[] = {
    {0, K::text, "Tint (0..2)"},
    {337, K::edit, "", B::decimal, "ColorTint"},
    {0, K::text, "Odd lines phase (0..2)"},
    {338, K::edit, "", B::decimal, "PALOddLinePhase"},
    {0, K::text, "Odd lines offset (0..2)"},
    {339, K::edit, "", B::decimal, "PALOddLineOffset"},
};
constexpr uiset_row colour_rows[] = {
    {0, K::text, "Saturation (0..2)"},
    {328, K::edit, "", B::decimal, "ColorSaturation"},
    {0, K::text, "Contrast (0..2)"},
    {329, K::edit, "", B::decimal, "ColorContrast"},
    {0, K::text, "Brightness (0..2)"},
    {330, K::edit, "", B::decimal, "ColorBrightness"},
};
constexpr uiset_row palette_only_rows[] = {
    {341, K::edit, ""},
    {342, K::button, "&Browse..."},
};

// Working values while the sheet is open.
struct palette_state {
    // Set before the sheet is run; the palette hooks use it without a null check.
    const uivideo_chip_row *chip = nullptr;
    // The name that store_palette_name will store. It follows the text box while the sheet is
    // open.
    std::string pending;
    int external = 0;
};
// Shared by the hooks of both kinds of palette page, so it serves one sheet at a time.
palette_state palette;

void palette_init(hostui_dialog &d, const uiset_page &)
{
    const uivideo_chip_row &chip = *palette.chip;
    d.set_text(336, "N/A");
    // Stays 0 when the chip has no external setting or the setting does not exist, which also
    // keeps the file box grey unless the chip is palette-only.
    palette.external = 0;
    if (chip.external_setting != nullptr && uiset_setting_exists(chip.external_setting)) {
        palette.external = uiset_fetch_int(chip.external_setting) != 0 ? 1 : 0;
    }
    d.set_check(340, palette.external);
    palette.pending = uiset_fetch_string(chip.palette_setting);
    d.set_items(341, {chip.palettes.begin(), chip.palettes.end()});
    // Set after the list, so the stored name is shown even when it is not one of the listed
    // palettes.
    d.set_text(341, palette.pending);
}

void palette_enable(hostui_dialog &d, const uiset_page &)
{
    const uivideo_chip_row &chip = *palette.chip;
    const bool has_external = chip.external_setting != nullptr && uiset_setting_exists(chip.external_setting);
    const bool has_file = uiset_setting_exists(chip.palette_setting);
    d.set_enabled(340, has_external);
    // With the check off and an ordinary chip, both the name and its browse button are grey. The
    // flag comes from the working copy, not from the setting, so greying follows a click before
    // anything is stored.
    d.set_enabled(341, has_file && (palette.external != 0 || chip.palette_only));
    d.set_enabled(342, has_file && (palette.external != 0 || chip.palette_only));
}

// Naming a palette implies wanting it, so the external check goes on along with the name. The name
// is cut to 99 characters.
void take_name(hostui_dialog &d, const std::string &name)
{
    palette.pending = name.substr(0, 99);
    palette.external = 1;
    d.set_check(340, 1);
}

void palette_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (control == 340 && event == hostui_dialog_event::command) {
        // Flips the working copy only; palette_apply stores it.
        palette.external = palette.external != 0 ? 0 : 1;
        d.set_check(340, palette.external);
    } else if (control == 341 && event != hostui_dialog_event::init) {
        take_name(d, d.text(341));
    } else if (control == 342 && event == hostui_dialog_event::command) {
        // The chosen file keeps its whole path.
        std::optional<std::string> file = dlglib_choose_file_simple(
            d.owner, uiwin_text(629, "Load ZELK palette file"), FILTER_ALL | FILTER_PALETTE, DLGLIB_OPEN, 0);
        // Without a chosen file, the name and the check stay as they were.
        if (file) {
            d.set_text(341, *file);
            // Assigned directly, past the 99-character cut in take_name, and after the text is
            // set, so the whole path stands even if setting the text should bring an event for box
            // 341.
            palette.pending = *file;
            palette.external = 1;
            d.set_check(340, 1);
        }
    }
}

bool store_palette_name()
{
    // Without the setting there is nothing to store, and that counts as success.
    if (!uiset_setting_exists(palette.chip->palette_setting)) {
        return true;
    }
    // A negative result means that the name was refused. The user is told here, and the false
    // result makes the calling apply hook fail too.
    if (resource_assign_string(palette.chip->palette_setting, palette.pending.c_str()) < 0) {
        uiwin_error_box("%s", uiwin_text(621, "Could not load palette file."));
        return false;
    }
    return true;
}

bool palette_apply(hostui_dialog &d, const uiset_page &page)
{
    const uivideo_chip_row &chip = *palette.chip;
    // The result of the row search is dereferenced unchecked, so an id used below must be in
    // palette_rows.
    const auto row = [&](int id) { return uiset_write_row(d, page, *uiset_find_row(page, id)); };
    const auto external = [&] {
        // A chip without an external setting counts as stored.
        return chip.external_setting == nullptr || uiset_store_int(chip.external_setting, palette.external);
    };
    // Stores in this order: gamma, external flag, shade, blur, PAL mode, palette name. The first
    // failure skips the rest, and the values before it stay stored.
    if (!row(335) || !external() || !row(344) || !row(345) || !row(346) || !store_palette_name()) {
        return false;
    }
    // Stored a second time after the name, so the user's choice is the last word whatever storing
    // the name did to the flag.
    return external();
}

void palette_only_init(hostui_dialog &d, const uiset_page &)
{
    palette.pending = uiset_fetch_string(palette.chip->palette_setting);
    d.set_items(341, {palette.chip->palettes.begin(), palette.chip->palettes.end()});
    d.set_text(341, palette.pending);
}

void palette_only_event(hostui_dialog &d, const uiset_page &page, hostui_dialog_event event, int control)
{
    // Takes the text without touching the external flag, as this page has no check for it. The
    // browse button goes on to palette_event.
    if (control == 341 && event != hostui_dialog_event::init) {
        palette.pending = d.text(341).substr(0, 99);
    } else {
        palette_event(d, page, event, control);
    }
}

bool palette_only_apply(hostui_dialog &, const uiset_page &)
{
    return store_palette_name();
}

} // namespace

void uivideo_settings_sheet(int owner, int chip, int second_chip)
{
    (void)second_chip;  // both programs have one video chip
    // A number outside the table falls back to row 0; with one row, chip 1 and chip -1 both end
    // there. This must come before the page arrays, which read the title through the pointer.
    palette.chip = &chip_rows[chip >= 0 && chip < static_cast<int>(std::size(chip_rows)) ? chip : 0];
    const uiset_page fullscreen_page{uiwin_text(637, "Fullscreen"), fullscreen_rows, 0,
                                     {fullscreen_init, nullptr, fullscreen_event, fullscreen_enable, fullscreen_apply,
                                      nullptr}};
    // The fullscreen page comes first in both arrays. The last two pages have no hooks, since all
    // their values are bound in their rows.
    const uiset_page colour_pages[] = {
        fullscreen_page,
        {palette.chip->title, palette_rows, 0,
         {palette_init, nullptr, palette_event, palette_enable, palette_apply, nullptr}, written_by_hook},
        {uiwin_text(653, "New PAL emulation"), pal_rows},
        {uiwin_text(645, "Colors"), colour_rows},
    };
    const uiset_page only_pages[] = {fullscreen_page, {palette.chip->title, palette_only_rows, 0,
                               {palette_only_init, nullptr, palette_only_event, palette_enable, palette_only_apply,
                                nullptr}}};
    if (palette.chip->palette_only) {
        uiset_run(owner, uiwin_text(661, "Video settings"), only_pages, 244);
    } else {
        uiset_run(owner, uiwin_text(661, "Video settings"), colour_pages, 244);
    }
    // Drops the working name once the sheet has returned; the next sheet's init hook fetches it
    // again.
    palette.pending.clear();
}

} // namespace ktr
