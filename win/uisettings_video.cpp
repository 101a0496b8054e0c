// The video settings sheet: the video chip's palette (built-in or a palette file), gamma and the PAL
// emulation's shade, blur, mode, tint and odd-line values, and the colour values.
#include <iterator>
#include <optional>
#include <string>

#include "core/resources.h"

#include "win/uidialog.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;

struct uivideo_chip_row {
    std::span<const char *const> palettes;
    const char *palette_setting;
    const char *external_setting;  // or null
    bool palette_only;
    const char *title;
};
constexpr const char *vicii_palettes[] = {"default", "c64hq", "c64s", "ccs64", "frodo", "godot", "pc64", "zelk"};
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
    const uivideo_chip_row *chip = nullptr;
    std::string pending;
    int external = 0;
};
palette_state palette;

void palette_init(hostui_dialog &d, const uiset_page &)
{
    const uivideo_chip_row &chip = *palette.chip;
    d.set_text(336, "N/A");
    palette.external = 0;
    if (chip.external_setting != nullptr && uiset_setting_exists(chip.external_setting)) {
        palette.external = uiset_fetch_int(chip.external_setting) != 0 ? 1 : 0;
    }
    d.set_check(340, palette.external);
    palette.pending = uiset_fetch_string(chip.palette_setting);
    d.set_items(341, {chip.palettes.begin(), chip.palettes.end()});
    d.set_text(341, palette.pending);
}

void palette_enable(hostui_dialog &d, const uiset_page &)
{
    const uivideo_chip_row &chip = *palette.chip;
    const bool has_external = chip.external_setting != nullptr && uiset_setting_exists(chip.external_setting);
    const bool has_file = uiset_setting_exists(chip.palette_setting);
    d.set_enabled(340, has_external);
    d.set_enabled(341, has_file && (palette.external != 0 || chip.palette_only));
    d.set_enabled(342, has_file && (palette.external != 0 || chip.palette_only));
}

void take_name(hostui_dialog &d, const std::string &name)
{
    palette.pending = name.substr(0, 99);
    palette.external = 1;
    d.set_check(340, 1);
}

void palette_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (control == 340 && event == hostui_dialog_event::command) {
        palette.external = palette.external != 0 ? 0 : 1;
        d.set_check(340, palette.external);
    } else if (control == 341 && event != hostui_dialog_event::init) {
        take_name(d, d.text(341));
    } else if (control == 342 && event == hostui_dialog_event::command) {
        // The chosen file keeps its whole path.
        std::optional<std::string> file = dlglib_choose_file_simple(
            d.owner, uiwin_text(629, "Load ZELK palette file"), FILTER_ALL | FILTER_PALETTE, DLGLIB_OPEN, 0);
        if (file) {
            d.set_text(341, *file);
            palette.pending = *file;
            palette.external = 1;
            d.set_check(340, 1);
        }
    }
}

bool store_palette_name()
{
    if (!uiset_setting_exists(palette.chip->palette_setting)) {
        return true;
    }
    if (resource_assign_string(palette.chip->palette_setting, palette.pending.c_str()) < 0) {
        uiwin_error_box("%s", uiwin_text(621, "Could not load palette file."));
        return false;
    }
    return true;
}

bool palette_apply(hostui_dialog &d, const uiset_page &page)
{
    const uivideo_chip_row &chip = *palette.chip;
    const auto row = [&](int id) { return uiset_write_row(d, page, *uiset_find_row(page, id)); };
    const auto external = [&] {
        return chip.external_setting == nullptr || uiset_store_int(chip.external_setting, palette.external);
    };
    if (!row(335) || !external() || !row(344) || !row(345) || !row(346) || !store_palette_name()) {
        return false;
    }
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
    palette.chip = &chip_rows[chip >= 0 && chip < static_cast<int>(std::size(chip_rows)) ? chip : 0];
    const uiset_page colour_pages[] = {
        {palette.chip->title, palette_rows, 0,
         {palette_init, nullptr, palette_event, palette_enable, palette_apply, nullptr}, written_by_hook},
        {uiwin_text(653, "New PAL emulation"), pal_rows},
        {uiwin_text(645, "Colors"), colour_rows},
    };
    const uiset_page only_page{palette.chip->title, palette_only_rows, 0,
                               {palette_only_init, nullptr, palette_only_event, palette_enable, palette_only_apply,
                                nullptr}};
    if (palette.chip->palette_only) {
        uiset_run(owner, uiwin_text(661, "Video settings"), {&only_page, 1}, 306);
    } else {
        uiset_run(owner, uiwin_text(661, "Video settings"), colour_pages, 290);
    }
    palette.pending.clear();
}

} // namespace ktr
